// Account_Manager_Impl: the one object through which the UI glue works with the user's cloud
// account. It signs in and out, keeps the session and the account record, holds the account key
// and its backup copy, owns the sync client, and reports every outcome to the owner's
// IAccount_Manager_Func_Ptr.
//
// Threads: the owner calls the slots from its page thread; the worker thread runs the I/O context
// (every RPC completion, the relogin timer, the push reactions and every event to the owner, in
// posting order); the voice library calls check_account_id_data from its threads. One mutex (the
// manager lock) guards the status, the record pointer, the generation uuid and the texts; it is
// never held while the owner is called, nor while the push client is called from its own thread.
// shutdown() must not run on the worker thread.
//
// Generation: every request captures the service uuid; logout replaces it, and a reply whose copy
// no longer matches changes nothing and reports nothing.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_validation.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/item_fallback_handler.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/relogin_timer.h"
#include "interfaces/account_interface.h"
#include "interfaces/interfaces.h"
#include "services/badges_service.h"
#include "services/integration_service.h"
#include "sync/sync_client_lib.h"
#include "values/values.h"

namespace com::corvelant::common {
class Payload;  // the owner's per-request record; only passed through
}
namespace com::corvelant::mycorvelant::global_presence {
class Global_Presence_Service;
}
namespace com::corvelant::mycorvelant::proto {
class LoginData;
class LoginSession;
class Session;
class LoginStatus;
class MyCorvelantIdData;
class AvatarData;
namespace user {
class UserData;
class ReturnCode;
class UserLogin;
class BackupKeyData;
}  // namespace user
}  // namespace com::corvelant::mycorvelant::proto
namespace com::corvelant::push {
class Push_Wrapper_Base;
}
namespace com::corvelant::sync::encryption {
class Encryption;
}
namespace com::corvelant::interfaces {
class IHideous_Callbacks_Account_Management;
}
namespace com::corvelant::internal_connector {
class IRevoke_List_Conncector;
}
namespace mycvid {
struct MyCVID_Data;
}
namespace com::corvelant::add_ons {
class Addon_Service;
}
namespace com::corvelant::server_provisioning {
class Server_Provisioning_Service;
}
namespace com::corvelant::mycorvelant::proto::user {
class RequestContactsAvatarInfoRequest;
}
class Cryptlib;

namespace com::corvelant::account {

using add_ons::Addon_Service;
using cloud::Badges_Service;
using integration::Integration_Service;
using server_provisioning::Server_Provisioning_Service;

class Account_Data;
class Account_Connector;
enum class Account_Connector_Result : int32_t;

using Payload_Ptr = std::shared_ptr<common::Payload>;

// 1: the stored account key has a version this client does not know; 0: a known newer version.
enum class Client_Update_Request : int32_t { unknown_version = 1, newer_version = 0 };

// The owner's call-backs. They run on the worker thread, never under the manager lock; they may
// call the manager's slots but never shutdown.
class IAccount_Manager_Func_Ptr {
 public:
  virtual void on_common_result(Error_Common result, Payload_Ptr payload) = 0;
  virtual void on_status_changed(Account_Status status) = 0;
  virtual void on_management_result(Management_Error result, Payload_Ptr payload) = 0;
  virtual void on_management_text_result(Management_Error result, const interfaces::IConst_String& text,
                                         Payload_Ptr payload) = 0;
  virtual void on_client_update_request(Client_Update_Request request) = 0;
  virtual void on_password_required() = 0;
  virtual void on_management_string_result(Management_Error result, std::string text, Payload_Ptr payload) = 0;
  virtual ~IAccount_Manager_Func_Ptr() = default;
};

// What the manager asks of the global presence manager; null members of the options mean the
// manager's own (make_global_presence). Called under the manager lock, on the caller's thread.
class Account_Presence {
 public:
  virtual void init(mycorvelant::global_presence::Global_Presence_Service* service, mycorvelant::sync::ICloud_Sync* cloud,
                    std::shared_ptr<Account_Data> account, sync::Sync_Client_Lib_Impl* sync) = 0;
  virtual void set_dependencies(mycorvelant::sync::ICloud_Sync* cloud, std::shared_ptr<Account_Data> account,
                                sync::Sync_Client_Lib_Impl* sync) = 0;
  virtual void stop() = 0;
  virtual void set_account_id(const std::string& account_id) = 0;
  virtual void login_if_idle() = 0;
  virtual void mark_ready() = 0;
  virtual void logout() = 0;
  virtual void set_idle() = 0;
  // After a synchronisation run that ended in step; called without the manager lock.
  virtual void on_sync_in_sync() = 0;
  // A new presence token: from the synchronised configuration, or reset by the service.
  virtual void reset() = 0;
  virtual ~Account_Presence() = default;
};

// The global presence manager behind the seam; it signs in only once init gave it a service.
std::unique_ptr<Account_Presence> make_global_presence(Cryptlib& crypto);

class IAccount_Manager {
 public:
  using Avatar_Images = std::vector<std::pair<int32_t, std::string>>;

