// The item fallback: new account key and backup key on the service, a fresh sign-in and fresh
// account-id data, the service's items fetched and overridden, the presence token renewed. The
// handler (item_fallback_handler.h) runs the steps; every completion carries its run's id.
#include <boost/asio/post.hpp>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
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

constexpr int32_t result_failed = 10;
constexpr int32_t backup_key_made = 4;

void warn(const std::string& text) { writeLogEntry(text, LogLevel_WARNING, "", 0); }

}  // namespace

void Account_Manager_Impl::force_item_fallback_handling(Payload_Ptr payload) {
  Lock lock(mutex_);
  auto data = account_data();
  if (!data || !data->is_complete()) {
    post_management(result_failed, std::move(payload));
    return;
  }
  // A call while a run is under way is answered at once and changes nothing.
  if (fallback_->running()) {
    post_management(result_failed, std::move(payload));
    return;
  }
  if (push_) push_->stop();  // started again with the new token by the fallback's sign-in
  if (!fallback_->start(payload, make_fallback_steps())) post_management(result_failed, std::move(payload));
}

std::vector<Account_Manager_Impl::Fallback_Step> Account_Manager_Impl::make_fallback_steps() {
  // Last first: the handler takes the last element.
  return {
      [this](uint64_t run) { return reset_global_presence(run); },
      [this](uint64_t run) { return override_sync_items(run); },
      [this](uint64_t run) { return request_sync_item_data_fb(run); },
      [this](uint64_t run) { return request_rescue_new_mycvid(run); },
      [this](uint64_t run) { return fallback_login(run); },
      [this](uint64_t run) { return prepare_item_fallback(run); },
  };
}

// ---- step 1: new keys on the service ---------------------------------------------------------

Account_Error Account_Manager_Impl::prepare_item_fallback(uint64_t run) {
  Lock lock(mutex_);
  auto data = account_data();
  sync::encryption::Encryption fresh;
  std::string hash, item_key, uuid, email;
  const cvplatform::Wipe_At_Exit wipe_secrets{&hash, &item_key};
  if (!data || data->get_password(hash) != Account_Error::no_error ||
      data->get_encryption_password(item_key) != Account_Error::no_error ||
      data->get_uuid_string(uuid) != Account_Error::no_error || data->get_email(email) != Account_Error::no_error) {
    warn("fallback error: push key - invalid data");
    return Account_Error::invalid_data;
  }
  const std::string key = fresh.create_account_key(hash, item_key, uuid);
  if (key.empty() || fresh.check_encryption_version(key, hash, item_key, uuid) != 0) {
    warn("fallback error: encryption - invalid data");
    return Account_Error::invalid_data;
  }
  std::string text, copy;
  if (!fresh.create_backup_key(text, copy) || text.empty() || copy.empty()) {
    warn("fallback error: backup key - invalid data");
    return Account_Error::invalid_data;
  }
  auto request = std::make_shared<User_Request>();
  request->mutable_login()->set_email(email);
  request->mutable_login()->set_password(hash);
  request->set_key(key);
  request->set_backupkey(copy);
  request->set_force_key_overwrite(true);
  request->set_delete_mycvid_data(true);
  pending_backup_key_ = text;
  auto factory = make_factory<User_Request, User_Reply>(
      [run](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<User_Request>& request,
            const std::shared_ptr<User_Reply>& reply, const sync::UUID& captured, const Container_Ptr&) {
        self->on_prepare_item_fallback_reply(code, request, reply, captured, run);
      });
  return send_user_update(lock, std::move(request), factory, std::make_shared<Async_Data_Container>());
}

void Account_Manager_Impl::on_prepare_item_fallback_reply(uint32_t code, const std::shared_ptr<User_Request>& request,
                                                          const std::shared_ptr<User_Reply>& reply,
                                                          const sync::UUID& captured, uint64_t run) {
  Lock lock(mutex_);
  if (!is_current(lock, captured)) return;  // the logout that made it stale ended the run
  if (code != 0) {
    warn("prepare item fallback: connection error - " + std::to_string(code));
    fallback_->on_step_done(run, false);
    return;
  }
  if (!reply->success()) {
    warn("fallback error: update user failed");
    fallback_->on_step_done(run, false);
    return;
  }
  apply_sent_user_data(lock, *request);
  post_management_text(backup_key_made, std::exchange(pending_backup_key_, std::string()), nullptr);
  fallback_->on_step_done(run, true);
}

// ---- steps 2 and 3: a fresh sign-in and fresh account-id data -----------------------------------

Account_Manager_Impl::Factory<Account_Manager_Impl::Login_Request, Account_Manager_Impl::Login_Reply>
Account_Manager_Impl::fallback_login_factory(uint64_t run) {
  return make_factory<Login_Request, Login_Reply>(
      [run](Account_Manager_Impl* self, uint32_t code, const std::shared_ptr<Login_Request>&,
            const std::shared_ptr<Login_Reply>& reply, const sync::UUID& captured, const Container_Ptr&) {
        self->on_fallback_login_reply(code, reply, captured, run);
      });
}

