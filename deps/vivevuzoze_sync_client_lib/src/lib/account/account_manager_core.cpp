// The manager's frame: construction, the worker, events, status, validation, the owner seams,
// the push reactions, shutdown and the slots the later features fill.
#include <boost/asio/post.hpp>
#include <system_error>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/account_requestor.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "account_data/account_data.h"
#include "accountcallbacks/hideous_callbacks.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_common.pb.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/presence_config.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_notification_call.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"
#include "services/addon_service.h"
#include "services/server_provisioning_service.h"

namespace com::corvelant::account {

// What the sync client needs of its owner, kept off the manager's public face.
class Account_Manager_Impl::Sync_Owner final : public sync::Sync_Client_Owner {
 public:
  explicit Sync_Owner(Account_Manager_Impl* manager) : manager_(manager) {}
  std::shared_ptr<Account_Data> sync_account_data() override { return manager_->account_data(); }
  void post_sync_management_error() override { manager_->post_management(8, nullptr); }
  void relogin_with_credentials() override { manager_->relogin_with_credentials(); }
  void on_items_in_sync() override {
    if (manager_->presence_) manager_->presence_->on_sync_in_sync();
  }

 private:
  Account_Manager_Impl* manager_;
};

// The voice library's way in after each revocation-list download.
// The registry deletes it when another manager registers; `installed` tells its manager so, so
// that a later object at the same address is never taken for it.
class Account_Manager_Impl::Registered_Callbacks final : public interfaces::IHideous_Callbacks_Account_Management {
 public:
  Registered_Callbacks(IAccount_Interface* account, std::shared_ptr<std::atomic<bool>> installed)
      : account_(account), installed_(std::move(installed)) {}
  ~Registered_Callbacks() override { installed_->store(false); }
  void check_account_id_data(int) override { account_->check_account_id_data(); }

