#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_manager.h"

#include <utility>

#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/presence_config.h"

namespace com::corvelant::global_presence {

namespace {

namespace connector = mycorvelant::proto::messengerconnector;

void log(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "", 0); }

constexpr uint32_t bit(Presence_State s) { return 1u << static_cast<uint32_t>(s); }

}  // namespace

// Lets an RPC completion reach the manager only while it exists; the destructor waits for a
// completion under way.
struct Global_Presence_Manager::Liveness {
  explicit Liveness(Global_Presence_Manager* manager) : self(manager) {}
  void end() {
    std::unique_lock lock(mutex);
    self = nullptr;
  }
  template <class F>
  static void with(const std::weak_ptr<Liveness>& weak, F&& step) {
    auto live = weak.lock();
    if (!live) return;
    std::shared_lock lock(live->mutex);
    if (live->self) step(*live->self);
  }
  std::shared_mutex mutex;
  Global_Presence_Manager* self;
};

Global_Presence_Manager::Global_Presence_Manager(Cryptlib& crypto, std::unique_ptr<Setup_Retry_Timer> timer,
                                                 Account_Setup_Policy policy)
    : crypto_(crypto),
      policy_(policy),
      timer_(timer ? std::move(timer) : make_steady_setup_retry_timer()),
      liveness_(std::make_shared<Liveness>(this)) {}

Global_Presence_Manager::~Global_Presence_Manager() {
  stop();
  // Waits for a wait's end under way; the timer (destroyed after) then has nothing left to run.
  liveness_->end();
}

uint32_t Global_Presence_Manager::setup_creations() const {
  std::lock_guard lock(mutex_);
  return setup_creations_;
}

void Global_Presence_Manager::end_setup_chain() {
  {
    std::lock_guard lock(mutex_);
    setup_creations_ = 0;
    creation_asked_ = false;
    ++setup_chain_;
  }
  timer_->cancel();
}

Global_Presence_Manager::Parts Global_Presence_Manager::parts() {
  std::lock_guard lock(mutex_);
  return parts_;
}

void Global_Presence_Manager::clear_fingerprint() {
  std::lock_guard lock(mutex_);
  fingerprint_.clear();
}

bool Global_Presence_Manager::move_state(uint32_t from_mask, Presence_State to) {
  uint32_t current = state_.load();
  while (current < 32 && (from_mask & (1u << current)) != 0) {
    if (state_.compare_exchange_weak(current, static_cast<uint32_t>(to))) return true;
  }
  return false;
}

void Global_Presence_Manager::init(Global_Presence_Service* service, Cloud* cloud, Account account,
                                   Sync_Client* sync) {
  auto fresh = std::make_shared<Global_Presence_Callbacks>();
  // Raw `this`: stop() clears the callbacks, waiting for one under way, before the manager goes.
  fresh->set_login_result([this](Global_Presence_Error result) { on_login_result(result); });
  fresh->set_logged_out([] {});
  fresh->set_account_reset_result(
      [this](Account_Reset_Error error, std::string token) { on_account_reset_result(error, std::move(token)); });
  std::shared_ptr<Global_Presence_Callbacks> old;
  {
    std::lock_guard lock(mutex_);
    parts_ = Parts{service, cloud, std::move(account), sync};
    old = std::exchange(callbacks_, fresh);
  }
  // The service may still hold the earlier set; it must not reach the manager twice.
  if (old) old->clear_all();
  if (service) service->set_callbacks(std::move(fresh));
}

void Global_Presence_Manager::stop() {
  std::shared_ptr<Global_Presence_Callbacks> callbacks;
  {
    std::lock_guard lock(mutex_);
    callbacks = std::exchange(callbacks_, nullptr);
    parts_ = Parts{};
  }
  end_setup_chain();
  if (callbacks) callbacks->clear_all();
}

void Global_Presence_Manager::set_dependencies(Cloud* cloud, Account account, Sync_Client* sync) {
  std::lock_guard lock(mutex_);
  parts_.cloud = cloud;
  parts_.account = std::move(account);
  parts_.sync = sync;
}

void Global_Presence_Manager::mark_ready() { (void)move_state(bit(Presence_State::idle), Presence_State::ready); }

void Global_Presence_Manager::login_if_idle() {
  if (move_state(bit(Presence_State::idle), Presence_State::logging_in)) try_login();
}

