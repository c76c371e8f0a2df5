// Devices of one account against the account-service peer, for end-to-end sync tests.
//
// An Account_Service seeds one account (session, limits, one wrapped account key). Each
// Sync_Device has its own I/O thread, RPC client, Encryption (that key, opened by the device),
// account record, sync client and owner, and a data folder holding the device's SQLite file and,
// beside it, its local key: 32 random bytes in a key file of mode 0600, as the shell keeps one
// where no keyring runs. save() writes the exported item list (under the local key) and the
// account record (encrypted with the same key) in one transaction; a device built on a folder
// that holds them starts from them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sync_Serializing.pb.h"
#include "account_data/account_data.h"
#include "account_service/messenger_service.h"
#include "account_service/sync_service.h"
#include "sync/sync_client_lib.h"

namespace com::corvelant::mycorvelant::sync {
class Cloud_Sync_Impl;
class ICloud_Sync;
}

namespace cvtest::sync {

using Record = com::corvelant::sync::proto::Item_Data;
using com::corvelant::sync::Item_Error;
using com::corvelant::sync::Item_Type;
using com::corvelant::sync::Sync_Error_Type;
using com::corvelant::sync::Sync_Location;
using com::corvelant::sync::Sync_Status;

// The account's service: the peer and its synchronisation service, and the account's secrets.
class Account_Service {
 public:
  static constexpr const char* session = "device-session";
  Account_Service();
  cvtest::account::SyncService sync{session};
  cvtest::account::MessengerService messenger{session};
  cvtest::account::AccountServicePeer peer;  // after the service: stops serving before it goes
  const std::string item_key = std::string(32, 'k');  // what the password derives
  const std::string login_hash = "login hash";
  const std::string uuid_text = "3f2a5c1e-8b7d-4e60-9a1b-2c3d4e5f6a7b";
  std::string wrapped_key;  // made once, by the first device
};

// The sync client's callbacks and owner; records what the client reports.
class Test_Owner final : public com::corvelant::sync::ISync_Client_Lib_Func_Ptr,
                         public com::corvelant::sync::Sync_Client_Owner {
 public:
  void on_sync_error(Sync_Error_Type e) override;
  void on_sync_status(Sync_Status s) override;
  void on_item_events(const com::corvelant::interfaces::IConst_Vector<const com::corvelant::sync::IItem_Event*>&
                          events) override;
  void on_collision_event_Ptr(const com::corvelant::sync::IConst_Collision& c) override;
  std::shared_ptr<com::corvelant::account::Account_Data> sync_account_data() override;
  void post_sync_management_error() override;
  void relogin_with_credentials() override {}
  void on_items_in_sync() override;

  // Runs ended: an idle or invalid_password notice after a syncing one.
  int runs_ended();
  // Waits (bounding a hang only) until `n` runs ended.
  bool wait_runs(int n);
  int errors(Sync_Error_Type e);
  int key_failures();
  int collisions();
  Sync_Status last_status();

  // Runs after each run that ended in sync (on the replying thread); replacing or clearing it
  // waits for a call under way.
  void set_in_sync_hook(std::function<void()> hook);

  std::function<void(const com::corvelant::sync::IConst_Collision&)> on_collision;
  std::shared_ptr<com::corvelant::account::Account_Data> account;

 private:
  template <class F>
  void note(F f);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sync_Error_Type> errors_;
  std::vector<Sync_Status> statuses_;
  int key_failures_ = 0, collisions_ = 0;
  std::mutex hook_mutex_;  // held while the hook runs
  std::function<void()> in_sync_hook_;
};

class Sync_Device {
 public:
  enum class Local_Key { random, empty };
  // Builds the device on `folder` (created if absent), from its key file and SQLite file when
  // they are there. With Local_Key::empty the store keeps its items unencrypted: the caller's
  // explicit choice, which the item store logs as a WARNING.
  Sync_Device(Account_Service& service, std::string folder, Local_Key key = Local_Key::random);
  ~Sync_Device();
  Sync_Device(const Sync_Device&) = delete;
  Sync_Device& operator=(const Sync_Device&) = delete;

  // Edits are held in one open transaction until the next run, so a test decides when runs go.
  Item_Error add(const Record& r);
  Item_Error update(const Record& r);
  Item_Error remove(const std::string& uuid_text);
  // Starts one run (ending the held edits' transaction) and waits until it ended; false on a hang.
  bool run();
  // Starts one run without waiting; answers the runs ended before it, or -1 when none starts.
  int start_run();
  bool wait_runs(int n) { return owner_->wait_runs(n); }
  int runs_ended() { return owner_->runs_ended(); }

  // The stored record at a location, or one without a uuid when absent.
  Record get(Sync_Location location, const std::string& uuid_text);
  // Every live item of the remote location, by uuid, as its payload (see payload()).
  std::map<std::string, std::string> remote_payloads();
  // The item's content without what only this device's bookkeeping holds (flag, timestamps).
  static std::string payload(const Record& r);

  // Writes the items and the account record to the SQLite file, in one transaction.
  bool save();
  // Destroys everything but the folder and builds the device again from it.
  void restart();

  std::string database_path() const { return folder_ + "/items.sqlite"; }
  std::string key_path() const { return folder_ + "/items.key"; }
  com::corvelant::sync::Sync_Client_Lib_Impl& client() { return *client_; }
  com::corvelant::mycorvelant::sync::ICloud_Sync& cloud();
  Test_Owner& owner() { return *owner_; }

 private:
  struct Io_Thread;
  void build();
  void build_parts();
  void tear_down();
  void hold_edits();

  Account_Service& service_;
  std::string folder_;
  Local_Key key_mode_;
  std::string local_key_;
  bool ready_ = false;
  std::unique_ptr<Test_Owner> owner_;  // outlives the I/O thread that delivers to it
  std::unique_ptr<Io_Thread> io_;
  std::shared_ptr<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl> rpc_;
  std::unique_ptr<com::corvelant::sync::Sync_Client_Lib_Impl> client_;
};

// Records of each kind a test needs; uuids from numbers ("00000000-0000-0000-0000-0000000000NN").
std::string uuid_of(int n);
Record bookmark(int n, const std::string& name, const std::string& parent = {});
Record folder(int n, const std::string& name);
Record identity(int n, const std::string& nickname);

}  // namespace cvtest::sync
