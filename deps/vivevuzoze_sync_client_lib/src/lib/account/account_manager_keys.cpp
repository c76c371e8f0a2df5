// Keys: the password check, the account key's version and upgrade, the key upload, the backup
// key (new, download, use), and the user updates that carry them.
#include <boost/asio/post.hpp>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_user.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

namespace com::corvelant::account {

namespace {

constexpr uint32_t key_already_present = 113;
constexpr int32_t backup_key_made = 4;
constexpr int32_t backup_key_refused = 5;
constexpr int32_t backup_key_wrong = 8;
constexpr int32_t backup_key_accepted = 9;

void log_line(int level, const std::string& text) { writeLogEntry(text, level, "", 0); }

std::string text_of(const interfaces::IConst_String& s) { return std::string(s.data(), s.size()); }

bool blocked_or_bad_gateway(uint32_t code) { return code == 4 || code == 11; }

}  // namespace

// ---- password -------------------------------------------------------------------------------

Account_Error Account_Manager_Impl::verify_password(Lock& lock, const std::string& password) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string hash, email;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (auto e = data->get_password(hash); e != Account_Error::no_error) return Account_Error::property_not_set;
  if (auto e = data->get_email(email); e != Account_Error::no_error) return Account_Error::property_not_set;
  // Only the password itself passes: the stored login hash is not a password.
  return sync::encryption::derive_login_hash(password, email) == hash ? Account_Error::no_error
                                                                       : Account_Error::invalid_password;
}

bool Account_Manager_Impl::check_password(const interfaces::IConst_String& password) {
  Lock lock(mutex_);
  return verify_password(lock, text_of(password)) == Account_Error::no_error;
}

void Account_Manager_Impl::request_password_from_user(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  password_continuation_ = [this] {
    Lock inner(mutex_);
    const bool usable = handle_encryption_version(inner, check_stored_key_version(inner));
    notify_encryption_usable(usable);
  };
  set_status(lock, Account_Status::pseudo_connected);
  post_password_required();
}

bool Account_Manager_Impl::set_password_from_user(const interfaces::IConst_String& password) {
  Lock lock(mutex_);
  if (!password_continuation_) return true;
  auto data = account_data();
  std::string email, hash;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (!data || data->get_email(email) != Account_Error::no_error ||
      data->get_password(hash) != Account_Error::no_error) {
    log_line(LogLevel_WARNING, "account information inconsistant - entered password can not be checked");
    return false;
  }
  const std::string secret = text_of(password);
  if (sync::encryption::derive_login_hash(secret, email) != hash) {
    request_password_from_user(lock);
    return false;
  }
  data->set_password(hash);
  std::string item_key = sync::encryption::derive_item_encryption_key(secret, email);
  data->set_encryption_password(item_key);
  cvplatform::wipe(item_key);
  set_status(lock, Account_Status::pseudo_connected);
  boost::asio::post(*io_, std::exchange(password_continuation_, nullptr));
  return true;
}

// ---- key version ----------------------------------------------------------------------------

int Account_Manager_Impl::check_stored_key_version(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return 5;
  std::string key, hash, item_key, uuid;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  (void)data->get_key(key);
  (void)data->get_password(hash);
  (void)data->get_encryption_password(item_key);
  (void)data->get_uuid_string(uuid);
  return encryption_->check_encryption_version(key, hash, item_key, uuid);
}

bool Account_Manager_Impl::handle_encryption_version(Lock& lock, int state) {
  CVLOG_ASSERT(lock.owns_lock());
  switch (state) {
    case 0: {
      // From now on a version-1 key offered for this account is refused, and a login under this
      // e-mail naming another account too, also after a logout.
      sync::UUID uuid;
      std::string email;
      if (auto data = account_data(); data && data->get_uuid(uuid) == Account_Error::no_error) {
        (void)data->get_email(email);
        key_memory_->remember_opened_current_key(login_identity(email), uuid.to_string());
      }
      return true;
    }
    case 1:
      post_client_update(Client_Update_Request::unknown_version);
      return false;
    case 2: {
      auto data = account_data();
      std::string uuid, hash, item_key;
      const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
      if (!data || data->get_uuid_string(uuid) != Account_Error::no_error ||
          data->get_password(hash) != Account_Error::no_error) {
        log_line(LogLevel_WARNING, "encryption version update not possible - invalid account info");
        return false;
      }
      if (data->get_encryption_password(item_key) != Account_Error::no_error || item_key.empty()) {
        request_password_from_user(lock);
        return false;
      }
      log_line(LogLevel_INFO, "current ed key version is deprecated - start update process");
      const std::string key = encryption_->wrap_account_key(hash, item_key, uuid);
      upload_account_key(lock, key, /*make_backup=*/false, /*delete_account_id=*/false, /*backup_afterwards=*/true);
      return true;
    }
    case 3:
      post_client_update(Client_Update_Request::newer_version);
      return true;
    case 4:
      set_status(lock, Account_Status::pseudo_connected);
      request_password_from_user(lock);
      return false;
    case 5:
    case 6:
      log_line(LogLevel_WARNING, "failed to initialize encryption - functionality limited");
      sync_client_->block_sync();
      return false;
    default:
      return false;
  }
}

