#include "account_service/login_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_push.pb.h"
#include "mycorvelant_user.pb.h"
#include "snapshot/snapshot_text.h"

namespace cvtest::account {

namespace {

namespace pb = com::corvelant::mycorvelant::proto;

// 32 hexadecimal digits from the system's random source.
std::string random_text() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) text.push_back(kDigits[device() % 16]);
  return text;
}

uint64_t unix_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

chain_issuer::Issued_Chain issue_signer(chain_issuer::Chain_Issuer& issuer, int64_t valid_seconds) {
  const uint64_t now = unix_now();
  return issuer.issue({{0, "account id authority", now - 86400, now + 400 * 86400},
                       {0, "account id signer", now - 3600, now + valid_seconds}});
}

// A user certificate: its last block (type 6) signs the account's own avatar descriptions.
chain_issuer::Issued_Chain issue_user_certificate(chain_issuer::Chain_Issuer& issuer, const std::string& email) {
  const uint64_t now = unix_now();
  return issuer.issue({{0, "avatar authority", now - 86400, now + 400 * 86400},
                       {6, "avatar signer of " + email, now - 3600, now + 30 * 86400}});
}

template <class T>
std::string bytes_of(const T& message) {
  std::string out;
  message.SerializeToString(&out);
  return out;
}

// A random uuid in its 8-4-4-4-12 text form.
std::string new_uuid_text() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(digits[random() % 16]);
  }
  return out;
}

}  // namespace

LoginService::LoginService(chain_issuer::Chain_Issuer& issuer, int64_t signer_valid_seconds)
    : issuer_(issuer), signer_(issue_signer(issuer, signer_valid_seconds)) {}

void LoginService::install(AccountServicePeer& peer) {
  for (const char* path : {"/authentication", "/session"}) {
    peer.on(path, "login", [this](const RpcCall& c) { return login(c); });
    peer.on(path, "session", [this](const RpcCall& c) { return session(c); });
    peer.on(path, "deleteSession", [this](const RpcCall& c) { return delete_session(c); });
  }
  peer.on("/user", "addUser", [this](const RpcCall& c) { return add_user(c); });
  peer.on("/user", "updateUser", [this](const RpcCall& c) { return update_user(c); });
  peer.on("/user", "getBackupKey", [this](const RpcCall& c) { return get_backup_key(c); });
  peer.on("/user", "setNewUserPublicKey", [this](const RpcCall& c) { return set_new_user_public_key(c); });
}

void LoginService::seed(Seeded_Account account) {
  std::lock_guard lock(mutex_);
  accounts_[account.email] = std::move(account);
}

Seeded_Account LoginService::account(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(email);
  return it == accounts_.end() ? Seeded_Account{} : it->second;
}