Account_Error Account_Manager_Impl::fallback_login(uint64_t run) {
  Lock lock(mutex_);
  if (auto data = account_data()) data->clear_session();
  const Account_Error e = login(lock, fallback_login_factory(run), nullptr, /*retry=*/false);
  if (e != Account_Error::no_error) warn(std::string("fallback error: login - ") + account_error_to_string(e));
  return e;
}

void Account_Manager_Impl::on_fallback_login_reply(uint32_t code, const std::shared_ptr<Login_Reply>& reply,
                                                   const sync::UUID& captured, uint64_t run) {
  Lock lock(mutex_);
  if (!is_current(lock, captured)) {
    warn("fallback error login: invalid connection version");
    return;
  }
  if (code != 0) {
    warn("fallback login error: connection error - " + std::to_string(code));
    fallback_->on_step_result(run, Fallback_Error::critical);
    return;
  }
  if (reply->error() != mycorvelant::proto::ERROR_LOGIN_OK) {
    warn("fallback login error");
    fallback_->on_step_result(run, Fallback_Error::critical);
    return;
  }
  apply_fallback_login_session(lock, *reply);
  fallback_->on_step_result(run, Fallback_Error::no_error);
}

void Account_Manager_Impl::apply_fallback_login_session(Lock& lock, const Login_Reply& reply) {
  if (!apply_session_fields(lock, reply)) return;
  if (presence_) {
    update_presence_dependencies(lock);
    presence_->mark_ready();
  }
  std::string key;
  if (auto data = account_data(); !data || data->get_key(key) != Account_Error::no_error) key.clear();
  after_session_applied(lock, key.empty() && !reply.key().empty());
}

Account_Error Account_Manager_Impl::request_rescue_new_mycvid(uint64_t run) {
  std::string session;
  auto data = account_data();
  if (!data || data->get_session(session) != Account_Error::no_error || session.empty()) {
    warn("request_new_mycorvelant_id error no session");
    return Account_Error::invalid_data;
  }
  const bool sent = account_connector_->request_set_new_mycorvelant_id(
      encryption_, session, [this, run](Account_Connector_Result result, mycvid::MyCVID_Data&& record) {
        on_rescue_new_mycvid_result(run, result, std::move(record));
      });
  if (!sent) {
    // Nothing would ever answer: the run fails at once.
    warn("request_new_mycorvelant_id error: request mycvid failed");
    return Account_Error::invalid_data;
  }
  return Account_Error::no_error;
}

void Account_Manager_Impl::on_rescue_new_mycvid_result(uint64_t run, Account_Connector_Result result,
                                                       mycvid::MyCVID_Data&& record) {
  if (result == Account_Connector_Result::received) {
    record.creation_time = mycvid::reverse_bytes(record.creation_time);
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, sync::current_time_seconds()));
    if (mycvid::verify_mycvid_data(record, com::corvelant3::cv3cert::getRootKeyRecord(), *revocation_, now)) {
      if (auto data = account_data()) data->set_mycorvelantid_data_message(&record.data);
      if (presence_) presence_->set_account_id(record.account_id);
      Lock lock(mutex_);
      if (auto data = account_data()) data->clear_session();
      const Account_Error e = login(lock, fallback_login_factory(run), nullptr, /*retry=*/false);
      if (e != Account_Error::no_error) {
        warn(std::string("fallback error: login - ") + account_error_to_string(e));
        fallback_->on_step_result(run, Fallback_Error::critical);
      }
      return;
    }
  }
  warn("request_new_mycorvelant_id error: request mycvid failed");
  fallback_->on_step_result(run, Fallback_Error::critical);
}

// ---- steps 4 to 6: the service's items, their override, the presence token ----------------------

Account_Error Account_Manager_Impl::request_sync_item_data_fb(uint64_t run) {
  Lock lock(mutex_);
  // The callback only hands on; it carries the run so that a late one never drives another run.
  const bool sent = sync_client_->request_item_fallback(
      [handler = fallback_.get(), run](Fallback_Error e) { handler->on_step_result(run, e); });
  return sent ? Account_Error::no_error : Account_Error::invalid_data;
}

Account_Error Account_Manager_Impl::override_sync_items(uint64_t run) {
  Lock lock(mutex_);
  if (!sync_client_->run_item_fallback()) {
    warn("fallback error: override sync items");
    fallback_->on_step_done(run, false);
  }
  return Account_Error::no_error;
}

Account_Error Account_Manager_Impl::reset_global_presence(uint64_t run) {
  if (presence_) presence_->reset();
  fallback_->on_step_result(run, Fallback_Error::no_error);
  return Account_Error::no_error;
}

}  // namespace com::corvelant::account