void Account_Manager_Impl::notify_encryption_usable(bool usable) {
  // Never under the manager lock: the sync client takes its own and reads the record.
  boost::asio::post(*io_, [this, usable] { sync_client_->set_account_ready(usable); });
}

void Account_Manager_Impl::after_session_applied(Lock& lock, bool key_refused) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  std::string key;
  (void)data->get_key(key);
  if (key_refused) {
    // No key of this account is held and the offered one is refused: a new key would be made
    // over the one the items are under. Nothing is encrypted or synchronised until the owner
    // restores the key with the backup key.
    sync_client_->block_sync();
    notify_encryption_usable(false);
    return;
  }
  if (!key.empty()) {
    const bool usable = handle_encryption_version(lock, check_stored_key_version(lock));
    data->set_mycorvelantid_data(encryption_);
    notify_encryption_usable(usable);
    return;
  }
  std::string hash, item_key, uuid;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  (void)data->get_password(hash);
  (void)data->get_encryption_password(item_key);
  (void)data->get_uuid_string(uuid);
  const std::string created = encryption_->create_account_key(hash, item_key, uuid);
  if (created.empty()) {
    log_line(LogLevel_WARNING, "failed to initialize encryption - functionality limited");
    return;
  }
  upload_account_key(lock, created, /*make_backup=*/true, /*delete_account_id=*/true, /*backup_afterwards=*/false);
}

void Account_Manager_Impl::after_session_confirmed(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  std::string token;
  if (push_ && data->get_push_token(token) == Account_Error::no_error && !token.empty()) push_->start_if_idle(token);
  if (presence_) {
    update_presence_dependencies(lock);
    presence_->mark_ready();
  }
  const int state = check_stored_key_version(lock);
  (void)handle_encryption_version(lock, state);
  data->set_mycorvelantid_data(encryption_);
  notify_encryption_usable(state == 0 || state == 2 || state == 3);
}

// ---- user updates ---------------------------------------------------------------------------

Account_Error Account_Manager_Impl::send_user_update(Lock& lock, std::shared_ptr<User_Request> request,
                                                     const Factory<User_Request, User_Reply>& factory,
                                                     Container_Ptr container) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string email, hash, session;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (auto e = data->get_email(email); e != Account_Error::no_error) return e;
  if (auto e = data->get_password(hash); e != Account_Error::no_error) return e;
  request->mutable_login_old()->set_email(email);
  request->mutable_login_old()->set_password(hash);
  if (data->get_session(session) == Account_Error::no_error && !session.empty()) request->set_session(session);
  auto reply = std::make_shared<User_Reply>();
  cloud_->update_user(request, reply, factory(request, reply, std::move(container)));
  return Account_Error::no_error;
}

void Account_Manager_Impl::apply_sent_user_data(Lock& lock, const User_Request& request) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return;
  auto differs = [](Account_Error read, const std::string& stored, const std::string& sent) {
    return !sent.empty() && (read != Account_Error::no_error || stored != sent);
  };
  std::string stored;
  if (differs(data->get_email(stored), stored, request.login().email())) data->set_email(request.login().email());
  stored.clear();
  if (differs(data->get_user_name(stored), stored, request.username())) data->set_user_name(request.username());
  stored.clear();
  if (differs(data->get_password(stored), stored, request.login().password()))
    data->set_password(request.login().password());
  stored.clear();
  if (differs(data->get_key(stored), stored, request.key())) {
    data->set_key(request.key());
    std::string item_key, uuid;
    const cvplatform::Wipe_At_Exit wipe_secrets{&item_key};
    (void)data->get_encryption_password(item_key);
    (void)data->get_uuid_string(uuid);
    const int state = encryption_->check_encryption_version(request.key(), request.login().password(), item_key, uuid);
    notify_encryption_usable(handle_encryption_version(lock, state));
  }
  stored.clear();
  if (differs(data->get_backup_ed_key(stored), stored, request.backupkey()))
    data->set_backup_ed_key(request.backupkey());
}

