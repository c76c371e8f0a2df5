// Sign-in: login with credentials or a kept record, the session check, the relogin back-off,
// logout, and the export of the record.
#include <boost/asio/post.hpp>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "services/addon_service.h"
#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_user.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

namespace com::corvelant::account {

namespace {

constexpr int32_t login_ok = 5;
constexpr int32_t session_ok = 2;
constexpr int32_t session_expired = 3;
constexpr int32_t unknown_result = 12;
constexpr int32_t another_account = 13;

void log_line(int level, const std::string& text) { writeLogEntry(text, level, "", 0); }

std::string text_of(const interfaces::IConst_String& s) { return std::string(s.data(), s.size()); }

bool blocked_or_bad_gateway(uint32_t code) { return code == 4 || code == 11; }

}  // namespace


void Account_Manager_Impl::make_reply_factories() {
  login_factory_ = make_factory<Login_Request, Login_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<Login_Request>& request,
         const std::shared_ptr<Login_Reply>& reply, const sync::UUID& captured, const Container_Ptr& container) {
        self->on_login_reply(code, request, reply, captured, container);
      });
  session_factory_ = make_factory<Session_Request, Session_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<Session_Request>&,
         const std::shared_ptr<Session_Reply>& reply, const sync::UUID& captured, const Container_Ptr& container) {
        self->on_session_reply(code, reply, captured, container);
      });
  delete_factory_ = make_factory<Session_Request, Session_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<Session_Request>&,
         const std::shared_ptr<Session_Reply>& reply, const sync::UUID&, const Container_Ptr& container) {
        self->on_delete_session_reply(code, reply, container);
      });
  key_upload_factory_ = make_factory<User_Request, User_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<User_Request>& request,
         const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured, const Container_Ptr& container) {
        self->on_key_upload_reply(code, request, reply, captured, container);
      });
  new_backup_factory_ = make_factory<User_Request, User_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<User_Request>&,
         const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured, const Container_Ptr& container) {
        self->on_new_backup_key_reply(code, reply, captured, container);
      });
  backup_download_factory_ = make_factory<Backup_Request, Backup_Reply>(
      [](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<Backup_Request>&,
         const std::shared_ptr<Backup_Reply>& reply, const sync::UUID& captured, const Container_Ptr& container) {
        self->on_backup_key_download_reply(code, reply, captured, container);
      });
}

void Account_Manager_Impl::renew_service_uuid(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  service_uuid_.generate();
}

// ---- public sign-in slots -------------------------------------------------------------------

Account_Error Account_Manager_Impl::login_with_credentials(const interfaces::IConst_String& email,
                                                           const interfaces::IConst_String& password,
                                                           Payload_Ptr payload) {
  const std::string mail = text_of(email);
  const std::string secret = text_of(password);
  if (mail.empty() || secret.empty()) return Account_Error::invalid_data;
  std::string stored;
  auto data = account_data();
  if (!data || data->get_email(stored) != Account_Error::no_error || stored != mail) logout();

  Lock lock(mutex_);
  data = account_data();
  if (!data) {
    data = std::make_shared<Account_Data>();
    replace_account_data(data);
  }
  data->set_email(mail);
  std::string hash = sync::encryption::derive_login_hash(secret, mail);
  std::string item_key = sync::encryption::derive_item_encryption_key(secret, mail);
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  data->set_password(hash);
  data->set_encryption_password(item_key);
  return login(lock, login_factory_, std::move(payload), /*retry=*/false);
}

void Account_Manager_Impl::set_allow_unencrypted_record(bool allow) {
  std::lock_guard lock(mutex_);
  allow_unencrypted_record_ = allow;
}

void Account_Manager_Impl::warn_unencrypted_once(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  if (warned_unencrypted_) return;
  warned_unencrypted_ = true;
  log_line(LogLevel_WARNING, "account record stored unencrypted: no local storage key is held");
}