void LoginService::set_switches(const Switches& switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

void LoginService::set_push_sender(std::function<bool(const std::string&, const std::string&)> sender) {
  std::lock_guard lock(mutex_);
  push_sender_ = std::move(sender);
}

void LoginService::reissue_signer(int64_t seconds) {
  std::lock_guard lock(mutex_);
  signer_ = issue_signer(issuer_, seconds);
}

void LoginService::set_push_token_registrar(std::function<void(const std::string&)> registrar) {
  std::lock_guard lock(mutex_);
  token_registrar_ = std::move(registrar);
}

bool LoginService::session_live(const std::string& session) const {
  std::lock_guard lock(mutex_);
  return device_sessions_.count(session) > 0;
}

std::optional<Seeded_Account> LoginService::account_by_session(const std::string& session) const {
  std::lock_guard lock(mutex_);
  const Seeded_Account* account = const_cast<LoginService*>(this)->find_by_session(session);
  if (!account) return std::nullopt;
  return *account;
}

void LoginService::notify_other_devices(const std::string& session) {
  std::function<bool(const std::string&, const std::string&)> sender;
  std::vector<std::string> tokens;
  {
    std::lock_guard lock(mutex_);
    auto from = device_sessions_.find(session);
    if (from == device_sessions_.end() || !push_sender_) return;
    for (const auto& [other, device] : device_sessions_)
      if (other != session && device.email == from->second.email) tokens.push_back(device.push_token);
    sender = push_sender_;
  }
  pb::push::SimpleNotification simple;
  simple.set_type(pb::push::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED);
  pb::push::PushNotification notification;
  notification.mutable_payload()->PackFrom(simple);
  for (const auto& token : tokens) (void)sender(token, bytes_of(notification));
}

bool LoginService::set_own_avatar(const std::string& session,
                                  const std::vector<std::pair<int, std::string>>& images) {
  std::function<bool(const std::string&, const std::string&)> sender;
  std::vector<std::string> tokens;
  {
    std::lock_guard lock(mutex_);
    Seeded_Account* account = find_by_session(session);
    if (!account) return false;
    auto chain = user_chains_.find(account->email);
    pb::MyCorvelantIdData id_data;
    if (chain == user_chains_.end() || !id_data.ParseFromString(account->id_data) ||
        id_data.my_corvelant_id().empty())
      return false;
    // Signed over the serialized images, the account id and the time (8 bytes, big-endian).
    pb::AvatarData avatar;
    for (const auto& [state, address] : images) {
      auto* image = avatar.mutable_info()->add_map();
      image->set_state(static_cast<pb::AvatarState>(state));
      image->set_name(address);
    }
    const uint64_t now = unix_now();
    avatar.set_timestamp(now);
    std::string message = avatar.info().SerializeAsString() + id_data.my_corvelant_id();
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>(now >> shift));
    uint8_t signature[64];
    ed25519_sign_with_key(signature, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                          chain->second.signer_public.data(), chain->second.signer_private.data());
    avatar.set_sign(std::string(reinterpret_cast<const char*>(signature), sizeof signature));
    account->avatar = bytes_of(avatar);
    if (!push_sender_) return true;
    sender = push_sender_;
    for (const auto& [other, device] : device_sessions_)
      if (device.email == account->email) tokens.push_back(device.push_token);
    if (tokens.empty()) tokens.push_back(account->push_token);
  }
  // The account's devices log in again and so learn the new description.
  pb::push::SimpleNotification simple;
  simple.set_type(pb::push::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED);
  simple.set_relogin_neccessary(true);
  pb::push::PushNotification notification;
  notification.mutable_payload()->PackFrom(simple);
  for (const auto& token : tokens) (void)sender(token, bytes_of(notification));
  return true;
}

int LoginService::calls(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

bool LoginService::expire_session(const std::string& email) {
  std::function<bool(const std::string&, const std::string&)> sender;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(email);
    if (it == accounts_.end() || !push_sender_) return false;
    it->second.session.clear();
    token = it->second.push_token;
    sender = push_sender_;
  }
  pb::push::SimpleNotification simple;
  simple.set_type(pb::push::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
  simple.set_relogin_neccessary(true);
  pb::push::PushNotification notification;
  notification.mutable_payload()->PackFrom(simple);
  return sender(token, bytes_of(notification));
}

std::string LoginService::issue_id_data(const std::string& public_key, const std::string& encrypted_private_key,
                                        uint64_t creation_time, const std::string& account_id) {
  std::lock_guard lock(mutex_);
  return issue_id_data_locked(public_key, encrypted_private_key, creation_time, account_id);
}

std::string LoginService::issue_id_data_locked(const std::string& public_key,
                                               const std::string& encrypted_private_key, uint64_t creation_time,
                                               const std::string& account_id) {
  std::string message = public_key;
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>(creation_time >> shift));
  message += account_id;
  uint8_t signature[64];
  ed25519_sign_with_key(signature, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                        signer_.signer_public.data(), signer_.signer_private.data());
  pb::MyCorvelantIdData data;
  data.set_user_public_key(public_key);
  data.mutable_user_private_key()->set_encrypted_user_private_key(encrypted_private_key);
  data.set_account_creation_time(creation_time);
  data.set_my_corvelant_id(account_id);
  std::string field(reinterpret_cast<const char*>(signature), sizeof signature);
  field.append(signer_.bytes.begin(), signer_.bytes.end());
  data.set_public_signature(field);
  return bytes_of(data);
}

Seeded_Account* LoginService::find_by_session(const std::string& session) {
  if (session.empty()) return nullptr;
  if (auto it = device_sessions_.find(session); it != device_sessions_.end()) {
    auto account = accounts_.find(it->second.email);
    return account == accounts_.end() ? nullptr : &account->second;
  }
  for (auto& [email, account] : accounts_)
    if (account.session == session) return &account;
  return nullptr;
}