void Account_Manager_Impl::upload_account_key(Lock& lock, const std::string& key, bool make_backup,
                                              bool delete_account_id, bool backup_afterwards) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return;
  auto request = std::make_shared<User_Request>();
  request->set_key(key);
  std::string hash, item_key, email, uuid;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  if (data->get_password(hash) != Account_Error::no_error ||
      data->get_encryption_password(item_key) != Account_Error::no_error ||
      data->get_email(email) != Account_Error::no_error || data->get_uuid_string(uuid) != Account_Error::no_error)
    return;
  if (make_backup) {
    sync::encryption::Encryption fresh;
    std::string text, copy;
    if (fresh.check_encryption_version(key, hash, item_key, uuid) != 0 || !fresh.create_backup_key(text, copy) ||
        text.empty() || copy.empty())
      return;
    pending_backup_key_ = text;
    request->set_backupkey(copy);
  }
  request->mutable_login()->set_email(email);
  request->mutable_login()->set_password(hash);
  request->set_force_key_overwrite(true);
  request->set_delete_mycvid_data(delete_account_id);
  set_status(lock, Account_Status::updating_key);
  auto container = std::make_shared<Async_Data_Container>();
  if (backup_afterwards) container->values["create_new_backup_key"] = "";
  (void)send_user_update(lock, std::move(request), key_upload_factory_, std::move(container));
}

void Account_Manager_Impl::on_key_upload_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                                               const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured,
                                               Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code != 0) {
    post_common(blocked_or_bad_gateway(code) ? 10 : 6, container->payload);
    set_status(lock, Account_Status::disconnected);
    return;
  }
  if (reply->success()) {
    // The record holds what the service now holds: a later reply offering the key as it was
    // before (an older version) is not taken, so a key is upgraded once.
    if (auto data = account_data(); data && !request->key().empty()) data->set_key(request->key());
    if (!pending_backup_key_.empty())
      post_management_text(backup_key_made, std::exchange(pending_backup_key_, std::string()), nullptr);
    if (container->values.count("create_new_backup_key")) (void)create_new_backup_key(lock, nullptr);
    if (auto data = account_data()) data->clear_session();
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
    return;
  }
  pending_backup_key_.clear();
  if (static_cast<uint32_t>(reply->error_code()) == key_already_present) {
    if (!request->key().empty()) log_line(LogLevel_ERROR, "key already present");
    if (!request->backupkey().empty()) log_line(LogLevel_ERROR, "bkey already present");
    log_line(LogLevel_ERROR, "critical account error occured, account data invalid");
    log_line(LogLevel_ERROR, "force logout");
    do_logout(lock);
    return;
  }
  post_common(1, container->payload);
  set_status(lock, Account_Status::connected);
}

// ---- backup key -----------------------------------------------------------------------------

Account_Error Account_Manager_Impl::request_new_backup_key(const interfaces::IConst_String& password,
                                                           Payload_Ptr payload) {
  if (!account_data()) return Account_Error::not_initialized;
  if (sync_client_->status() == sync::Sync_Status::invalid_password) return Account_Error::invalid_data;
  Lock lock(mutex_);
  if (auto e = verify_password(lock, text_of(password)); e != Account_Error::no_error) return e;
  // A backup key text not yet reported: the page would wait for one that never comes.
  if (!pending_backup_key_.empty()) return Account_Error::in_process;
  if (auto data = account_data()) data->clear_backup_ed_key();
  return create_new_backup_key(lock, std::move(payload));
}

Account_Error Account_Manager_Impl::create_new_backup_key(Lock& lock, Payload_Ptr payload) {
  CVLOG_ASSERT(lock.owns_lock());
  if (!pending_backup_key_.empty()) return Account_Error::in_process;
  std::string text, copy;
  if (!encryption_->create_backup_key(text, copy) || text.empty() || copy.empty())
    return Account_Error::not_initialized;
  pending_backup_key_ = text;
  auto request = std::make_shared<User_Request>();
  request->set_backupkey(copy);
  request->set_force_key_overwrite(true);
  auto container = std::make_shared<Async_Data_Container>();
  container->payload = std::move(payload);
  const Account_Error sent = send_user_update(lock, std::move(request), new_backup_factory_, std::move(container));
  if (sent != Account_Error::no_error) pending_backup_key_.clear();
  return sent;
}

void Account_Manager_Impl::on_new_backup_key_reply(uint32_t code, const std::shared_ptr<User_Reply>& reply,
                                                   const sync::UUID& captured, Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code != 0) {
    pending_backup_key_.clear();
    post_management(blocked_or_bad_gateway(code) ? 13 : 0, nullptr);
    post_management(backup_key_refused, nullptr);
    return;
  }
  if (reply->success()) {
    post_management_text(backup_key_made, std::exchange(pending_backup_key_, std::string()), container->payload);
    (void)login(lock, login_factory_, nullptr, /*retry=*/false);
  } else {
    post_management_text(backup_key_refused, std::string(), container->payload);
    pending_backup_key_.clear();
  }
}