Account_Error Account_Manager_Impl::login_with_account_data(const interfaces::IConst_String& record,
                                                            Payload_Ptr payload) {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data) {
    data = std::make_shared<Account_Data>();
    replace_account_data(data);
  }
  // The plain record holds the login hash and the item key: wiped once they are taken.
  std::string text;
  const cvplatform::Wipe_At_Exit wipe_text{&text};
  if (sync_client_->has_item_master_key()) {
    interfaces::Std_Wrapper_String<std::string&> plain(text);
    if (!sync_client_->decrypt_with_item_master_key(record, plain)) return Account_Error::invalid_data;
  } else if (allow_unencrypted_record_) {
    warn_unencrypted_once(lock);
    text = text_of(record);
  } else {
    // Without a local key the record would have been kept in clear; only an explicit choice of
    // the caller allows that.
    return Account_Error::invalid_data;
  }
  if (data->load(text) != Account_Error::no_error) return Account_Error::invalid_item_string;

  std::string key, hash, uuid, item_key;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  if (data->get_key(key) != Account_Error::no_error || data->get_password(hash) != Account_Error::no_error ||
      data->get_uuid_string(uuid) != Account_Error::no_error)
    return Account_Error::invalid_data;
  (void)data->get_encryption_password(item_key);
  const int state = encryption_->check_encryption_version(key, hash, item_key, uuid);
  (void)handle_encryption_version(lock, state);
  if (state == 2) {
    notify_encryption_usable(false);
    return Account_Error::no_error;
  }
  data->set_mycorvelantid_data(encryption_);
  return login(lock, login_factory_, std::move(payload), /*retry=*/false);
}

Account_Error Account_Manager_Impl::export_account_data(interfaces::IString& out) {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data || !data->is_complete()) return Account_Error::not_initialized;
  data->clear_class_version_uuids();
  std::string bytes = data->serialize_for_storage();
  const cvplatform::Wipe_At_Exit wipe_bytes{&bytes};
  if (bytes.empty()) return Account_Error::not_initialized;
  if (sync_client_->has_item_master_key()) {
    interfaces::Std_Wrapper_Const_String<const std::string> plain(bytes);
    interfaces::Std_Wrapper_String<std::string> sealed;
    if (!sync_client_->encrypt_with_item_master_key(plain, sealed) || sealed.str().empty())
      return Account_Error::invalid_data;
    out.assign(sealed.str().data(), sealed.str().size());
    return Account_Error::no_error;
  }
  if (!allow_unencrypted_record_) return Account_Error::invalid_data;
  warn_unencrypted_once(lock);
  out.assign(bytes.data(), bytes.size());
  return Account_Error::no_error;
}

void Account_Manager_Impl::relogin() {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data) return;
  std::string session;
  if (data->get_session(session) == Account_Error::no_error && !session.empty()) {
    (void)login_session(lock, session, nullptr);
  } else if (data->is_complete()) {
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
  }
}

void Account_Manager_Impl::relogin_with_credentials() {
  Lock lock(mutex_);
  auto data = account_data();
  std::string email, hash;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (data && data->get_email(email) == Account_Error::no_error &&
      data->get_password(hash) == Account_Error::no_error) {
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
  } else {
    set_status(lock, Account_Status::disconnected);
  }
}

void Account_Manager_Impl::logout() {
  Lock lock(mutex_);
  do_logout(lock);
}

void Account_Manager_Impl::do_logout(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  // Joins the push thread under the lock: the push reactions only post, so it never waits for it.
  if (push_) push_->stop();
  fallback_->abort();  // a run waiting for a reply of this session would wait for good
  if (presence_) {
    presence_->logout();
    presence_->set_idle();
  }
  (void)delete_session(lock);
  sync_client_->reset_on_logout();
  replace_account_data(std::make_shared<Account_Data>());
  renew_service_uuid(lock);
  // The manager lock, then each service's own: the services never take them the other way.
  if (auto* service = addon_.load()) service->reset();
  if (auto* service = badges_.load()) service->reset();
  sync_client_->renew_instance_uuid();
  if (auto* service = integration_.load()) service->reset();
  account_connector_->reset();
  kept_encrypted_private_key_.clear();
  kept_encrypted_private_key_set_ = false;
  password_continuation_ = nullptr;
  {
    std::lock_guard contacts(contacts_mutex_);  // the next account's pushes name its own contacts
    known_contacts_.clear();
    pushed_in_flight_.clear();
    pushed_again_.clear();
    pushed_waiting_.clear();
  }
  set_status(lock, Account_Status::disconnected);
}