 private:
  IAccount_Interface* account_;
  std::shared_ptr<std::atomic<bool>> installed_;
};

bool Memory_Account_Key_Memory::opened_current_key(const std::string& account_uuid) {
  std::lock_guard lock(mutex_);
  return opened_.count(account_uuid) != 0;
}

std::string Memory_Account_Key_Memory::account_opened_under(const std::string& login_email) {
  std::lock_guard lock(mutex_);
  auto it = by_login_.find(login_email);
  return it == by_login_.end() ? std::string() : it->second;
}

void Memory_Account_Key_Memory::remember_opened_current_key(const std::string& login_email,
                                                            const std::string& account_uuid) {
  std::lock_guard lock(mutex_);
  opened_.insert(account_uuid);
  if (!login_email.empty()) by_login_[login_email] = account_uuid;
}

std::string login_identity(const std::string& email) {
  std::string out = email;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Account_Manager_Impl::Account_Manager_Impl(IAccount_Manager_Func_Ptr* callback, std::shared_ptr<Cloud> cloud,
                                           std::unique_ptr<boost::asio::io_context> io,
                                           uint32_t relogin_interval_seconds,
                                           std::unique_ptr<push::Push_Wrapper_Base> push,
                                           Account_Manager_Options options)
    : provider_([] {
        std::shared_ptr<Cryptlib> provider;
        corvenative_crypto::init_provider(provider);
        return provider;
      }()),
      encryption_(std::make_shared<sync::encryption::Encryption>()),
      io_(std::move(io)),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_->get_executor())),
      cloud_(std::move(cloud)),
      sync_owner_(std::make_unique<Sync_Owner>(this)),
      sync_client_(std::make_unique<sync::Sync_Client_Lib_Impl>(io_.get(), encryption_, sync_owner_.get(), cloud_,
                                                                 options.sync)),
      push_(std::move(push)),
      presence_(options.presence),
      account_data_(std::make_shared<Account_Data>()),
      callback_(callback),
      relogin_interval_seconds_(relogin_interval_seconds),
      badges_settings_(options.badges),
      integration_settings_(options.integration),
      push_login_gate_(options.push_login_clock),
      push_sync_gate_(std::chrono::minutes(1), options.push_login_clock),
      push_avatar_bucket_(10, std::chrono::seconds(6), options.push_login_clock),
      own_key_memory_(options.key_memory ? nullptr : std::make_unique<Memory_Account_Key_Memory>()),
      key_memory_(options.key_memory ? options.key_memory : own_key_memory_.get()),
      fallback_step_timeout_(options.fallback_step_timeout) {
  forward_common_ = [this](Error_Common e, Payload_Ptr p) { callback_->on_common_result(e, std::move(p)); };
  forward_status_ = [this](Account_Status s) { callback_->on_status_changed(s); };
  forward_management_ = [this](Management_Error e, Payload_Ptr p) {
    callback_->on_management_result(e, std::move(p));
  };
  forward_management_text_ = [this](Management_Error e, const interfaces::IConst_String& t, Payload_Ptr p) {
    callback_->on_management_text_result(e, t, std::move(p));
  };
  forward_client_update_ = [this](Client_Update_Request r) { callback_->on_client_update_request(r); };
  forward_password_required_ = [this] { callback_->on_password_required(); };
  forward_management_string_ = [this](Management_Error e, std::string t, Payload_Ptr p) {
    callback_->on_management_string_result(e, std::move(t), std::move(p));
  };
  make_reply_factories();
  make_change_factories();
  // After a run: the relogin first, then the result (9 success, 10 failure), on the worker.
  fallback_ = std::make_unique<Item_Fallback_Handler>(
      *io_,
      [this](bool success, Payload_Ptr payload) {
        relogin();
        forward_management_(Management_Error{success ? 9 : 10}, std::move(payload));
      },
      fallback_step_timeout_);
  if (!presence_) {
    own_presence_ = make_global_presence(*provider_);
    presence_ = own_presence_.get();
  }

  worker_ = std::thread([io = io_.get()] { io->run(); });
  service_uuid_.generate();

  account_connector_ =
      std::make_unique<Account_Connector>(std::make_unique<Account_Requestor_Cloud_Sync>(cloud_), provider_);
  if (options.revocation) {
    revocation_ = options.revocation;
  } else {
    own_revocation_ = std::make_unique<internal_connector::Revoke_List_Connector>();
    revocation_ = own_revocation_.get();
  }

  auto registered = std::make_unique<Registered_Callbacks>(this, registered_installed_);
  registered_ = registered.get();
  com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().set_account_management_callbacks(
      std::move(registered));

  auto fire = [this] { on_relogin_timer(); };
  relogin_timer_ = options.relogin_timer ? options.relogin_timer(*io_, fire) : make_steady_relogin_timer(*io_, fire);
  auto deferred_sync = [this] {
    push_sync_gate_.deferred_run_starts();
    (void)sync_client_->sync_now();
  };
  push_sync_timer_ = options.push_sync_timer ? options.push_sync_timer(*io_, deferred_sync)
                                             : make_steady_relogin_timer(*io_, deferred_sync);
  auto fire_account_id = [this] { on_account_id_timer(); };
  account_id_timer_ = options.account_id_retry_timer ? options.account_id_retry_timer(*io_, fire_account_id)
                                                     : make_steady_relogin_timer(*io_, fire_account_id);

  if (push_) {
    // The push thread only posts: the manager lock may be held by a thread that is joining it.
    auto call = std::make_unique<push::Push_Notification_Call>();
    call->on_sync_data_changed = [this](bool relogin_necessary) { on_push_sync_data_changed(relogin_necessary); };
    call->on_session_expired = [this](bool) { on_push_session_expired(); };
    call->on_contact_avatar_changed = [this](std::vector<std::string> ids) {
      on_push_contact_avatar_changed(std::move(ids));
    };
    push_->set_notification_call(std::move(call));
  }
}

Account_Manager_Impl::~Account_Manager_Impl() {
  shutdown();
  // Members go in reverse order; the push wrapper (and its thread) before the context it posts to.
}

