/*
 * Gives the models one way to refuse a call: a failed ownership check in owns() ends in refuse(),
 * which records the outcome and builds the status.
 */
#include "messenger_peer/model_host.h"

namespace messenger_peer {

grpc::Status refuse(Model_Call& call, grpc::StatusCode code, const std::string& text) {
    call.outcome = "refused";
    return {code, text};
}

bool owns(Model_Call& call, Model_Host& host, const std::string& identity, grpc::Status& refusal) {
    // An empty identity is refused without asking the host.
    if (!identity.empty() && host.owner_of(identity) == call.user) return true;
    refusal = refuse(call, grpc::StatusCode::PERMISSION_DENIED, "identity not held by the caller");
    return false;
}

}  // namespace messenger_peer