// ---- private sign-in steps ------------------------------------------------------------------

Account_Error Account_Manager_Impl::login(Lock& lock, const Factory<Login_Request, Login_Reply>& factory,
                                          Payload_Ptr payload, bool retry) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string session;
  if (data->is_complete() && data->get_session(session) == Account_Error::no_error && !session.empty())
    return login_session(lock, session, std::move(payload));
  std::string email, hash;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (auto e = data->get_email(email); e != Account_Error::no_error) return e;
  if (auto e = data->get_password(hash); e != Account_Error::no_error) return e;
  if (!retry) set_status(lock, Account_Status::connecting);

  auto request = std::make_shared<Login_Request>();
  request->set_email(email);
  request->set_password(hash);
  auto reply = std::make_shared<Login_Reply>();
  if (flags_->login.exchange(true)) return Account_Error::in_process;
  auto container = std::make_shared<Async_Data_Container>();
  container->finisher.run = [flags = flags_] { flags->login.store(false); };
  container->payload = std::move(payload);
  auto done = factory(request, reply, std::move(container));
  lock.unlock();
  cloud_->login(request, reply, std::move(done));
  return Account_Error::no_error;
}

Account_Error Account_Manager_Impl::login_session(Lock& lock, const std::string& session, Payload_Ptr payload) {
  CVLOG_ASSERT(lock.owns_lock());
  if (flags_->session.exchange(true)) return Account_Error::in_process;
  auto request = std::make_shared<Session_Request>();
  request->set_session(session);
  auto reply = std::make_shared<Session_Reply>();
  auto container = std::make_shared<Async_Data_Container>();
  container->finisher.run = [flags = flags_] { flags->session.store(false); };
  container->payload = std::move(payload);
  auto done = session_factory_(request, reply, std::move(container));
  lock.unlock();
  cloud_->session(request, reply, std::move(done));
  return Account_Error::no_error;
}

bool Account_Manager_Impl::delete_session(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  std::string session;
  if (!data || data->get_session(session) != Account_Error::no_error || session.empty()) return false;
  auto request = std::make_shared<Session_Request>();
  request->set_session(session);
  auto reply = std::make_shared<Session_Reply>();
  cloud_->delete_session(request, reply, delete_factory_(request, reply, std::make_shared<Async_Data_Container>()));
  return true;
}

bool Account_Manager_Impl::enter_offline_mode(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data || !data->is_complete()) return false;
  if (presence_) {
    update_presence_dependencies(lock);
    presence_->set_account_id(data->get_mycorvelant_id());
    presence_->login_if_idle();
  }
  notify_encryption_usable(false);
  schedule_relogin(lock);
  return true;
}

void Account_Manager_Impl::schedule_relogin(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  if (relogin_interval_seconds_ <= 0) return;
  relogin_timer_->schedule_in(next_relogin_wait(relogin_backoff_, relogin_interval_seconds_));
}

void Account_Manager_Impl::on_relogin_timer() {
  Lock lock(mutex_);
  (void)login(lock, login_factory_, nullptr, /*retry=*/true);
}

void Account_Manager_Impl::on_login_reply(uint32_t code, const std::shared_ptr<Login_Request>&,
                                          const std::shared_ptr<Login_Reply>& reply, const sync::UUID& captured,
                                          Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code != 0) {
    const int32_t value = blocked_or_bad_gateway(code) ? 10 : 6;
    const bool offline = enter_offline_mode(lock);
    post_common(value, container->payload);
    set_status(lock, offline ? Account_Status::pseudo_connected : Account_Status::disconnected);
    return;
  }
  relogin_backoff_ = 0;
  int32_t value = static_cast<int32_t>(error_common_from_proto(static_cast<uint32_t>(reply->error())));
  if (value == login_ok && !names_known_account(lock, reply->uuid())) {
    log_line(LogLevel_ERROR,
             "login reply names another account than this device opened under the e-mail: refused "
             "(remove the account from this device to sign in to the other one)");
    value = another_account;
    set_status(lock, Account_Status::disconnected);
  } else if (value == login_ok) {
    if (!apply_login_session(lock, *reply)) {
      log_line(LogLevel_ERROR, "login reply refused: its account uuid is not a uuid");
      value = unknown_result;
      set_status(lock, Account_Status::disconnected);
    }
  } else {
    set_status(lock, Account_Status::disconnected);
    if (auto data = account_data()) {
      data->clear_class_version_uuids();
      if (data->is_complete()) after_session_confirmed(lock);
    }
  }
  post_common(value, container->payload);
}