void Account_Manager_Impl::shutdown() {
  if (worker_.joinable() && std::this_thread::get_id() == worker_.get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  // Never under the manager lock: a registry call that runs now may be waiting for it.
  if (registered_) {
    if (registered_installed_->load())
      (void)com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().remove_account_management_callbacks(
          registered_);
    registered_ = nullptr;
  }
  if (presence_) presence_->stop();
  if (fallback_) fallback_->abort();  // its result is delivered while the worker drains
  if (relogin_timer_) relogin_timer_->cancel();
  if (push_sync_timer_) push_sync_timer_->cancel();
  if (account_id_timer_) account_id_timer_->cancel();
  const bool first_shutdown = !shut_down_.exchange(true);
  if (cloud_ && first_shutdown) cloud_->shutdown();
  work_.reset();
  if (worker_.joinable()) worker_.join();
  // The push thread uses members that go before the push wrapper does: it is joined now, after
  // the worker (whose last replies may have restarted it). It only posts, so the lock is safe.
  if (push_) {
    Lock lock(mutex_);
    push_->stop();
  }
  // The timers' handlers may still sit in the context; they must never run after this.
  if (relogin_timer_) relogin_timer_->shutdown();
  if (push_sync_timer_) push_sync_timer_->shutdown();
  if (account_id_timer_) account_id_timer_->shutdown();
}

// ---- lazy services --------------------------------------------------------------------------

template <class T, class Make>
T* Account_Manager_Impl::lazy_service(std::unique_ptr<T>& owner, std::atomic<T*>& published, Make make) {
  if (T* service = published.load()) return service;
  std::lock_guard lock(services_mutex_);
  if (T* service = published.load()) return service;
  owner = make();
  published.store(owner.get());
  return owner.get();
}

Addon_Service* Account_Manager_Impl::get_addon_service() {
  return lazy_service(addon_service_, addon_, [this] { return std::make_unique<Addon_Service>(cloud_); });
}

Badges_Service* Account_Manager_Impl::get_badges_service() {
  return lazy_service(badges_service_, badges_, [this] {
    return std::make_unique<Badges_Service>(
        this, [this] { relogin(); }, *io_, cloud_, /*auto_refresh=*/relogin_interval_seconds_ >= 1, badges_settings_);
  });
}

Integration_Service* Account_Manager_Impl::get_integration_service() {
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = static_integration_address_;
  }
  return lazy_service(integration_service_, integration_, [this, &address] {
    return std::make_unique<Integration_Service>(
        /*auto_refresh=*/relogin_interval_seconds_ > 0,
        std::make_unique<integration::Integration_Service_Requester_Protobuf_Rpc>(cloud_, this),
        std::make_unique<integration::Integration_Service_Requester_Http>(*io_, address,
                                                                          native_http::Http_Client::Headers{}),
        std::make_unique<integration::Integration_Action_Requester_Protobuf_Rpc>(cloud_, this), this,
        integration_settings_);
  });
}

Server_Provisioning_Service* Account_Manager_Impl::get_server_provisioning_service() {
  return lazy_service(provisioning_service_, provisioning_,
                      [this] { return std::make_unique<Server_Provisioning_Service>(cloud_.get(), this); });
}

void Account_Manager_Impl::set_static_integration_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (&address != &static_integration_address_) static_integration_address_ = address;
}

// ---- events ---------------------------------------------------------------------------------

void Account_Manager_Impl::post_common(int32_t value, Payload_Ptr payload) {
  boost::asio::post(*io_, [f = forward_common_, value, payload = std::move(payload)]() mutable {
    f(Error_Common{value}, std::move(payload));
  });
}

void Account_Manager_Impl::post_status(Account_Status status) {
  boost::asio::post(*io_, [f = forward_status_, status] { f(status); });
}

void Account_Manager_Impl::post_management(int32_t value, Payload_Ptr payload) {
  boost::asio::post(*io_, [f = forward_management_, value, payload = std::move(payload)]() mutable {
    f(Management_Error{value}, std::move(payload));
  });
}

void Account_Manager_Impl::post_management_text(int32_t value, std::string text, Payload_Ptr payload) {
  boost::asio::post(*io_, [f = forward_management_text_, value, text = std::move(text),
                           payload = std::move(payload)]() mutable {
    interfaces::Std_Wrapper_Const_String<const std::string> wrapped(text);
    f(Management_Error{value}, wrapped, std::move(payload));
  });
}

void Account_Manager_Impl::post_client_update(Client_Update_Request request) {
  boost::asio::post(*io_, [f = forward_client_update_, request] { f(request); });
}

void Account_Manager_Impl::post_password_required() {
  boost::asio::post(*io_, [f = forward_password_required_] { f(); });
}

void Account_Manager_Impl::set_status(Lock& lock, Account_Status status) {
  CVLOG_ASSERT(lock.owns_lock());
  if (status_.load() == status) return;
  if (status == Account_Status::disconnected || status == Account_Status::connected)
    if (auto* service = integration_.load()) service->clear_user_integration_information();
  status_.store(status);
  post_status(status);
}

bool Account_Manager_Impl::is_current(Lock& lock, const sync::UUID& captured) const {
  CVLOG_ASSERT(lock.owns_lock());
  return captured.equals(service_uuid_);
}

std::shared_ptr<Account_Data> Account_Manager_Impl::account_data() const {
  std::lock_guard guard(account_pointer_mutex_);
  return account_data_;
}

void Account_Manager_Impl::replace_account_data(std::shared_ptr<Account_Data> data) {
  std::lock_guard guard(account_pointer_mutex_);
  account_data_ = std::move(data);
}

// ---- simple slots ---------------------------------------------------------------------------

void Account_Manager_Impl::init_global_presence(mycorvelant::global_presence::Global_Presence_Service* service) {
  if (shut_down_.load()) return;
  presence_->init(service, cloud_.get(), account_data(), sync_client_.get());
}