std::optional<std::string> LoginService::login(const RpcCall& call) {
  const auto request = call.decoded<pb::LoginData>();
  std::lock_guard lock(mutex_);
  ++calls_["login"];
  pb::LoginSession reply;
  auto it = accounts_.find(request.email());
  if (it == accounts_.end() || it->second.login_hash != request.password()) {
    reply.set_error(pb::ERROR_LOGIN_FAILED);
    return bytes_of(reply);
  }
  Seeded_Account& account = it->second;
  account.session = "session-" + (switches_.durable ? random_text() : std::to_string(next_session_++));
  std::string push_token = account.push_token;
  std::function<void(const std::string&)> registrar;
  if (switches_.device_sessions) {
    push_token += "-" + (switches_.durable ? random_text() : account.session);
    device_sessions_[account.session] = {account.email, push_token};
    registrar = token_registrar_;
  }
  reply.set_error(static_cast<pb::ErrorCommon>(switches_.login_error.value_or(pb::ERROR_LOGIN_OK)));
  reply.set_uuid(switches_.bad_uuid ? "not-a-uuid" : account.uuid);
  reply.set_session(account.session);
  reply.set_username(account.user_name);
  reply.set_key(switches_.key.value_or(account.key));
  reply.set_push_token(switches_.empty_push_token ? std::string() : push_token);
  // Under the lock: the registrar (a push peer's add_token) never calls back.
  if (registrar) registrar(push_token);
  for (int id = 0; id < 7; ++id) {
    if (switches_.limits == Limits::missing_one && id == 6) continue;
    auto* limit = reply.add_limits();
    limit->set_limitid(switches_.limits == Limits::unknown_id && id == 6 ? 9 : id);
    limit->set_value(100 + id);
  }
  const std::string id_data = switches_.id_data.value_or(account.id_data);
  switches_.id_data.reset();
  if (!id_data.empty()) reply.mutable_mycv_id_data()->ParseFromString(id_data);
  if (!account.user_certificate.empty()) reply.mutable_mycvid_user_cert()->set_cert(account.user_certificate);
  if (!account.avatar.empty()) reply.mutable_user_avatar()->ParseFromString(account.avatar);
  for (const auto& p : account.permissions) reply.mutable_permission()->add_permission(p);
  return bytes_of(reply);
}

std::optional<std::string> LoginService::session(const RpcCall& call) {
  const auto request = call.decoded<pb::Session>();
  std::lock_guard lock(mutex_);
  ++calls_["session"];
  pb::LoginStatus reply;
  Seeded_Account* account = find_by_session(request.session());
  if (switches_.session_error) {
    reply.set_error(static_cast<pb::ErrorCommon>(*switches_.session_error));
  } else if (!account) {
    reply.set_error(pb::ERROR_SESSION_EXPIRED);
  } else {
    reply.set_error(pb::ERROR_SESSION_OK);
    reply.set_uuid(switches_.session_other_uuid ? "00000000-0000-0000-0000-000000000001" : account->uuid);
  }
  return bytes_of(reply);
}

std::optional<std::string> LoginService::delete_session(const RpcCall& call) {
  const auto request = call.decoded<pb::Session>();
  std::lock_guard lock(mutex_);
  ++calls_["deleteSession"];
  if (Seeded_Account* account = find_by_session(request.session());
      account && account->session == request.session())
    account->session.clear();
  device_sessions_.erase(request.session());
  pb::LoginStatus reply;
  reply.set_error(pb::ERROR_SESSION_DELETED_OK);
  return bytes_of(reply);
}

