/*
 * Answers each messenger account request from a stored session and return code or through a
 * creator callback, with one mutex guarding the settings and the record of sessions.
 */
#include "account_service/messenger_service.h"

#include "mycorvelant_messenger_connector_client.pb.h"

namespace cvtest::account {

namespace connector = com::corvelant::mycorvelant::proto::messengerconnector;

void MessengerService::install(AccountServicePeer& peer) {
  peer.on("/messenger", "requestCreateMessengerAccount", [this](const RpcCall& call) -> std::optional<std::string> {
    connector::RequestCreateMessengerAccountRequest request;
    if (!request.ParseFromString(call.message)) return std::nullopt;
    connector::RequestCreateMessengerAccountReply reply;
    // Copied out under the lock and called once it is released, so a slow creator holds up no
    // other call and may itself use this service, whose mutex is not recursive.
    std::function<int(const std::string&)> creator;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the outcome is decided, so refused sessions are listed too; a request that
      // does not parse leaves no entry.
      sessions_.push_back(request.session());
      creator = creator_;
      if (!creator)
        reply.set_return_code(request.session() == session_
                                  ? static_cast<connector::MessengerConnectorReturnCodesClient>(return_code_)
                                  : connector::ERROR_ACCOUNT_CREATION_FAILED);
    }
    if (creator) reply.set_return_code(static_cast<connector::MessengerConnectorReturnCodesClient>(creator(request.session())));
    return reply.SerializeAsString();
  });
}

void MessengerService::set_return_code(int code) {
  std::lock_guard lock(mutex_);
  return_code_ = code;
}

void MessengerService::set_creator(std::function<int(const std::string& session)> creator) {
  std::lock_guard lock(mutex_);
  creator_ = std::move(creator);
}

std::vector<std::string> MessengerService::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace cvtest::account
