#include "messenger_peer/presence_model.h"

#include <set>

#include "messages.pb.h"
#include "presence_service.pb.h"

namespace messenger_peer {

namespace api = com::corvelant::messenger::api;

api::Presence Presence_Model::visible(const std::string& identity) const {
    const Entry* newest = nullptr;
    for (auto it = entries_.lower_bound({identity, ""}); it != entries_.end() && it->first.first == identity; ++it)
        if (!it->second.expired && (!newest || it->second.updated > newest->updated)) newest = &it->second;
    api::Presence out;
    if (newest && newest->presence.state() != api::PRESENCE_STATE_INVISIBLE) out = newest->presence;
    return out;
}

void Presence_Model::tell_contacts(const std::string& identity, const Fault& fault) {
    std::set<std::string> accounts;
    for (const std::string& contact : contacts_.accepted_by(identity)) accounts.insert(host_.owner_of(contact));
    api::NotifyPriority notice;
    notice.set_notify_type(api::PRESENCE);
    for (const std::string& account : accounts)
        if (!account.empty()) host_.notify(account, notice, fault);
}

void Presence_Model::expire_all(const Fault& no_fault) {
    std::set<std::string> changed;
    for (auto& [key, entry] : entries_) {
        if (entry.expired) continue;
        const std::string before = visible(key.first).SerializeAsString();
        entry.expired = true;
        if (visible(key.first).SerializeAsString() != before) changed.insert(key.first);
    }
    for (const std::string& identity : changed) tell_contacts(identity, no_fault);
}

std::optional<grpc::Status> Presence_Model::apply(const std::string& method, Model_Call& call) {
    grpc::Status refusal;
    if (method == "updatePresence") {
        api::UpdatePresenceRequest request;
        if (!request.ParseFromString(call.body))
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
        const std::string identity = request.identity_id().identity();
        if (!owns(call, host_, identity, refusal)) return refusal;
        const Key key{identity, request.device_id().device_guid()};
        auto existing = entries_.find(key);
        api::UpdatePresenceReply answer;
        if (request.type() == api::UPDATE_PRESENCE_REQUST_TYPE_SET_IF_NOT_EXISTS && existing != entries_.end() &&
            !existing->second.expired) {
            *answer.mutable_presence() = existing->second.presence;  // kept as it was
        } else {
            const std::string before = visible(identity).SerializeAsString();
            Entry& entry = entries_[key];
            entry.presence = request.presence();
            entry.updated = host_.next_timestamp();
            entry.expired = false;
            *answer.mutable_presence() = entry.presence;
            if (visible(identity).SerializeAsString() != before) tell_contacts(identity, call.fault);
        }
        call.reply = answer.SerializeAsString();
        return grpc::Status::OK;
    }
    if (method == "presenceAlive") {
        api::PresenceAliveRequest request;
        if (!request.ParseFromString(call.body))
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
        if (!owns(call, host_, request.identity_id().identity(), refusal)) return refusal;
        auto found = entries_.find({request.identity_id().identity(), request.device_id().device_guid()});
        api::PresenceAliveReply answer;
        answer.set_state(found == entries_.end()  ? api::ALIVE_REPLY_STATE_INVALID
                         : found->second.expired ? api::ALIVE_REPLY_STATE_EXPIRED
                                                 : api::ALIVE_REPLY_STATE_OK);
        call.reply = answer.SerializeAsString();
        return grpc::Status::OK;
    }
    if (method == "getPresenceOfAllContacts") {
        api::GetPresenceOfAllContactsRequest request;
        if (!request.ParseFromString(call.body))
            return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
        if (!owns(call, host_, request.identity_id().identity(), refusal)) return refusal;
        api::GetPresenceOfAllContactsReply answer;
        for (const std::string& contact : contacts_.accepted_by(request.identity_id().identity())) {
            auto* entry = answer.add_contact_presence_list();
            entry->mutable_identity_id()->set_identity(contact);
            entry->mutable_identity_id()->set_datacenter(host_.datacenter_of(host_.owner_of(contact)));
            *entry->mutable_presence() = visible(contact);
        }
        call.reply = answer.SerializeAsString();
        return grpc::Status::OK;
    }
    return std::nullopt;
}

}  // namespace messenger_peer
