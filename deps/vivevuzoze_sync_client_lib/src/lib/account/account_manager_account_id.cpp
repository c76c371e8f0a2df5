// Account-id data: the check of what the service sends, its renewal, and what the manager hands
// out.
#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "account_data/account_data.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

namespace com::corvelant::account {

namespace {

// Data is renewed when its signing certificate expires within this time.
constexpr uint64_t renewal_margin_seconds = 777600;
// The step of the back-off after an unanswered request: 5 s, 10 s, ... up to 75 s.
constexpr int64_t account_id_retry_step_seconds = 5;

void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "", 0); }

uint64_t now_seconds() { return static_cast<uint64_t>(sync::current_time_seconds()); }

// A copy of the stored data in the service's byte order.
mycorvelant::proto::MyCorvelantIdData stored_in_service_order(Account_Data& data) {
  mycorvelant::proto::MyCorvelantIdData copy;
  data.get_mycorvelantid_data(copy);
  copy.set_account_creation_time(mycvid::reverse_bytes(copy.account_creation_time()));
  return copy;
}

}  // namespace

bool Account_Manager_Impl::check_and_store_account_id_data(Lock& lock,
                                                           const mycorvelant::proto::MyCorvelantIdData& data) {
  CVLOG_ASSERT(lock.owns_lock());
  auto store = account_data();
  if (!store) return false;
  mycvid::MyCVID_Data record;
  const mycvid::Parse_Result parsed = mycvid::parse_mycvid_data(data, record, encryption_);
  if (parsed.valid &&
      mycvid::verify_mycvid_data(record, com::corvelant3::cv3cert::getRootKeyRecord(), *revocation_, now_seconds())) {
    if (mycvid::mycvid_valid_until(record, now_seconds() + renewal_margin_seconds)) {
      mycorvelant::proto::MyCorvelantIdData stored = data;
      stored.set_account_creation_time(mycvid::reverse_bytes(data.account_creation_time()));
      store->set_mycorvelantid_data_message(&stored);
      store->set_mycorvelantid_data(encryption_);
      if (presence_) presence_->set_account_id(data.my_corvelant_id());
      return true;
    }
    log_info("current mycvid data expires within 10 days - request new");
    (void)do_request_new_mycvid();
    return false;
  }
  if (parsed.may_request) {
    log_info("current mycvid data is invalid - request new");
    (void)do_request_new_mycvid();
    return false;
  }
  log_info("current mycvid data is invalid - blocked to request new");
  return false;
}

void Account_Manager_Impl::confirm_stored_account_id_data(Lock& lock) {
  if (auto store = account_data()) (void)check_and_store_account_id_data(lock, stored_in_service_order(*store));
}

bool Account_Manager_Impl::request_account_id(Lock&) { return do_request_new_mycvid(); }

bool Account_Manager_Impl::request_new_account_id() { return do_request_new_mycvid(); }

void Account_Manager_Impl::check_account_id_data() {
  Lock lock(mutex_);
  if (status_.load() != Account_Status::connected) return;
  confirm_stored_account_id_data(lock);
}

bool Account_Manager_Impl::do_request_new_mycvid() {
  if (flags_->account_id.exchange(true)) return false;
  log_info("requested new mycvid data");
  std::string session;
  auto store = account_data();
  if (!store || store->get_session(session) != Account_Error::no_error || session.empty()) {
    flags_->account_id.store(false);
    return false;
  }
  const bool sent = account_connector_->request_set_new_mycorvelant_id(
      encryption_, session, [this, flags = flags_](Account_Connector_Result result, mycvid::MyCVID_Data&& record) {
        flags->account_id.store(false);
        on_account_id_renewal(result, std::move(record));
      });
  if (!sent) flags_->account_id.store(false);
  return sent;
}

void Account_Manager_Impl::on_account_id_renewal(Account_Connector_Result result, mycvid::MyCVID_Data&& record) {
  switch (result) {
    case Account_Connector_Result::received: {
      const uint64_t stored_time = record.creation_time;
      record.creation_time = mycvid::reverse_bytes(stored_time);
      if (!mycvid::verify_mycvid_data(record, com::corvelant3::cv3cert::getRootKeyRecord(), *revocation_,
                                      now_seconds())) {
        log_info("received mycvid data is invalid - all mycvid data deleted");
        return;
      }
      Lock lock(mutex_);
      account_id_backoff_ = 0;
      auto store = account_data();
      if (!store) return;
      store->set_mycorvelantid_data_message(&record.data);
      if (presence_) presence_->set_account_id(record.account_id);
      store->clear_session();
      (void)login(lock, login_factory_, nullptr, /*retry=*/false);
      return;
    }
    case Account_Connector_Result::no_answer:
      log_info("set_new_mycorvelant_id returned connection error");
      // Without the data the messenger cannot sign in; nothing else would ask again before the
      // next sign-in.
      schedule_account_id_retry();
      return;
    case Account_Connector_Result::refused:
      log_info("set_new_mycorvelant_id returned internal error");
      return;
    case Account_Connector_Result::not_allowed: {
      log_info("do a login to get the mycvid on server side");
      Lock lock(mutex_);
      if (auto store = account_data()) store->clear_session();
      (void)login(lock, login_factory_, nullptr, /*retry=*/false);
      return;
    }
  }
  log_info("set_new_mycorvelant_id returned unkown error");
}

void Account_Manager_Impl::schedule_account_id_retry() {
  Lock lock(mutex_);
  // A shut-down manager asks nothing again: a retry armed while the worker drains would keep it
  // from ever finishing.
  if (shut_down_.load() || status_.load() != Account_Status::connected) return;
  account_id_timer_->schedule_in(next_relogin_wait(account_id_backoff_, account_id_retry_step_seconds));
}

void Account_Manager_Impl::on_account_id_timer() {
  {
    Lock lock(mutex_);
    // A logout or a new sign-in since: that one asks for its own data.
    if (shut_down_.load() || status_.load() != Account_Status::connected) return;
  }
  log_info("requesting the mycvid data again");
  (void)do_request_new_mycvid();
}

Account_Error Account_Manager_Impl::get_account_id_data(interfaces::IString& out) {
  auto store = account_data();
  if (!store || store->get_mycorvelant_id().empty()) return Account_Error::not_initialized;
  mycvid::MyCVID_Data record;
  const auto parsed = mycvid::parse_mycvid_data(stored_in_service_order(*store), record, encryption_);
  if (!parsed.valid ||
      !mycvid::verify_mycvid_data(record, com::corvelant3::cv3cert::getRootKeyRecord(), *revocation_, now_seconds()))
    return Account_Error::invalid_data;
  return store->get_mycorvelantid_data_base64(out);
}

std::string Account_Manager_Impl::get_account_id() {
  auto data = account_data();
  return data ? data->get_mycorvelant_id() : std::string();
}

Account_Error Account_Manager_Impl::get_account_id_user_certificate(std::string& out) {
  auto data = account_data();
  if (!data) return Account_Error::not_initialized;
  return data->get_mycorvelantid_user_certificate(out);
}

}  // namespace com::corvelant::account
