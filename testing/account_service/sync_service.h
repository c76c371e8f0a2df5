// The account-service peer's synchronisation service: one account whose items are kept per
// class (0 to 6) by uuid, with a global version and a version, a stored flag and a limit per
// class. docs/cloud-sync.md gives the rules; switches let a test make the service hostile.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "account_service/account_service_peer.h"

namespace cvtest::account {

class SyncService {
 public:
  struct Stored_Item {
    std::string version;
    std::string blob;
  };
  struct Class_State {
    std::string version;
    bool stored = false;
    int limit = 1000;
    std::map<std::string, Stored_Item> items;  // live items by uuid text
  };
  struct Switches {
    int force_status = 0;               // 102 or 103 for every call while set
    bool undecryptable_blob = false;    // a 301 adds a bookmark whose blob opens to nothing
    bool unparsable_add_on = false;     // a 301 adds an add-on whose blob is no item
    bool class_nine = false;            // a 301 adds a class 9 with one item
    bool allow_oversize = false;        // answers over 3 MiB go out; otherwise the test fails
    bool another_device_after_301 = false;  // once: the global version moves after a 301
    int fail_next_upload = 0;           // once: synchronizeItems answers this status, nothing applied
    bool pad_next_301 = false;          // once: a 301 padded past 3 MiB goes out (for the cap)
  };

  explicit SyncService(std::string session);
  // Serves requestServerItems and synchronizeItems on the peer's "/synchronization".
  void install(AccountServicePeer& peer);

  std::string request_server_items(const std::string& request);
  std::string synchronize_items(const std::string& request);

  void set_switches(const Switches& switches);
  void set_limit(int item_class, int limit);
  // Called after each accepted synchronizeItems, outside the service's lock.
  void set_notifier(std::function<void()> notifier);
  // Sessions this check accepts are current (several devices of one account); unset: only the
  // session given at construction.
  void set_session_check(std::function<bool(const std::string&)> check);
  // Called with the uploading session after each accepted synchronizeItems that changed an item,
  // outside the service's lock.
  void set_change_notifier(std::function<void(const std::string& session)> notifier);
  Class_State class_state(int item_class) const;
  // The items, versions and limits as JSON text, and back (false, nothing changed, when the text
  // is not such a snapshot).
  std::string snapshot() const;
  bool restore(const std::string& text);
  std::string global_version() const;
  int accepted_uploads() const;
  // The size in bytes of every requestServerItems answer, in order.
  std::vector<size_t> answer_sizes() const;

 private:
  std::string finish(const google::protobuf::Message& reply);
  std::string answer_server_items(const std::string& request);  // under the lock

  mutable std::mutex mutex_;
  std::string session_;
  std::string global_version_;
  Class_State classes_[7];
  Switches switches_;
  std::function<void()> notifier_;
  std::function<bool(const std::string&)> session_check_;
  std::function<void(const std::string&)> change_notifier_;
  int accepted_ = 0;
  std::vector<size_t> answer_sizes_;
};

}  // namespace cvtest::account