bool Account_Manager_Impl::apply_login_session(Lock& lock, const Login_Reply& reply) {
  if (!apply_session_fields(lock, reply)) return false;
  std::string key;
  if (auto data = account_data(); !data || data->get_key(key) != Account_Error::no_error) key.clear();
  const bool key_refused = key.empty() && !reply.key().empty();
  after_session_applied(lock, key_refused);

  if (key_refused) {
    // Signed in without the account key: its account-id data is kept for a backup key to be
    // tried on, not checked (its private key opens only under the account key).
    if (reply.has_mycv_id_data()) keep_account_id_data(lock, reply.mycv_id_data());
    set_status(lock, Account_Status::connected);
    return true;
  }
  if (key.empty()) return true;  // the key upload moves the status on
  if (reply.has_mycv_id_data()) {
    keep_account_id_data(lock, reply.mycv_id_data());
    check_and_store_account_id_data(lock, reply.mycv_id_data());
    store_own_avatar(reply.user_avatar());
    set_status(lock, Account_Status::connected);
    if (presence_) {
      update_presence_dependencies(lock);
      presence_->mark_ready();
    }
  } else {
    if (!request_account_id(lock)) {
      log_line(LogLevel_WARNING, "failed to request myCorvelant ID");
      notify_encryption_usable(true);
    }
    set_status(lock, Account_Status::connected);
  }
  return true;
}

bool Account_Manager_Impl::apply_session_fields(Lock& lock, const Login_Reply& reply) {
  CVLOG_ASSERT(lock.owns_lock());
  sync::UUID uuid;
  if (!uuid.from_string(reply.uuid())) return false;
  auto data = account_data();

  interfaces::Std_Wrapper_IMap<sync::Item_Type, int> limits;
  for (const auto& limit : reply.limits()) {
    auto* it = limits.insert(sync::item_type_from_limit_id(limit.limitid()), limit.value());
    it->release();
  }
  if (data->set_limits(limits) != Account_Error::no_error || limits.size() < 7)
    log_line(LogLevel_ERROR, "login reply: item limits missing or unknown");
  if (takes_offered_key(lock, reply.key(), uuid.to_string())) data->set_key(reply.key());
  data->set_session(reply.session());
  data->set_uuid(uuid);
  data->set_user_name(reply.username());
  data->set_mycorvelantid_user_certificate(&reply.mycvid_user_cert());
  data->set_push_token(reply.push_token());
  data->set_permissions(std::vector<std::string>(reply.permission().permission().begin(),
                                                 reply.permission().permission().end()));
  if (push_) {
    if (reply.push_token().empty())
      log_line(LogLevel_WARNING, "login reply without push token: push stays off");
    else
      push_->restart(reply.push_token());
  }
  return true;
}