Account_Error Account_Manager_Impl::use_backup_key(const interfaces::IConst_String& backup_key, Payload_Ptr payload) {
  const std::string text = text_of(backup_key);
  if (text.empty()) return Account_Error::invalid_data;
  Lock lock(mutex_);
  return use_backup_key_locked(lock, text, std::move(payload), /*after_download=*/false);
}

Account_Error Account_Manager_Impl::use_backup_key_locked(Lock& lock, const std::string& text, Payload_Ptr payload,
                                                          bool after_download) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  std::string copy;
  if (data->get_backup_ed_key(copy) != Account_Error::no_error || copy.empty()) {
    if (after_download) return Account_Error::invalid_data;
    backup_key_password_ = text;
    request_backup_key_download(lock, std::move(payload));
    return Account_Error::request_triggered;
  }
  std::string hash, uuid, item_key;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  if (data->get_password(hash) != Account_Error::no_error || hash.empty() ||
      data->get_uuid_string(uuid) != Account_Error::no_error)
    return Account_Error::invalid_data;
  (void)data->get_encryption_password(item_key);

  // A wrong backup key must not replace the shared key while sync runs: it is opened apart and
  // must open the account-id private key first. That key is in the account record (also after a
  // start that resumed the kept session, which gets no login reply), else in the last reply.
  std::string encrypted_private_key;
  {
    mycorvelant::proto::MyCorvelantIdData id_data;
    data->get_mycorvelantid_data(id_data);
    encrypted_private_key = id_data.user_private_key().encrypted_user_private_key();
  }
  if (encrypted_private_key.empty() && kept_encrypted_private_key_set_)
    encrypted_private_key = kept_encrypted_private_key_;
  sync::encryption::Encryption trial;
  std::string opened;
  if (encrypted_private_key.empty() || !trial.restore_from_backup_key(text, copy) ||
      !trial.decrypt_key_blob(encrypted_private_key, opened))
    return Account_Error::invalid_data;
  if (!encryption_->restore_from_backup_key(text, copy)) return Account_Error::invalid_data;

  const std::string key = encryption_->wrap_account_key(hash, item_key, uuid);
  upload_account_key(lock, key, /*make_backup=*/false, /*delete_account_id=*/true, /*backup_afterwards=*/false);
  data->clear_class_version_uuids();
  data->clear_backup_ed_key();
  sync_client_->unblock_sync();
  return Account_Error::no_error;
}

void Account_Manager_Impl::request_backup_key_download(Lock& lock, Payload_Ptr payload) {
  CVLOG_ASSERT(lock.owns_lock());
  auto data = account_data();
  std::string email, hash;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash};
  if (!data || data->get_email(email) != Account_Error::no_error || data->get_password(hash) != Account_Error::no_error)
    return;
  auto request = std::make_shared<Backup_Request>();
  request->set_email(email);
  request->set_password(hash);
  auto reply = std::make_shared<Backup_Reply>();
  auto container = std::make_shared<Async_Data_Container>();
  container->payload = std::move(payload);
  cloud_->get_backup_key(request, reply, backup_download_factory_(request, reply, std::move(container)));
}

void Account_Manager_Impl::on_backup_key_download_reply(uint32_t code, const std::shared_ptr<Backup_Reply>& reply,
                                                        const sync::UUID& captured, Container_Ptr container) {
  if (code == 3) return;
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;
  if (code == 0 && reply->has_returncode() && reply->returncode().success()) {
    if (auto data = account_data()) data->set_backup_ed_key(reply->backupkey());
    const std::string text = std::exchange(backup_key_password_, std::string());
    const Account_Error used = use_backup_key_locked(lock, text, container->payload, /*after_download=*/true);
    post_management(used == Account_Error::no_error ? backup_key_accepted : backup_key_wrong, container->payload);
    return;
  }
  post_management(blocked_or_bad_gateway(code) ? 13 : 0, nullptr);
}

// ---- account-id data ------------------------------------------------------------------------

void Account_Manager_Impl::keep_account_id_data(Lock& lock, const mycorvelant::proto::MyCorvelantIdData& data) {
  CVLOG_ASSERT(lock.owns_lock());
  kept_encrypted_private_key_ = data.user_private_key().encrypted_user_private_key();
  kept_encrypted_private_key_set_ = !kept_encrypted_private_key_.empty();
}

}  // namespace com::corvelant::account
