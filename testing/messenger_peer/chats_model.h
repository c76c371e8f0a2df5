// The back end's chats: each chat with its owner, members (with permission group, join date,
// public keys), pending invitations and member history, and the permission group definitions
// with their version stamps. It enforces the owner and group rules the client checks locally,
// so a client that skips its checks is refused here. Commands carrying a reference id are
// idempotent by it (a resent request answers as the first did, nothing applied twice) and a
// refused one also sends its account a NOTIFICATION_ERROR notice quoting the id.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chats.pb.h"
#include "messenger_peer/model_host.h"

namespace messenger_peer {

class Chats_Model {
public:
    explicit Chats_Model(Model_Host& host);

    std::optional<grpc::Status> apply(const std::string& method, Model_Call& call);
    // A new version of the global definitions (same groups).
    void set_global_stamp(int64_t stamp) { global_stamp_ = stamp; }

    // The chats, their members, invitations and history, and the settled reference ids as JSON,
    // and back (throws when the value is not such a set; the global definitions stay).
    nlohmann::json save() const;
    void load(const nlohmann::json& kept);

private:
    struct Chat_State {
        com::corvelant::messenger::api::chats::Chat chat;
        std::vector<com::corvelant::messenger::api::chats::ChatContact> members;
        std::vector<com::corvelant::messenger::api::chats::ChatInvite> invites;
        std::vector<com::corvelant::messenger::api::chats::ChatContactsHistoryAction> history;
        int64_t permission_stamp = 0;
    };
    using Group = com::corvelant::messenger::api::PermissionGroup;
    using Action = com::corvelant::messenger::api::chats::ChatContactsHistoryActionType;

    // Commands.
    grpc::Status create(Model_Call& call);
    grpc::Status invite(Model_Call& call);
    grpc::Status cancel_invite(Model_Call& call);
    grpc::Status answer_invite(Model_Call& call, bool accept);
    grpc::Status remove_member(Model_Call& call);
    grpc::Status leave(Model_Call& call);
    grpc::Status change_owner(Model_Call& call);
    grpc::Status set_permission_group(Model_Call& call);
    grpc::Status set_chat_setting(const std::string& method, Model_Call& call);
    grpc::Status set_meta_data(Model_Call& call);
    grpc::Status delete_messages(const std::string& method, Model_Call& call);
    // Reads.
    grpc::Status get(const std::string& method, Model_Call& call);
    grpc::Status permission_definitions(Model_Call& call);

    // A resent reference id: the first answer again.
    std::optional<grpc::Status> replay(Model_Call& call, const std::string& ref_id);
    // Records the answer of a reference id; a refusal also goes out as a notice.
    grpc::Status settle(Model_Call& call, const std::string& ref_id, grpc::Status status);

    Chat_State* find(const com::corvelant::messenger::api::ChatId& id);
    static com::corvelant::messenger::api::chats::ChatContact* member(Chat_State& chat, const std::string& identity);
    static int group_of(Chat_State& chat, const std::string& identity);
    const Group* group(int id) const;
    bool may(Chat_State& chat, const std::string& identity, bool (Group::*flag)() const);
    bool may_kick(Chat_State& chat, const std::string& identity, const std::string& target);
    bool may_set_group(Chat_State& chat, const std::string& identity, const std::string& target, int group_id);
    void add_history(Chat_State& chat, Action type, const com::corvelant::messenger::api::IdentityId& contact,
                     const com::corvelant::messenger::api::IdentityId& actor, int group_id = -1);
    void add_member(Chat_State& chat, const com::corvelant::messenger::api::IdentityId& id,
                    const google::protobuf::RepeatedPtrField<com::corvelant::messenger::api::PublicKey>& keys,
                    int group_id);
    com::corvelant::messenger::api::IdentityId id_of(const std::string& identity) const;
    // The accounts of the chat's members (and, when asked, of its invitees).
    std::set<std::string> accounts_of(const Chat_State& chat, bool invitees = false) const;
    void notify(const std::set<std::string>& accounts, int type, const Fault& fault);
    // The caller's identities named by the request, or all of them when it names none.
    bool wanted_identities(Model_Call& call, const google::protobuf::RepeatedPtrField<com::corvelant::messenger::api::IdentityId>& ids,
                           std::vector<std::string>& out, grpc::Status& refusal);

    Model_Host& host_;
    std::map<std::string, Chat_State> chats_;  // by chat id
    std::vector<Group> groups_;                // the global definitions
    int64_t global_stamp_ = 1;
    std::map<std::pair<std::string, std::string>, std::string> settled_;  // (user, ref id) -> reply
    uint64_t next_chat_ = 1;
};

}  // namespace messenger_peer