// The service keeps every key wrapping it can open itself (version 1 derives from the login hash
// and the account uuid), so a key it hands out is trusted only where it cannot have chosen it.
// Once this device holds a key, a reply may only re-wrap that same key at the current version:
// anything else (another key, an older version, none at all) would hand the items to whoever
// chose it, or make this device create a new key over the one its items are under. Logout
// discards the record, so whether this device ever opened the account at the current version is
// remembered apart: for such an account an older version is refused even with no key held.
bool Account_Manager_Impl::takes_offered_key(Lock& lock, const std::string& offered,
                                             const std::string& account_uuid) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  const int version = offered.empty() ? 0 : static_cast<unsigned char>(offered[0]);
  std::string stored;
  if (data->get_key(stored) != Account_Error::no_error || stored.empty()) {
    std::string email;
    (void)data->get_email(email);
    const bool opened_before = key_memory_->opened_current_key(account_uuid) ||
                               !key_memory_->account_opened_under(login_identity(email)).empty();
    if (version == 0 || version >= sync::encryption::current_encryption_version || !opened_before)
      return true;  // the first key here
    log_line(LogLevel_WARNING,
             "login reply offers an older account key than this device opened for the account: it is not taken");
    return false;
  }
  if (offered == stored) return true;
  bool same = false;
  if (version == sync::encryption::current_encryption_version) {
    std::string hash, item_key, uuid;
    const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
    (void)data->get_password(hash);
    (void)data->get_encryption_password(item_key);
    (void)data->get_uuid_string(uuid);
    sync::encryption::Encryption trial;
    if (trial.check_encryption_version(offered, hash, item_key, uuid) == 0) {
      sync::encryption::Encryption own;
      const bool own_opens = sync::encryption::is_key_usable(own.check_encryption_version(stored, hash, item_key, uuid));
      const bool held = encryption_->has_active_key();
      // Neither the stored key nor one in memory opens with this password (it was changed on
      // another device): the offered key opens with it, so a holder of the password made it.
      same = (!own_opens && !held) || (own_opens && trial.same_account_key(own)) ||
             (held && trial.same_account_key(*encryption_));
    }
  }
  if (same) return true;
  log_line(LogLevel_WARNING, "login reply offers another account key: the key this device holds is kept");
  if (version > sync::encryption::current_encryption_version) post_client_update(Client_Update_Request::unknown_version);
  return false;
}

// The service names the account a login opens, so it could name a fresh one whose version-1 key
// it wrapped itself, and whatever this device encrypts next would be open to it. Once this device
// knows which account an e-mail opens (the record's, else the one last opened under the e-mail),
// a reply naming another is not taken.
bool Account_Manager_Impl::names_known_account(Lock& lock, const std::string& reply_uuid) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  sync::UUID theirs, known;
  if (!data || !theirs.from_string(reply_uuid)) return true;  // refused as no uuid further on
  if (data->get_uuid(known) == Account_Error::no_error) return theirs.equals(known);
  std::string email;
  (void)data->get_email(email);
  const std::string opened = key_memory_->account_opened_under(login_identity(email));
  if (opened.empty()) return true;  // the first sign-in under this e-mail here
  return known.from_string(opened) && theirs.equals(known);
}

void Account_Manager_Impl::on_session_reply(uint32_t code, const std::shared_ptr<Session_Reply>& reply,
                                            const sync::UUID& captured, Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code != 0) {
    const int32_t value = blocked_or_bad_gateway(code) ? 11 : 4;
    const bool offline = enter_offline_mode(lock);
    post_common(value, container->payload);
    set_status(lock, offline ? Account_Status::pseudo_connected : Account_Status::disconnected);
    return;
  }
  relogin_backoff_ = 0;
  int32_t value = static_cast<int32_t>(error_common_from_proto(static_cast<uint32_t>(reply->error())));
  auto data = account_data();
  if (data) {
    sync::UUID theirs, ours;
    if (!theirs.from_string(reply->uuid()) || data->get_uuid(ours) != Account_Error::no_error || !theirs.equals(ours))
      value = session_expired;
  }
  if (value == session_ok) {
    if (data && data->is_complete()) {
      confirm_stored_account_id_data(lock);
      after_session_confirmed(lock);
    }
    set_status(lock, Account_Status::connected);
    post_common(value, container->payload);
  } else if (value == session_expired) {
    if (!data) return;
    data->clear_session();
    std::string email, hash;
    const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
    if (data->get_email(email) == Account_Error::no_error && data->get_password(hash) == Account_Error::no_error) {
      (void)login(lock, login_factory_, nullptr, /*retry=*/false);
      post_common(session_expired, container->payload);
    }
  } else {
    set_status(lock, Account_Status::disconnected);
    post_common(value, container->payload);
  }
}

void Account_Manager_Impl::on_delete_session_reply(uint32_t code, const std::shared_ptr<Session_Reply>& reply,
                                                   Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (code != 0) {
    post_common(blocked_or_bad_gateway(code) ? 11 : 4, container->payload);
    return;
  }
  post_common(static_cast<int32_t>(error_common_from_proto(static_cast<uint32_t>(reply->error()))),
              container->payload);
}

}  // namespace com::corvelant::account