  virtual void init_global_presence(mycorvelant::global_presence::Global_Presence_Service* service) = 0;
  virtual void shutdown() = 0;
  [[nodiscard]] virtual Account_Error login_with_account_data(const interfaces::IConst_String& record,
                                                              Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error login_with_credentials(const interfaces::IConst_String& email,
                                                             const interfaces::IConst_String& password,
                                                             Payload_Ptr payload) = 0;
  virtual void logout() = 0;
  [[nodiscard]] virtual Account_Error export_account_data(interfaces::IString& out) = 0;
  virtual Account_Status get_account_status() = 0;
  virtual sync::Sync_Client_Lib_Impl* get_sync_client() = 0;
  virtual Addon_Service* get_addon_service() = 0;
  virtual Badges_Service* get_badges_service() = 0;
  virtual Integration_Service* get_integration_service() = 0;
  virtual Server_Provisioning_Service* get_server_provisioning_service() = 0;
  [[nodiscard]] virtual Account_Error get_email(interfaces::IString& out) = 0;
  [[nodiscard]] virtual Account_Error get_user_name(interfaces::IString& out) = 0;
  [[nodiscard]] virtual Account_Error create_account(const interfaces::IConst_String& email,
                                                     const interfaces::IConst_String& password,
                                                     const interfaces::IConst_String& user_name) = 0;
  [[nodiscard]] virtual Account_Error change_password(const interfaces::IConst_String& current,
                                                      const interfaces::IConst_String& next, Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error reserved_account_request(const interfaces::IConst_String& first,
                                                               const interfaces::IConst_String& second,
                                                               Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error change_user_name(const interfaces::IConst_String& name, Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error get_account_id_data(interfaces::IString& out) = 0;
  virtual std::string get_account_id() = 0;
  virtual std::vector<std::string> get_permissions() = 0;
  [[nodiscard]] virtual Account_Error get_account_id_user_certificate(std::string& out) = 0;
  [[nodiscard]] virtual Account_Error get_avatar_data(std::string& out) = 0;
  [[nodiscard]] virtual Account_Error request_contacts_avatar_info(const interfaces::IConst_String& request,
                                                                   Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error request_new_backup_key(const interfaces::IConst_String& password,
                                                             Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error use_backup_key(const interfaces::IConst_String& backup_key,
                                                     Payload_Ptr payload) = 0;
  virtual void force_item_fallback_handling(Payload_Ptr payload) = 0;
  virtual bool is_account_data_complete() = 0;
  virtual bool request_new_account_id() = 0;
  virtual Validation_Error validate_email(const interfaces::IConst_String& email) = 0;
  virtual Validation_Error validate_password(const interfaces::IConst_String& password) = 0;
  virtual Validation_Error validate_user_name(const interfaces::IConst_String& name) = 0;
  virtual bool check_password(const interfaces::IConst_String& password) = 0;
  virtual void relogin() = 0;
  virtual bool set_password_from_user(const interfaces::IConst_String& password) = 0;
  virtual bool verify_avatar_data(const interfaces::IConst_String& avatar_data, const std::string& account_id,
                                  const std::string& certificate) = 0;
  virtual void upload_avatar_images(Avatar_Images images, Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error request_avatar_delete(const interfaces::IConst_String& request,
                                                            Payload_Ptr payload) = 0;
  [[nodiscard]] virtual Account_Error report_avatar(const interfaces::IConst_String& request, Payload_Ptr payload) = 0;
  virtual bool get_global_presence_credentials(interfaces::IString& user, interfaces::IString& password,
                                               interfaces::IString& token) = 0;
  virtual ~IAccount_Manager() = default;
};

// The record shared by one request and its reply handler. When the last holder lets go, the
// finisher runs unless it was marked done: it clears a request flag however the request ends.
struct Async_Data_Container {
  struct Finisher {
    std::function<void()> run;
    bool done = false;
    ~Finisher() {
      if (run && !done) run();
    }
  };
  Finisher finisher;
  std::map<std::string, std::string> values;
  Payload_Ptr payload;
};

// What this device knows of accounts beyond their record, which logout discards: the accounts
// it has opened an account key for at the current version, and under which login e-mail. A
// version-1 key is wrapped under what the service itself holds, so once this device has opened a
// newer one it takes no version-1 key of that account again; and since the service names the
// account a login opens, an e-mail is held to the account this device last opened under it.
// Holds no secret: account uuids (text form) and login e-mails (ASCII lower case). Called under
// the manager lock, on any of the manager's threads; it must not call the manager.
class Account_Key_Memory {
 public:
  virtual bool opened_current_key(const std::string& account_uuid) = 0;
  // The account last opened at the current version under the e-mail; empty when none.
  virtual std::string account_opened_under(const std::string& login_email) = 0;
  virtual void remember_opened_current_key(const std::string& login_email, const std::string& account_uuid) = 0;
  virtual ~Account_Key_Memory() = default;
};

// Kept in memory: what the manager uses when its owner keeps none.
class Memory_Account_Key_Memory final : public Account_Key_Memory {
 public:
  bool opened_current_key(const std::string& account_uuid) override;
  std::string account_opened_under(const std::string& login_email) override;
  void remember_opened_current_key(const std::string& login_email, const std::string& account_uuid) override;

 private:
  std::mutex mutex_;
  std::set<std::string> opened_;
  std::map<std::string, std::string> by_login_;
};

// The form a login e-mail is remembered under: ASCII letters in lower case.
std::string login_identity(const std::string& email);

struct Account_Manager_Options {
  sync::Sync_Client_Options sync;
  // Builds the relogin timer on the manager's context; empty: the steady timer.
  Relogin_Timer_Factory relogin_timer;
  // Builds the timer that asks for the account-id data again after a request went unanswered;
  // empty: the steady timer.
  Relogin_Timer_Factory account_id_retry_timer;
  Account_Presence* presence = nullptr;  // not owned; outlives the manager
  // The revocation lists' view; null: the voice library's process-wide lists. Not owned.
  const internal_connector::IRevoke_List_Conncector* revocation = nullptr;
  // The badge list's address, and the timers of the badge and integration lists.
  cloud::Badges_Settings badges;
  integration::Integration_Settings integration;
  // A step of the item fallback that waits longer than this ends the run with failure.
  std::chrono::milliseconds fallback_step_timeout = std::chrono::seconds(120);
  // The clock of the limits on what pushes start (logins, sync runs, avatar look-ups); empty: the
  // steady clock.
  Push_Login_Gate::Clock push_login_clock;
  // Builds the timer of the sync run that pushes inside a minute ask for at its end, on the
  // manager's context; empty: the steady timer.
  Relogin_Timer_Factory push_sync_timer;
  // Where the accounts opened at the current key version are remembered past logout; null: the
  // manager's own, for its lifetime. Not owned; outlives the manager.
  Account_Key_Memory* key_memory = nullptr;
};

class Account_Manager_Impl final : public IAccount_Manager, public IAccount_Interface {
 public:
  using Cloud = mycorvelant::sync::ICloud_Sync;

  // The cloud client must complete its calls on `io`. The push wrapper may be null.
  Account_Manager_Impl(IAccount_Manager_Func_Ptr* callback, std::shared_ptr<Cloud> cloud,
                       std::unique_ptr<boost::asio::io_context> io, uint32_t relogin_interval_seconds,
                       std::unique_ptr<push::Push_Wrapper_Base> push, Account_Manager_Options options = {});
  ~Account_Manager_Impl() override;
  Account_Manager_Impl(const Account_Manager_Impl&) = delete;
  Account_Manager_Impl& operator=(const Account_Manager_Impl&) = delete;

  void set_static_integration_address(const std::string& address);

  // IAccount_Manager
  void init_global_presence(mycorvelant::global_presence::Global_Presence_Service* service) override;
  void shutdown() override;
  Account_Error login_with_account_data(const interfaces::IConst_String& record, Payload_Ptr payload) override;
  Account_Error login_with_credentials(const interfaces::IConst_String& email,
                                       const interfaces::IConst_String& password, Payload_Ptr payload) override;
  void logout() override;
  Account_Error export_account_data(interfaces::IString& out) override;
  Account_Status get_account_status() override { return status_.load(); }
  sync::Sync_Client_Lib_Impl* get_sync_client() override { return sync_client_.get(); }
  // Made on first use and kept until the manager goes; any thread.
  Addon_Service* get_addon_service() override;
  Badges_Service* get_badges_service() override;
  Integration_Service* get_integration_service() override;
  Server_Provisioning_Service* get_server_provisioning_service() override;
  Account_Error get_email(interfaces::IString& out) override;
  Account_Error get_user_name(interfaces::IString& out) override;
  Account_Error create_account(const interfaces::IConst_String&, const interfaces::IConst_String&,
                               const interfaces::IConst_String&) override;
  Account_Error change_password(const interfaces::IConst_String&, const interfaces::IConst_String&,
                                Payload_Ptr payload) override;
  Account_Error reserved_account_request(const interfaces::IConst_String&, const interfaces::IConst_String&,
                                         Payload_Ptr payload) override;
  Account_Error change_user_name(const interfaces::IConst_String&, Payload_Ptr payload) override;
  Account_Error get_account_id_data(interfaces::IString& out) override;
  std::string get_account_id() override;
  std::vector<std::string> get_permissions() override;
  Account_Error get_account_id_user_certificate(std::string& out) override;
  Account_Error get_avatar_data(std::string& out) override;
  Account_Error request_contacts_avatar_info(const interfaces::IConst_String&, Payload_Ptr payload) override;
  Account_Error request_new_backup_key(const interfaces::IConst_String& password, Payload_Ptr payload) override;
  Account_Error use_backup_key(const interfaces::IConst_String& backup_key, Payload_Ptr payload) override;
  void force_item_fallback_handling(Payload_Ptr payload) override;
  bool is_account_data_complete() override;
  bool request_new_account_id() override;
  Validation_Error validate_email(const interfaces::IConst_String& email) override;
  Validation_Error validate_password(const interfaces::IConst_String& password) override;
  Validation_Error validate_user_name(const interfaces::IConst_String& name) override;
  bool check_password(const interfaces::IConst_String& password) override;
  void relogin() override;
  bool set_password_from_user(const interfaces::IConst_String& password) override;
  bool verify_avatar_data(const interfaces::IConst_String&, const std::string&, const std::string&) override;
  void upload_avatar_images(Avatar_Images images, Payload_Ptr payload) override;
  Account_Error request_avatar_delete(const interfaces::IConst_String&, Payload_Ptr payload) override;
  Account_Error report_avatar(const interfaces::IConst_String&, Payload_Ptr payload) override;
  bool get_global_presence_credentials(interfaces::IString&, interfaces::IString&, interfaces::IString&) override;

  // IAccount_Interface
  sync::UUID get_service_uuid() override;
  std::string get_session() override;
  Account_Status get_account_status_locked() override;
  void get_integration_cache(const Integration_Info& info, const std::vector<std::string>& ids,
                             Response_List& out) override;
  void store_integration_cache(const Response_List& list, const std::vector<std::string>& ids) override;
  void check_account_id_data() override;

  // Asks the service again with the stored e-mail and login hash; disconnected without them.
  void relogin_with_credentials();
  // Without a local storage key the exported record and the one taken back are plain: only
  // allowed when the caller chose so (logged once). Off by default.
  void set_allow_unencrypted_record(bool allow);
  // The current record (null only before construction ends); never under the manager lock.
  std::shared_ptr<Account_Data> account_data() const;
  std::shared_ptr<sync::encryption::Encryption> encryption() const { return encryption_; }
  // The push reactions, as the push client's thread calls them (each posts to the worker).
  void on_push_sync_data_changed(bool relogin_necessary);
  void on_push_session_expired();
  void on_push_contact_avatar_changed(std::vector<std::string> ids);

  using Contact_Batch = std::shared_ptr<mycorvelant::proto::user::RequestContactsAvatarInfoRequest>;
  using Batch_Settled = std::function<void(const Contact_Batch&)>;
  // Sends the first batch; the rest follow one by one from each answer's completion. One
  // on_management_string_result per batch sent; a failed call drops the rest. `settled` (when
  // given) hears of every batch once it is answered or dropped, on the worker, under no lock.
  void request_contact_avatar_list(std::deque<Contact_Batch> batches, Payload_Ptr payload,
                                   Batch_Settled settled = {});

 private:
  using Lock = std::unique_lock<std::mutex>;
  using Container_Ptr = std::shared_ptr<Async_Data_Container>;
  using Login_Request = mycorvelant::proto::LoginData;
  using Login_Reply = mycorvelant::proto::LoginSession;
  using Session_Request = mycorvelant::proto::Session;
  using Session_Reply = mycorvelant::proto::LoginStatus;
  using User_Request = mycorvelant::proto::user::UserData;
  using User_Reply = mycorvelant::proto::user::ReturnCode;
  using Backup_Request = mycorvelant::proto::user::UserLogin;
  using Backup_Reply = mycorvelant::proto::user::BackupKeyData;
  using Rpc_Callback = std::function<void(uint32_t, const std::string&)>;
  template <class Req, class Resp>
  using Factory = std::function<Rpc_Callback(std::shared_ptr<Req>, std::shared_ptr<Resp>, Container_Ptr)>;

  // Per manager: a second manager in the process signs in on its own.
  struct Request_Flags {
    std::atomic<bool> login{false};
    std::atomic<bool> session{false};
    std::atomic<bool> account_id{false};
  };

  class Sync_Owner;
  class Registered_Callbacks;

  // Events: each is posted to the worker and reaches the owner there, in posting order.
  void post_common(int32_t value, Payload_Ptr payload);
  void post_status(Account_Status status);
  void post_management(int32_t value, Payload_Ptr payload);
  void post_management_text(int32_t value, std::string text, Payload_Ptr payload);
  void post_client_update(Client_Update_Request request);
  void post_password_required();
  void post_management_string(int32_t value, std::string text, Payload_Ptr payload);

  void set_status(Lock& lock, Account_Status status);
  bool is_current(Lock& lock, const sync::UUID& captured) const;
  void replace_account_data(std::shared_ptr<Account_Data> data);

  // Sign-in (account_manager_login.cpp).
  Account_Error login(Lock& lock, const Factory<Login_Request, Login_Reply>& factory, Payload_Ptr payload,
                      bool retry);
  Account_Error login_session(Lock& lock, const std::string& session, Payload_Ptr payload);
  bool delete_session(Lock& lock);
  // False when the reply's account uuid is not a uuid: nothing of it is applied.
  [[nodiscard]] bool apply_login_session(Lock& lock, const Login_Reply& reply);
  bool enter_offline_mode(Lock& lock);
  void do_logout(Lock& lock);
  void make_reply_factories();
  void renew_service_uuid(Lock& lock);
  void warn_unencrypted_once(Lock& lock);
  void on_login_reply(uint32_t code, const std::shared_ptr<Login_Request>& request,
                      const std::shared_ptr<Login_Reply>& reply, const sync::UUID& captured, Container_Ptr container);
  void on_session_reply(uint32_t code, const std::shared_ptr<Session_Reply>& reply, const sync::UUID& captured,
                        Container_Ptr container);
  void on_delete_session_reply(uint32_t code, const std::shared_ptr<Session_Reply>& reply, Container_Ptr container);
  void on_relogin_timer();
  void schedule_relogin(Lock& lock);

  // Keys (account_manager_keys.cpp).
  Account_Error verify_password(Lock& lock, const std::string& password);
  Account_Error send_user_update(Lock& lock, std::shared_ptr<User_Request> request,
                                 const Factory<User_Request, User_Reply>& factory, Container_Ptr container);
  void apply_sent_user_data(Lock& lock, const User_Request& request);
  void upload_account_key(Lock& lock, const std::string& key, bool make_backup, bool delete_account_id,
                          bool backup_afterwards);
  Account_Error create_new_backup_key(Lock& lock, Payload_Ptr payload);
  void request_backup_key_download(Lock& lock, Payload_Ptr payload);
  bool handle_encryption_version(Lock& lock, int state);
  int check_stored_key_version(Lock& lock);
  // `key_refused`: the reply offered a key, refused, and the record holds none.
  void after_session_applied(Lock& lock, bool key_refused);
  void after_session_confirmed(Lock& lock);
  void notify_encryption_usable(bool usable);
  void request_password_from_user(Lock& lock);
  Account_Error use_backup_key_locked(Lock& lock, const std::string& text, Payload_Ptr payload,
                                      bool after_download);
  void on_key_upload_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                           const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                           Container_Ptr container);
  void on_new_backup_key_reply(uint32_t code, const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                               Container_Ptr container);
  void on_backup_key_download_reply(uint32_t code, const std::shared_ptr<Backup_Reply>& reply,
                                    const sync::UUID& captured, Container_Ptr container);

  // Account-id data of the last login reply, kept so that a backup key can be tried on it.
  void keep_account_id_data(Lock& lock, const mycorvelant::proto::MyCorvelantIdData& data);
  // True when the data (service byte order) passed the full check and is stored.
  bool check_and_store_account_id_data(Lock& lock, const mycorvelant::proto::MyCorvelantIdData& data);
  // Without the manager lock; true when a request was sent.
  bool do_request_new_mycvid();
  void on_account_id_renewal(Account_Connector_Result result, mycvid::MyCVID_Data&& record);
  void confirm_stored_account_id_data(Lock& lock);
  // True when a request for new account-id data was sent.
  bool request_account_id(Lock& lock);
  // The account-id request went unanswered: it is sent again after the next back-off wait.
  void schedule_account_id_retry();
  void on_account_id_timer();

  template <class Req, class Resp, class Handler>
  Factory<Req, Resp> make_factory(Handler handler);

  // Avatars (account_manager_avatar.cpp). None takes the manager lock.
  using Image_Names = std::vector<std::pair<int32_t, std::string>>;
  void request_avatar_signed_urls(Avatar_Images images, Payload_Ptr payload);
  void upload_avatar(Avatar_Images images, Payload_Ptr payload, const std::vector<std::pair<std::string, std::string>>& urls,
                     Image_Names names);
  void notify_mycv_about_new_avatar(Payload_Ptr payload, Image_Names names);
  // Clears the stored session and signs in again in the background (an expired session).
  void renew_expired_session();
  // The lookup a push asks for: only contacts the owner looked up, each id once, and none that
  // a pushed lookup is still asking for (it is asked again once that one is answered).
  void look_up_pushed_contacts(const std::vector<std::string>& ids);
  void send_pushed_contact_lookup(std::vector<std::string> ids);
  void on_pushed_contacts_settled(const Contact_Batch& batch);
  // The login reply's own avatar, checked against the stored account id and certificate.
  void store_own_avatar(const mycorvelant::proto::AvatarData& avatar);

  // Item fallback (account_manager_fallback.cpp): the six steps and their replies, each for run
  // `run` of the handler.
  using Fallback_Step = Item_Fallback_Handler::Step;
  std::vector<Fallback_Step> make_fallback_steps();
  Account_Error prepare_item_fallback(uint64_t run);
  void on_prepare_item_fallback_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                                      const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                                      uint64_t run);
  Account_Error fallback_login(uint64_t run);
  Factory<Login_Request, Login_Reply> fallback_login_factory(uint64_t run);  // 30
  void on_fallback_login_reply(uint32_t code, const std::shared_ptr<Login_Reply>& reply, const sync::UUID& captured,
                               uint64_t run);
  void apply_fallback_login_session(Lock& lock, const Login_Reply& reply);
  Account_Error request_rescue_new_mycvid(uint64_t run);
  void on_rescue_new_mycvid_result(uint64_t run, Account_Connector_Result result, mycvid::MyCVID_Data&& record);
  Account_Error request_sync_item_data_fb(uint64_t run);
  Account_Error override_sync_items(uint64_t run);
  Account_Error reset_global_presence(uint64_t run);
  // The fields of a login reply both sign-ins store; false when its uuid is no uuid.
  [[nodiscard]] bool apply_session_fields(Lock& lock, const Login_Reply& reply);
  // Whether the account key a login reply offers for `account_uuid` may replace the stored one
  // (account_manager_login.cpp).
  bool takes_offered_key(Lock& lock, const std::string& offered, const std::string& account_uuid);
  bool names_known_account(Lock& lock, const std::string& reply_uuid);

  // Account creation and user-data changes (account_manager_create.cpp).
  void make_change_factories();
  // Hands the presence manager the current record, the cloud client and the sync client.
  void update_presence_dependencies(Lock& lock);
  void on_create_reply(uint32_t code, const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                       Container_Ptr container);
  void on_change_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                       const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                       Container_Ptr container);

  // Members, in the order they are built; destruction runs the other way.
  std::shared_ptr<Cryptlib> provider_;
  std::shared_ptr<sync::encryption::Encryption> encryption_;
  std::unique_ptr<Account_Presence> own_presence_;  // when the options give none; outlives the rest
  mutable std::mutex mutex_;
  std::thread worker_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::shared_ptr<Cloud> cloud_;
  std::unique_ptr<Sync_Owner> sync_owner_;
  std::unique_ptr<sync::Sync_Client_Lib_Impl> sync_client_;
  std::unique_ptr<push::Push_Wrapper_Base> push_;
  Account_Presence* presence_;
  std::atomic<Account_Status> status_{Account_Status::disconnected};
  mutable std::mutex account_pointer_mutex_;  // guards only the pointer below
  std::shared_ptr<Account_Data> account_data_;
  IAccount_Manager_Func_Ptr* callback_;
  std::string pending_backup_key_;
  std::string backup_key_password_;
  sync::UUID service_uuid_;
  const int64_t relogin_interval_seconds_;
  std::string static_integration_address_;
  std::unique_ptr<Relogin_Timer> relogin_timer_;
  uint32_t relogin_backoff_ = 0;  // under the lock
  std::unique_ptr<Relogin_Timer> account_id_timer_;
  uint32_t account_id_backoff_ = 0;  // under the lock
  std::shared_ptr<Request_Flags> flags_ = std::make_shared<Request_Flags>();
  std::unique_ptr<Account_Connector> account_connector_;
  std::unique_ptr<internal_connector::IRevoke_List_Conncector> own_revocation_;
  const internal_connector::IRevoke_List_Conncector* revocation_ = nullptr;
  std::string kept_encrypted_private_key_;  // of the last login reply's account-id data
  bool kept_encrypted_private_key_set_ = false;
  bool allow_unencrypted_record_ = false;
  bool warned_unencrypted_ = false;

  Factory<Login_Request, Login_Reply> login_factory_;            // 27
  Factory<Session_Request, Session_Reply> session_factory_;      // 28
  Factory<Session_Request, Session_Reply> delete_factory_;       // 29
  Factory<User_Request, User_Reply> key_upload_factory_;         // 33
  Factory<User_Request, User_Reply> new_backup_factory_;         // 34
  Factory<Backup_Request, Backup_Reply> backup_download_factory_;  // 35
  Factory<User_Request, User_Reply> create_factory_;              // 31
  Factory<User_Request, User_Reply> change_factory_;              // 32

  std::function<void(Error_Common, Payload_Ptr)> forward_common_;
  std::function<void(Account_Status)> forward_status_;
  std::function<void(Management_Error, Payload_Ptr)> forward_management_;
  std::function<void(Management_Error, const interfaces::IConst_String&, Payload_Ptr)> forward_management_text_;
  std::function<void(Client_Update_Request)> forward_client_update_;
  std::function<void()> forward_password_required_;
  std::function<void(Management_Error, std::string, Payload_Ptr)> forward_management_string_;
  std::function<void()> password_continuation_;

  // The object the voice library's registry holds for this manager; removed at shutdown.
  interfaces::IHideous_Callbacks_Account_Management* registered_ = nullptr;
  std::shared_ptr<std::atomic<bool>> registered_installed_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> shut_down_{false};

  // The lazy services, last so that they go first. Made under their own mutex (never the
  // manager lock, which a service may take through IAccount_Interface); the pointers are read
  // without it, also under the manager lock (logout, status changes).
  template <class T, class Make>
  T* lazy_service(std::unique_ptr<T>& owner, std::atomic<T*>& published, Make make);
  const cloud::Badges_Settings badges_settings_;
  const integration::Integration_Settings integration_settings_;
  std::mutex services_mutex_;
  std::unique_ptr<Addon_Service> addon_service_;
  std::unique_ptr<Badges_Service> badges_service_;
  std::unique_ptr<Integration_Service> integration_service_;
  std::unique_ptr<Server_Provisioning_Service> provisioning_service_;
  std::atomic<Addon_Service*> addon_{nullptr};
  std::atomic<Badges_Service*> badges_{nullptr};
  std::atomic<Integration_Service*> integration_{nullptr};
  std::atomic<Server_Provisioning_Service*> provisioning_{nullptr};

  // Contacts' avatars a push may name: the KIDs the owner looked up since the sign-in (at most
  // max_known_contacts), those a pushed lookup is asking for and those to ask again after it.
  // Own mutex, never held while calling out; taken after the manager lock where both are held.
  static constexpr size_t max_known_contacts = 10000;
  std::mutex contacts_mutex_;
  std::set<std::string> known_contacts_;
  std::set<std::string> pushed_in_flight_;
  std::set<std::string> pushed_again_;
  // Known contacts pushes named while the look-ups they may start were spent: asked for with the
  // next pushed look-up that may go.
  std::set<std::string> pushed_waiting_;
  Push_Login_Gate push_login_gate_;
  // Sync runs that pushes start: one a minute. Pushed avatar look-ups: ten at once, one more
  // each six seconds.
  Push_Rate_Gate push_sync_gate_;
  Push_Token_Bucket push_avatar_bucket_;
  std::unique_ptr<Relogin_Timer> push_sync_timer_;  // only used on the worker

  std::unique_ptr<Account_Key_Memory> own_key_memory_;  // when the options give none
  Account_Key_Memory* key_memory_;

  const std::chrono::milliseconds fallback_step_timeout_;
  std::unique_ptr<Item_Fallback_Handler> fallback_;  // its timer is on io_: it goes first
};

template <class Req, class Resp, class Handler>
Account_Manager_Impl::Factory<Req, Resp> Account_Manager_Impl::make_factory(Handler handler) {
  // The completion captures the generation as it is now. `this` is safe in it: shutdown drains
  // the cloud client and joins the worker before any member goes.
  return [this, handler](std::shared_ptr<Req> request, std::shared_ptr<Resp> response, Container_Ptr container) {
    const sync::UUID captured = service_uuid_;  // every factory is called under the manager lock
    return Rpc_Callback([this, handler, request, response, captured, container](uint32_t code, const std::string&) {
      handler(this, code, request, response, captured, container);
    });
  };
}

}  // namespace com::corvelant::account
