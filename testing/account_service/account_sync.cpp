#include "account_service/account_sync.h"

#include <nlohmann/json.hpp>

#include "synchronization_common.pb.h"

namespace cvtest::account {

namespace pb = com::corvelant::mycorvelant::proto::synchronization;

void AccountSync::install(AccountServicePeer& peer) {
  peer.on("/synchronization", "requestServerItems",
          [this](const RpcCall& call) -> std::optional<std::string> { return serve(call.message, /*upload=*/false); });
  peer.on("/synchronization", "synchronizeItems",
          [this](const RpcCall& call) -> std::optional<std::string> { return serve(call.message, /*upload=*/true); });
}

std::unique_ptr<SyncService> AccountSync::make(const std::string& uuid) {
  auto service = std::make_unique<SyncService>(std::string());
  LoginService& login = login_;
  // A session of another account never passes, even where both have items.
  service->set_session_check([&login, uuid](const std::string& session) {
    const auto account = login.account_by_session(session);
    return account && account->uuid == uuid;
  });
  service->set_change_notifier([&login](const std::string& session) { login.notify_other_devices(session); });
  return service;
}

SyncService& AccountSync::of(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto& service = accounts_[uuid];
  if (!service) service = make(uuid);
  return *service;
}

std::string AccountSync::serve(const std::string& bytes, bool upload) {
  pb::Sync_Request_ItemClasses request;
  const bool parsed = request.ParseFromString(bytes);
  const auto account = parsed ? login_.account_by_session(request.session()) : std::nullopt;
  if (!account || account->uuid.empty()) {
    pb::Sync_Reply_ItemClasses reply;
    reply.set_status(parsed ? pb::ERROR_SESSION_EXPIRED : pb::ERROR_FE_UNKNOWN_DATA);
    return reply.SerializeAsString();
  }
  SyncService& service = of(account->uuid);
  return upload ? service.synchronize_items(bytes) : service.request_server_items(bytes);
}

std::string AccountSync::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json accounts = nlohmann::json::object();
  for (const auto& [uuid, service] : accounts_) accounts[uuid] = nlohmann::json::parse(service->snapshot());
  return nlohmann::json{{"format", "local synchronisation service 1"}, {"accounts", accounts}}.dump();
}

bool AccountSync::restore(const std::string& text) {
  std::map<std::string, std::unique_ptr<SyncService>> accounts;
  try {
    const nlohmann::json state = nlohmann::json::parse(text);
    if (state.at("format") != "local synchronisation service 1") return false;
    for (const auto& [uuid, kept] : state.at("accounts").items()) {
      auto service = make(uuid);
      if (!service->restore(kept.dump())) return false;
      accounts[uuid] = std::move(service);
    }
  } catch (const std::exception&) {
    return false;
  }
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
  return true;
}

}  // namespace cvtest::account
