// What the back end's models (contacts, chats, presences, file slots) need from the peer that
// owns them: who owns an identity, the clock of rising timestamps and the notice sender. Every
// model function runs under the peer's state lock, so neither the models nor this interface
// lock anything of their own except where a model says so.
#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messenger_peer/messenger_peer.h"

namespace com::corvelant::messenger::api {
class NotifyPriority;
class MessageContent;
}

namespace messenger_peer {

class Model_Host {
public:
    virtual ~Model_Host() = default;
    // The user name of the account holding `identity`, "" when none does.
    virtual std::string owner_of(const std::string& identity) const = 0;
    virtual std::vector<std::string> identities_of(const std::string& username) const = 0;
    virtual std::string alias_of(const std::string& identity) const = 0;
    // The identity carrying `alias`, "" when none does.
    virtual std::string identity_by_alias(const std::string& alias) const = 0;
    virtual std::string datacenter_of(const std::string& username) const = 0;
    // Sends `notice` to every push token of the account, with the call's duplicate and reorder
    // switches applied.
    virtual void notify(const std::string& username, const com::corvelant::messenger::api::NotifyPriority& notice,
                        const Fault& fault) = 0;
    // Milliseconds since the epoch, strictly rising from call to call.
    virtual int64_t next_timestamp() = 0;
    // The identity that sent the message id (the sendMessage caller's own envelope sender), ""
    // when unknown.
    virtual std::string author_of(const std::string& message_id) const = 0;
    // The system identity's name, "" while no sealer is set (then nothing is sent as it).
    virtual std::string system_identity() const = 0;
    // Seals `content` (its envelope names the recipient) as the system identity for a recipient
    // holding `recipient_keys` (serialized PublicKey messages), files it in the recipient's inbox
    // under a new message id and sends its account MESSAGE. Nothing when it cannot be sealed.
    virtual void send_system_message(com::corvelant::messenger::api::MessageContent content,
                                     const std::vector<std::string>& recipient_keys, const Fault& fault) = 0;
};

// One authenticated call handed to a model.
struct Model_Call {
    const std::string& user;  // the account the bearer token names
    const std::string& body;  // the serialized request
    const Fault& fault;
    std::string& reply;       // the serialized reply when the status is OK
    const char*& outcome;     // the recorded outcome, "ok" unless the model refuses
};

// The status a model refuses with, recording the outcome "refused".
grpc::Status refuse(Model_Call& call, grpc::StatusCode code, const std::string& text);
// Whether the calling account holds `identity`; refuses with PERMISSION_DENIED otherwise.
bool owns(Model_Call& call, Model_Host& host, const std::string& identity, grpc::Status& refusal);

}  // namespace messenger_peer