void Global_Presence_Manager::on_sync_in_sync() {
  const uint32_t from = bit(Presence_State::ready) | bit(Presence_State::token_requested) | bit(Presence_State::logged_in);
  if (move_state(from, Presence_State::logging_in)) try_login();
}

void Global_Presence_Manager::set_account_id(const std::string& account_id) {
  Parts p = parts();
  if (p.service) p.service->set_account_service_id(account_id);
}

void Global_Presence_Manager::logout() {
  Parts p = parts();
  end_setup_chain();
  if (!p.service) return;
  clear_fingerprint();
  p.service->logout();
}

void Global_Presence_Manager::set_idle() {
  end_setup_chain();
  state_.store(static_cast<uint32_t>(Presence_State::idle));
}

void Global_Presence_Manager::try_login() {
  Parts p = parts();
  if (!p.service || !p.account) return;
  const std::optional<std::string> token = p.sync ? read_presence_token(*p.sync) : std::nullopt;
  if (!token) {
    log("global presence - tried to login but no valid config");
    create_token();
    clear_fingerprint();
    return;
  }
  login_with_token(*token);
}

void Global_Presence_Manager::create_token() {
  Parts p = parts();
  if (!p.service || !p.sync) return;
  state_.store(static_cast<uint32_t>(Presence_State::token_requested));
  const std::string secret = p.service->create_secret();
  if (secret.empty()) {
    log("global presence - failed to create token");
    return;
  }
  bool login_now = false;
  if (!store_token(*p.sync, secret, login_now)) return;
  // A new or pending item reaches the account with the run the store started; the in-sync hook
  // of that run logs in.
  if (login_now) login_with_token(secret);
}

bool Global_Presence_Manager::store_token(Sync_Client& sync, const std::string& token, bool& login_now) {
  const Token_Store_Result stored = store_presence_token(sync, token);
  switch (stored.outcome) {
    case Token_Store_Result::Outcome::unserialised:
      log("global presence - failed to serialize config");
      return false;
    case Token_Store_Result::Outcome::refused:
      log(std::string("global presence - failed to store config: ") + sync::item_error_to_string(stored.error));
      return false;
    case Token_Store_Result::Outcome::stored:
      break;
  }
  login_now = stored.kind == Config_Kind::stored;
  return true;
}

void Global_Presence_Manager::login_with_token(const std::string& token) {
  Parts p = parts();
  if (!p.service || !p.account) return;
  std::string user_id, password;
  if (p.account->get_uuid_string(user_id) != account::Account_Error::no_error) {
    log("global presence - tried to login but no user_id present");
    return;
  }
  if (p.account->get_password(password) != account::Account_Error::no_error || password.empty()) {
    log("global presence - tried to login but no password present");
    return;
  }
  corvenative_crypto::Sha<256> sha(crypto_);
  sha.update(user_id);
  sha.update(token);
  const auto digest = sha.finish();
  const std::string fingerprint(reinterpret_cast<const char*>(digest.data()), digest.size());

  bool send = false, had_one = false;
  {
    // Kept before the login goes out: the service may answer on this thread, and a refusal that
    // clears the fingerprint must not be overwritten afterwards.
    std::lock_guard lock(mutex_);
    if (fingerprint != fingerprint_) {
      send = true;
      had_one = !fingerprint_.empty();
      fingerprint_ = fingerprint;
    }
  }
  if (send) {
    if (had_one) p.service->logout();
    p.service->login(user_id, password, token);
  }
  state_.store(static_cast<uint32_t>(Presence_State::logged_in));
}

void Global_Presence_Manager::reset() {
  Parts p = parts();
  if (!p.service) return;
  if (p.sync && read_presence_token(*p.sync)) {
    log("global presence - valid token present, abort reset subprocess and relogin");
    try_login();
    return;
  }
  p.service->reset_account();
}

void Global_Presence_Manager::on_account_reset_result(Account_Reset_Error error, std::string token) {
  if (error != Account_Reset_Error::success) {
    log("global prsence - account reset failed: " + std::to_string(static_cast<uint32_t>(error)));
    return;
  }
  // An empty token would stand for "no token" in the configuration; the one there stays.
  if (token.empty()) {
    log("global presence - account reset gave no token");
    return;
  }
  Parts p = parts();
  if (!p.sync) return;
  bool login_now = false;
  if (!store_token(*p.sync, token, login_now)) return;
  try_login();
}