std::optional<std::string> LoginService::add_user(const RpcCall& call) {
  const auto request = call.decoded<pb::user::UserData>();
  std::lock_guard lock(mutex_);
  ++calls_["addUser"];
  pb::user::ReturnCode reply;
  if (switches_.add_error) {
    if (*switches_.add_error) reply.set_error_code(static_cast<pb::user::ErrorReturnCode>(*switches_.add_error));
    return bytes_of(reply);
  }
  const std::string& email = request.login().email();
  if (email.empty() || request.login().password().empty() || request.username().empty()) {
    reply.set_error_code(pb::user::ERROR_MISSING_REQUIRED_FIELD);
    return bytes_of(reply);
  }
  if (accounts_.count(email)) {
    reply.set_error_code(pb::user::ERROR_EMAIL_ALREADY_TAKEN);
    return bytes_of(reply);
  }
  if (switches_.durable && user_name_taken(request.username(), email)) {
    reply.set_error_code(pb::user::ERROR_USERNAME_ALREADY_TAKEN);
    return bytes_of(reply);
  }
  Seeded_Account account;
  account.email = email;
  account.login_hash = request.login().password();
  account.user_name = request.username();
  account.uuid = new_uuid_text();
  account.push_token = switches_.durable ? "push-token-" + random_text() : "push-token-of-" + email;
  account.permissions = {"perm.a"};
  const auto& chain = user_chains_[email] = issue_user_certificate(issuer_, email);
  account.user_certificate.assign(chain.bytes.begin(), chain.bytes.end());
  accounts_[email] = std::move(account);
  reply.set_success(true);
  return bytes_of(reply);
}

std::optional<std::string> LoginService::update_user(const RpcCall& call) {
  const auto request = call.decoded<pb::user::UserData>();
  std::lock_guard lock(mutex_);
  ++calls_["updateUser"];
  pb::user::ReturnCode reply;
  auto it = accounts_.find(request.login_old().email());
  if (it == accounts_.end() || it->second.login_hash != request.login_old().password()) {
    reply.set_error_code(pb::user::ERROR_NOT_ALLOWED);
    return bytes_of(reply);
  }
  if (switches_.update_without_code) return bytes_of(reply);
  if (switches_.update_error) {
    reply.set_error_code(static_cast<pb::user::ErrorReturnCode>(switches_.update_error));
    return bytes_of(reply);
  }
  if (switches_.durable && !request.username().empty() && user_name_taken(request.username(), it->first)) {
    reply.set_error_code(pb::user::ERROR_USERNAME_ALREADY_TAKEN);
    return bytes_of(reply);
  }
  Seeded_Account& account = it->second;
  if (!request.key().empty()) account.key = request.key();
  if (!request.backupkey().empty()) account.backup_copy = request.backupkey();
  if (!request.login().password().empty()) account.login_hash = request.login().password();
  if (!request.username().empty()) account.user_name = request.username();
  if (request.delete_mycvid_data()) account.id_data.clear();
  reply.set_success(true);
  return bytes_of(reply);
}

std::optional<std::string> LoginService::get_backup_key(const RpcCall& call) {
  const auto request = call.decoded<pb::user::UserLogin>();
  std::lock_guard lock(mutex_);
  ++calls_["getBackupKey"];
  pb::user::BackupKeyData reply;
  auto it = accounts_.find(request.email());
  if (it != accounts_.end() && it->second.login_hash == request.password()) {
    reply.mutable_returncode()->set_success(true);
    reply.set_backupkey(it->second.backup_copy);
  }
  return bytes_of(reply);
}

std::optional<std::string> LoginService::set_new_user_public_key(const RpcCall& call) {
  const auto request = call.decoded<pb::user::NewUserPublicKeyData>();
  std::lock_guard lock(mutex_);
  ++calls_["setNewUserPublicKey"];
  pb::user::NewUserPublicKeyDataResponse reply;
  Seeded_Account* account = find_by_session(request.session().session());
  const std::string& key = request.user_public_key();
  const bool proof_ok = key.size() == 32 && request.proof().size() == 64 &&
                        ed25519_verify_with_key(reinterpret_cast<const uint8_t*>(request.proof().data()),
                                                reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                                reinterpret_cast<const uint8_t*>(key.data())) == 0;
  if (!account) {
    reply.set_error(pb::user::ERROR_SESSION_EXPIRED);
  } else if (!proof_ok) {
    reply.set_error(pb::user::ERROR_NOT_ALLOWED);
  } else if (switches_.new_id_error) {
    reply.set_error(static_cast<pb::user::ErrorReturnCode>(switches_.new_id_error));
  } else {
    const uint64_t created = unix_now();
    std::string id(1, '\x01');
    id += account->uuid.substr(0, 32);
    id.resize(33, '0');
    if (switches_.new_id_short) id.resize(32);
    const std::string data = issue_id_data_locked(key, request.encrypted_user_private_key(), created, id);
    pb::MyCorvelantIdData parsed;
    parsed.ParseFromString(data);
    reply.set_account_creation_time(created);
    reply.set_mycv_id(id);
    reply.set_public_signature(parsed.public_signature());
    if (!switches_.new_id_short) account->id_data = data;
  }
  return bytes_of(reply);
}