void Account_Manager_Impl::update_presence_dependencies(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  presence_->set_dependencies(cloud_.get(), account_data(), sync_client_.get());
}

Account_Error Account_Manager_Impl::get_email(interfaces::IString& out) {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string value;
  const Account_Error e = data->get_email(value);
  if (e == Account_Error::no_error) out.assign(value.data(), value.size());
  return e;
}

Account_Error Account_Manager_Impl::get_user_name(interfaces::IString& out) {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string value;
  const Account_Error e = data->get_user_name(value);
  if (e == Account_Error::no_error) out.assign(value.data(), value.size());
  return e;
}

std::vector<std::string> Account_Manager_Impl::get_permissions() {
  std::vector<std::string> out;
  if (auto data = account_data()) (void)data->get_permissions(out);
  return out;
}

bool Account_Manager_Impl::is_account_data_complete() {
  auto data = account_data();
  return data && data->is_complete();
}

Account_Error Account_Manager_Impl::reserved_account_request(const interfaces::IConst_String&,
                                                             const interfaces::IConst_String&, Payload_Ptr) {
  return Account_Error::invalid_data;
}

bool Account_Manager_Impl::get_global_presence_credentials(interfaces::IString& user, interfaces::IString& password,
                                                           interfaces::IString& token) {
  Lock lock(mutex_);
  auto data = account_data();
  std::string u, p, t;
  if (!data || !global_presence::read_presence_credentials(*sync_client_, *data, u, p, t)) return false;
  user.assign(u.data(), u.size());
  password.assign(p.data(), p.size());
  token.assign(t.data(), t.size());
  return true;
}

Validation_Error Account_Manager_Impl::validate_email(const interfaces::IConst_String& email) {
  return account::validate_email(std::string_view(email.data(), email.size()));
}
Validation_Error Account_Manager_Impl::validate_password(const interfaces::IConst_String& password) {
  return account::validate_password(std::string_view(password.data(), password.size()));
}
Validation_Error Account_Manager_Impl::validate_user_name(const interfaces::IConst_String& name) {
  return account::validate_user_name(std::string_view(name.data(), name.size()));
}

// ---- IAccount_Interface ---------------------------------------------------------------------

sync::UUID Account_Manager_Impl::get_service_uuid() {
  std::lock_guard lock(mutex_);
  return service_uuid_;
}

std::string Account_Manager_Impl::get_session() {
  std::lock_guard lock(mutex_);
  std::string session;
  if (auto data = account_data()) (void)data->get_session(session);
  return session;
}

Account_Status Account_Manager_Impl::get_account_status_locked() {
  std::lock_guard lock(mutex_);
  return status_.load();
}

void Account_Manager_Impl::get_integration_cache(const Integration_Info& info, const std::vector<std::string>& ids,
                                                 Response_List& out) {
  if (auto data = account_data()) data->get_integration_cache(info, ids, out);
}

void Account_Manager_Impl::store_integration_cache(const Response_List& list, const std::vector<std::string>& ids) {
  if (auto data = account_data()) data->set_integration_cache(list, ids);
}

// ---- push reactions -------------------------------------------------------------------------

// A login that a push forces is decided here, on the push thread, in arrival order: pushes
// cannot make the account sign in more often than the gate lets them.
// Sync runs likewise: one a minute, and pushes inside the minute get one run at its end.
void Account_Manager_Impl::on_push_sync_data_changed(bool relogin_necessary) {
  const bool login_now = relogin_necessary && push_login_gate_.pass();
  const Push_Rate_Gate::Pass sync = push_sync_gate_.pass();
  if (!login_now && sync.verdict == Push_Rate_Gate::Verdict::covered) return;
  boost::asio::post(*io_, [this, login_now, sync] {
    if (login_now) {
      Lock lock(mutex_);
      if (auto data = account_data()) data->clear_session();
      (void)login(lock, login_factory_, nullptr, /*retry=*/false);
    }
    if (sync.verdict == Push_Rate_Gate::Verdict::now) {
      (void)sync_client_->sync_now();
    } else if (sync.verdict == Push_Rate_Gate::Verdict::at_period_end) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(sync.wait).count();
      if (!shut_down_.load()) push_sync_timer_->schedule_in(std::max<int64_t>(1, seconds));
    }
  });
}

void Account_Manager_Impl::on_push_session_expired() {
  if (!push_login_gate_.pass()) return;
  boost::asio::post(*io_, [this] {
    Lock lock(mutex_);
    if (auto data = account_data()) data->clear_session();
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
  });
}

}  // namespace com::corvelant::account