void Global_Presence_Manager::on_login_result(Global_Presence_Error result) {
  switch (static_cast<uint32_t>(result)) {
    case 0:
      log("global presence - login successfull");
      end_setup_chain();
      break;
    case 1: next_setup_step(); break;
    case 2: log("global presence - invalid credentials"); break;
    case 3: log("global presence - login critical"); break;
    case 4:
      log("global presence - permission denied");
      clear_fingerprint();
      break;
    default: log("global presence - invalid login error"); break;
  }
}

void Global_Presence_Manager::next_setup_step() {
  uint32_t answered = 0;
  {
    std::lock_guard lock(mutex_);
    // Logins that joined one under way share its "no account": the creation it asked for covers
    // them, and the login after its answer decides again.
    if (creation_asked_) return;
    answered = setup_creations_;
  }
  if (answered == 0) {
    create_account();
    return;
  }
  ask_again_later(answered);
}

void Global_Presence_Manager::retry_failed_attempt() {
  uint32_t attempts = 0;
  {
    std::lock_guard lock(mutex_);
    attempts = ++setup_creations_;
  }
  ask_again_later(attempts);
}

void Global_Presence_Manager::ask_again_later(uint32_t attempts) {
  if (attempts >= policy_.most_creations) {
    log("global presence - no messenger account after " + std::to_string(attempts) + " attempts; stopped");
    setup_failed();
    return;
  }
  const std::chrono::milliseconds wait = account_setup_wait(policy_, attempts);
  log("global presence - no messenger account yet; asking again in " + std::to_string(wait.count()) + " ms");
  std::weak_ptr<Liveness> weak = liveness_;
  timer_->schedule(wait, [weak] { Liveness::with(weak, [](Global_Presence_Manager& self) { self.create_account(); }); });
}

void Global_Presence_Manager::setup_failed() {
  end_setup_chain();
  if (Parts p = parts(); p.service) p.service->account_setup_failed();
}

void Global_Presence_Manager::create_account() {
  Parts p = parts();
  if (!p.service || !p.account || !p.cloud) return;
  std::string session;
  if (p.account->get_session(session) != account::Account_Error::no_error || session.empty()) {
    // The session may still be on its way (a sign-in under way): asked for again after a wait.
    log("global presence - failed to get session");
    retry_failed_attempt();
    return;
  }
  uint64_t chain = 0;
  {
    std::lock_guard lock(mutex_);
    if (creation_asked_) return;
    creation_asked_ = true;
    chain = setup_chain_;
  }
  auto request = std::make_shared<connector::RequestCreateMessengerAccountRequest>();
  request->set_session(session);
  auto reply = std::make_shared<connector::RequestCreateMessengerAccountReply>();
  std::weak_ptr<Liveness> weak = liveness_;
  // The code and text of the call are not looked at: a failed call leaves the reply empty (0).
  p.cloud->request_create_messenger_account(request, reply, [weak, reply, chain](uint32_t, const std::string&) {
    Liveness::with(weak, [&](Global_Presence_Manager& self) { self.on_create_account_reply(chain, reply->return_code()); });
  });
}

void Global_Presence_Manager::on_create_account_reply(uint64_t chain, int return_code) {
  {
    std::lock_guard lock(mutex_);
    // A logout, a login that found the account or stop ended the chain this creation was for.
    if (chain != setup_chain_) return;
    creation_asked_ = false;
  }
  switch (return_code) {
    case connector::SUCCESS_ACCOUNT_CREATED: break;
    case connector::ERROR_ACCOUNT_ALREADY_EXISTS:
      log("global presence - tried to create account but already exists");
      break;
    case connector::ERROR_ACCOUNT_CREATION_FAILED:
      log("global presence - failed to create account");
      setup_failed();
      return;
    default:
      // Also a call that failed (its reply stays empty): the service may be back after a wait.
      log("global presence - invalid account creation error");
      retry_failed_attempt();
      return;
  }
  {
    std::lock_guard lock(mutex_);
    ++setup_creations_;
  }
  state_.store(static_cast<uint32_t>(Presence_State::logged_in));
  clear_fingerprint();
  try_login();
}

}  // namespace com::corvelant::global_presence
