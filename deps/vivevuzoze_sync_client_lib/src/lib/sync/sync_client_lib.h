// The sync client: the object through which the UI layer reads and changes the synchronised items
// and through which they are kept in step with the account service.
//
// A run: requestServerItems announces every class's version; on "not in sync" the service's
// items are compared with copies of the local ones and the differences go up with
// synchronizeItems; "in sync" applies what the run staged and ends it. Status notices, errors and
// item events are posted to the owner's I/O context; a collision is handed to the UI on the
// replying thread under the run lock.
//
// Threads: UI threads call the interface; RPC completion threads deliver replies; the I/O thread
// runs posted callbacks and timer actions. The run lock guards the status changes, the run and
// the fallback steps; the item manager and the account record lock themselves and are never
// called back into under their locks. Lock order: run lock, then the item lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"
#include "sync/fallback_error.h"
#include "sync/sync_decision_helper.h"
#include "sync/sync_status.h"
#include "sync/sync_timers.h"

namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}

namespace com::corvelant::sync {

// The UI layer's callbacks; the sync client never deletes the object.
class ISync_Client_Lib_Func_Ptr {
 public:
  virtual void on_sync_error(Sync_Error_Type error) = 0;
  virtual void on_sync_status(Sync_Status status) = 0;
  virtual void on_item_events(const interfaces::IConst_Vector<const IItem_Event*>& events) = 0;
  virtual void on_collision_event_Ptr(const IConst_Collision& collision) = 0;
  virtual ~ISync_Client_Lib_Func_Ptr() = default;
};

class ISync_Client_Lib {
 public:
  using Strings_Out = interfaces::IVector<interfaces::IString* const>;
  using Strings_In = interfaces::IConst_Vector<const interfaces::IConst_String*>;