bool LoginService::user_name_taken(const std::string& user_name, const std::string& except_email) const {
  for (const auto& [email, account] : accounts_)
    if (email != except_email && account.user_name == user_name) return true;
  return false;
}

std::string LoginService::snapshot() const {
  using cvtest::snapshot::to_base64;
  std::lock_guard lock(mutex_);
  nlohmann::json accounts = nlohmann::json::array();
  for (const auto& [email, a] : accounts_)
    accounts.push_back({{"email", a.email},
                        {"login_hash", to_base64(a.login_hash)},
                        {"uuid", a.uuid},
                        {"user_name", a.user_name},
                        {"push_token", a.push_token},
                        {"key", to_base64(a.key)},
                        {"backup_copy", to_base64(a.backup_copy)},
                        {"permissions", a.permissions},
                        {"id_data", to_base64(a.id_data)},
                        {"user_certificate", to_base64(a.user_certificate)},
                        {"session", a.session},
                        {"avatar", to_base64(a.avatar)}});
  nlohmann::json sessions = nlohmann::json::object();
  for (const auto& [session, device] : device_sessions_) sessions[session] = {device.email, device.push_token};
  return nlohmann::json{{"format", "local account service 1"}, {"accounts", accounts}, {"device_sessions", sessions},
                        {"next_session", next_session_}}
      .dump();
}

bool LoginService::restore(const std::string& text) {
  std::map<std::string, Seeded_Account> accounts;
  std::map<std::string, Device_Session> sessions;
  int next_session = 1;
  try {
    const nlohmann::json state = nlohmann::json::parse(text);
    if (state.at("format") != "local account service 1") return false;
    auto bytes = [](const nlohmann::json& value) {
      auto decoded = cvtest::snapshot::from_base64(value.get<std::string>());
      if (!decoded) throw std::runtime_error("kept bytes do not read");
      return *decoded;
    };
    for (const auto& row : state.at("accounts")) {
      Seeded_Account a;
      a.email = row.at("email").get<std::string>();
      a.login_hash = bytes(row.at("login_hash"));
      a.uuid = row.at("uuid").get<std::string>();
      a.user_name = row.at("user_name").get<std::string>();
      a.push_token = row.at("push_token").get<std::string>();
      a.key = bytes(row.at("key"));
      a.backup_copy = bytes(row.at("backup_copy"));
      a.permissions = row.at("permissions").get<std::vector<std::string>>();
      a.id_data = bytes(row.at("id_data"));
      a.user_certificate = bytes(row.at("user_certificate"));
      a.session = row.at("session").get<std::string>();
      a.avatar = bytes(row.at("avatar"));
      if (a.email.empty() || accounts.count(a.email)) return false;
      accounts[a.email] = std::move(a);
    }
    for (const auto& [session, row] : state.at("device_sessions").items()) {
      const std::string email = row.at(0).get<std::string>();
      if (!accounts.count(email)) return false;
      sessions[session] = {email, row.at(1).get<std::string>()};
    }
    next_session = state.at("next_session").get<int>();
  } catch (const std::exception&) {
    return false;
  }
  std::function<void(const std::string&)> registrar;
  std::vector<std::string> tokens;
  {
    std::lock_guard lock(mutex_);
    accounts_ = std::move(accounts);
    device_sessions_ = std::move(sessions);
    next_session_ = next_session;
    registrar = token_registrar_;
    for (const auto& [session, device] : device_sessions_) tokens.push_back(device.push_token);
  }
  // Each device's push stream opens again under the token it was given.
  if (registrar)
    for (const std::string& token : tokens) registrar(token);
  return true;
}

}  // namespace cvtest::account
