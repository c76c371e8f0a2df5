// The account service (login, sessions, accounts, the account id, the messenger connector), the
// synchronisation service of many accounts with its push stream, and the messenger back end with
// its push stream and file storage, on loopback ports, keeping their state in a State_Folder:
// each service's state is written whole after it changed (at most a fraction of a second later)
// and at the end, and read back at the next start. Account ids are signed under the root the
// folder's seed makes (the root the local voice server's chains use); the messenger and its file
// storage serve certificates of the folder's own CA, which only the data folders pointed at these
// services pin. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "state_folder.h"

namespace cv_local {

// Where the services listen and what a data folder needs to trust them.
struct Addresses {
  std::string account;          // "http://127.0.0.1:<port>"
  std::string push;             // "127.0.0.1:<port>", the account side's push stream
  std::string messenger;        // "127.0.0.1:<port>"
  std::string messenger_push;   // "127.0.0.1:<port>"
  std::string file_store;       // "https://localhost:<port>"
  std::string ca_pem;           // the CA the messenger and its file storage are pinned to
  std::string root_key_hex;     // the root account ids are signed under
};

// The messenger's names, as the data folders are told them.
inline constexpr const char kMessengerDomain[] = "test";
inline constexpr const char kDatacenter[] = "dc1.test";
inline constexpr const char kLookupTarget[] = "messenger-lookup.test:9200";
inline constexpr const char kDatacenterTarget[] = "dc1.test:9000";
inline constexpr const char kDatacenterPushTarget[] = "dc1.test:9100";
inline constexpr const char kSystemIdentity[] = "554ddc28-1c62-4389-b044-e33a7c326596";

class Local_Services {
 public:
  // Starts every service on the folder's kept state. Kept state that does not read sets the
  // folder aside (State_Folder::set_aside) and the services begin empty. Nothing when they could
  // not start (`error` says why).
  static std::unique_ptr<Local_Services> start(State_Folder& folder, std::string& error);
  ~Local_Services();  // writes what changed, then ends each service

  const Addresses& addresses() const { return addresses_; }
  // Writes every service's state now; false when a file could not be written.
  bool save();

  struct Parts;

 private:
  Local_Services(State_Folder& folder, std::unique_ptr<Parts> parts);
  bool save_changed();
  void saver();

  State_Folder& folder_;
  std::unique_ptr<Parts> parts_;
  Addresses addresses_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t saved_account_ = UINT64_MAX, saved_messenger_ = UINT64_MAX;
  bool told_failure_ = false;
  std::thread saver_;
};

}  // namespace cv_local