  virtual Item_Error init(ISync_Client_Lib_Func_Ptr* callbacks, const Strings_In& stored,
                          const interfaces::IConst_String& master_key) = 0;
  virtual int begin_transaction() = 0;
  virtual Item_Error end_transaction(int& changes) = 0;
  virtual void set_sync_enabled(bool on) = 0;
  virtual Item_Error add_item(int location, const interfaces::IConst_String& item) = 0;
  virtual Item_Error delete_item(int location, const IUUID& uuid) = 0;
  virtual Item_Error update_item(int location, const interfaces::IConst_String& item) = 0;
  virtual void get_bookmarks(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_identities(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_whisper_lists(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_hotkey_profiles(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_add_ons(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_configs(Strings_Out& local, Strings_Out& remote) = 0;
  virtual void get_item_folders(Strings_Out& local, Strings_Out& remote) = 0;
  virtual int get_item_count(Item_Type type) = 0;
  virtual void get_all_items(Strings_Out& local, Strings_Out& remote) = 0;
  virtual Item_Error get_item(int location, const IUUID& uuid, interfaces::IString& out) = 0;
  virtual Item_Error change_default_item(const interfaces::IConst_String& current_default,
                                         const interfaces::IConst_String& new_default) = 0;
  virtual Item_Error change_default_item(const IUUID& uuid) = 0;
  virtual Item_Error sync_now() = 0;
  virtual Item_Error start_sync_intervall(int seconds) = 0;
  virtual Item_Error stop_sync_intervall() = 0;
  virtual Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option) = 0;
  virtual Item_Error get_limits(interfaces::IMap<Item_Type, int>& out) = 0;
  virtual Item_Error export_items(Strings_Out& out) = 0;
  virtual int set_item_master_key(const interfaces::IConst_String& key) = 0;
  virtual bool clear_item_master_key(const interfaces::IConst_String& key) = 0;
  virtual bool has_item_master_key() = 0;
  virtual bool check_item_master_key(const interfaces::IConst_String& key) = 0;
  virtual bool encrypt_with_item_master_key(const interfaces::IConst_String& in, interfaces::IString& out) = 0;
  virtual bool decrypt_with_item_master_key(const interfaces::IConst_String& in, interfaces::IString& out) = 0;
  virtual std::string encrypt_item_base64(const std::string& bytes) = 0;
  virtual std::string decrypt_item_base64(const std::string& text) = 0;
  virtual std::string derive_local_key() = 0;
  virtual std::string derive_local_key_from(const std::string& text) = 0;
  virtual ~ISync_Client_Lib() = default;
};

// What the sync client needs of the account manager that owns it.
class Sync_Client_Owner {
 public:
  // The current account record, or null. The owner replaces it at logout; a run keeps the one it
  // took, so the owner must hand it out without its own lock (an atomic load or a small lock).
  virtual std::shared_ptr<account::Account_Data> sync_account_data() = 0;
  // Posted by the sync client: the service's items cannot be decrypted.
  virtual void post_sync_management_error() = 0;
  // Posted by the sync client: the session expired.
  virtual void relogin_with_credentials() = 0;
  // Called on the replying thread, without the run lock, after the service reported "in sync".
  virtual void on_items_in_sync() = 0;
  virtual ~Sync_Client_Owner() = default;
};

// Derivation labels of derive_local_key; fixed for every installation.
constexpr const char* local_key_label = "cv3LocalKey";
constexpr const char* local_salt_label = "cv3LocalSalt";

struct Sync_Client_Options {
  std::chrono::milliseconds cooldown{3000};
  std::chrono::milliseconds interval_unit{1000};  // one "second" of start_sync_intervall
  std::shared_ptr<Timer_Clock> clock = Timer_Clock::steady();
};

class Sync_Client_Lib_Impl final : public ISync_Client_Lib {
 public:
  using Cloud = mycorvelant::sync::ICloud_Sync;
  using Fallback_Callback = std::function<void(account::Fallback_Error)>;

  // The owner and the context outlive this object; requests still under way when it is destroyed
  // are answered into nothing.
  Sync_Client_Lib_Impl(boost::asio::io_context* io, std::shared_ptr<encryption::Encryption> encryption,
                       Sync_Client_Owner* owner, std::shared_ptr<Cloud> cloud, Sync_Client_Options options = {});
  ~Sync_Client_Lib_Impl() override;

  Item_Error init(ISync_Client_Lib_Func_Ptr* callbacks, const Strings_In& stored,
                  const interfaces::IConst_String& master_key) override;
  int begin_transaction() override;
  Item_Error end_transaction(int& changes) override;
  void set_sync_enabled(bool on) override;
  Item_Error add_item(int location, const interfaces::IConst_String& item) override;
  Item_Error delete_item(int location, const IUUID& uuid) override;
  Item_Error update_item(int location, const interfaces::IConst_String& item) override;
  void get_bookmarks(Strings_Out& local, Strings_Out& remote) override { items_->get_bookmarks(local, remote); }
  void get_identities(Strings_Out& local, Strings_Out& remote) override { items_->get_identities(local, remote); }
  void get_whisper_lists(Strings_Out& local, Strings_Out& remote) override { items_->get_whisper_lists(local, remote); }
  void get_hotkey_profiles(Strings_Out& local, Strings_Out& remote) override {
    items_->get_hotkey_profiles(local, remote);
  }
  void get_add_ons(Strings_Out& local, Strings_Out& remote) override { items_->get_add_ons(local, remote); }
  void get_configs(Strings_Out& local, Strings_Out& remote) override { items_->get_configs(local, remote); }
  void get_item_folders(Strings_Out& local, Strings_Out& remote) override { items_->get_item_folders(local, remote); }
  int get_item_count(Item_Type type) override { return items_->get_item_count(type); }
  void get_all_items(Strings_Out& local, Strings_Out& remote) override { items_->get_all_items(local, remote); }
  Item_Error get_item(int location, const IUUID& uuid, interfaces::IString& out) override;
  Item_Error change_default_item(const interfaces::IConst_String& current_default,
                                 const interfaces::IConst_String& new_default) override;
  Item_Error change_default_item(const IUUID& uuid) override;
  Item_Error sync_now() override;
  Item_Error start_sync_intervall(int seconds) override;
  Item_Error stop_sync_intervall() override;
  Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option) override;
  Item_Error get_limits(interfaces::IMap<Item_Type, int>& out) override;
  Item_Error export_items(Strings_Out& out) override { return items_->export_items(out); }
  int set_item_master_key(const interfaces::IConst_String& key) override { return items_->set_item_master_key(key); }
  bool clear_item_master_key(const interfaces::IConst_String& key) override {
    return items_->clear_item_master_key(key);
  }
  bool has_item_master_key() override;
  bool check_item_master_key(const interfaces::IConst_String& key) override {
    return items_->check_item_master_key(key);
  }
  bool encrypt_with_item_master_key(const interfaces::IConst_String& in, interfaces::IString& out) override;
  bool decrypt_with_item_master_key(const interfaces::IConst_String& in, interfaces::IString& out) override;
  std::string encrypt_item_base64(const std::string& bytes) override { return encryption_->encrypt_item_base64(bytes); }
  std::string decrypt_item_base64(const std::string& text) override { return encryption_->decrypt_item_base64(text); }
  std::string derive_local_key() override;
  std::string derive_local_key_from(const std::string& text) override;

  // The account manager's operations.
  void set_account_ready(bool ready);
  void reset_on_logout();
  void renew_instance_uuid();
  void block_sync();
  void unblock_sync();
  [[nodiscard]] bool request_item_fallback(Fallback_Callback callback);
  [[nodiscard]] bool run_item_fallback();
  std::pair<Sync_Location, std::shared_ptr<Item>> get_config_item() { return items_->get_config_item(); }

  Sync_Status status() const { return status_.load(); }
  Item_Manager& item_manager() { return *items_; }

 private:
  using Lock = std::unique_lock<std::mutex>;
  using Request_Ptr = std::shared_ptr<Sync_Request>;
  using Reply_Ptr = std::shared_ptr<Sync_Reply>;
  using Sender = void (Sync_Client_Lib_Impl::*)(const Request_Ptr&, const Reply_Ptr&);
  struct Liveness;

  void set_sync_status(Lock& lock, Sync_Status status);
  void request_sync(Lock& lock);
  void send_sync_request(Lock& lock, Sender sender, Request_Ptr request);
  void fill_request_classes(Lock& lock, Request_Ptr& request);
  bool prepare_request_session(Lock& lock, Request_Ptr& request);
  // Returns with the lock held; true when the run ended in step (the in-sync hook is due).
  bool compare_sync_remote(Lock& lock, const Reply_Ptr& reply);
  void store_remote_versions(const Sync_Reply& reply, account::Account_Data& account, bool remember);
  void on_sync_reply(uint32_t code, const std::string& text, const Request_Ptr& request, const Reply_Ptr& reply,
                     const UUID& instance);
  void on_fallback_reply(uint32_t code, const std::string& text, const Request_Ptr& request,
                         const Reply_Ptr& reply, const UUID& instance);
  bool start_item_fallback_request(Lock& lock, Sender sender);
  bool do_item_fallback(Lock& lock, Sender sender, const Request_Ptr& request);
  // A failed upload: nothing the run decided reaches the stored items, and the classes it compared
  // are compared again next time.
  void abandon_upload(Lock& lock);
  void change_rule(Item_Error result, Sync_Location location);
  void post_error(Sync_Error_Type error);
  void post_run_request();

  void send_request_items(const Request_Ptr& request, const Reply_Ptr& reply);
  void send_fallback_request_items(const Request_Ptr& request, const Reply_Ptr& reply);
  void send_synchronize_items(const Request_Ptr& request, const Reply_Ptr& reply);
  void send_fallback_synchronize_items(const Request_Ptr& request, const Reply_Ptr& reply);

  std::shared_ptr<encryption::Encryption> encryption_;
  Sync_Decision_Helper decision_;
  boost::asio::io_context* io_;
  Sync_Client_Owner* owner_;
  std::shared_ptr<Item_Manager> items_;
  std::shared_ptr<Cloud> cloud_;
  Sync_Client_Options options_;
  std::atomic<bool> account_ready_{false};
  std::atomic<bool> initialised_{false};
  std::unique_ptr<Sync_Cooldown_Timer> cooldown_;
  std::unique_ptr<Sync_Interval_Timer> interval_;
  std::atomic<ISync_Client_Lib_Func_Ptr*> callbacks_{nullptr};
  std::atomic<Sync_Status> status_{Sync_Status::idle};
  // A run was asked for while one was on: it follows when that one ends (under mutex_).
  bool run_again_ = false;
  std::mutex mutex_;
  std::atomic<bool> transaction_open_{false};
  std::atomic<int32_t> changes_in_transaction_{0};
  std::atomic<bool> sync_enabled_{true};
  UUID instance_uuid_;
  std::atomic<uint64_t> open_collisions_{0};
  Request_Ptr fallback_request_;
  Fallback_Callback fallback_callback_;
  // Classes whose versions the current run stored from a 301 or wrote for its upload.
  std::vector<Item_Type> run_classes_;
  bool upload_in_flight_ = false;  // under the run lock: the run sent its synchronizeItems
  // Item classes the user changed since the current run took its copies (bit per class).
  std::atomic<uint32_t> edited_classes_{0};
  std::shared_ptr<Liveness> liveness_;
};

}  // namespace com::corvelant::sync
