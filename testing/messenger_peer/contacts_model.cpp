/*
 * Holds a contact relation as two mirrored records, (a, b) and (b, a), so each side has its own
 * state, name and keys for the other. A call enters through apply, and its handler parses the
 * body, checks that the caller owns the identity it acts for, and only then touches the records.
 * An invitation creates the pair, an acceptance turns both halves to accepted, and a rejection,
 * cancellation or removal erases both. Changes end in a notice to the accounts concerned. Nothing
 * here takes a lock, so calls must not overlap.
 */
#include "messenger_peer/contacts_model.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "snapshot/snapshot_proto.h"

#include <algorithm>

#include "messages.pb.h"

namespace messenger_peer {

namespace api = com::corvelant::messenger::api;

namespace {

// Splits milliseconds into the two Timestamp fields: 1500 becomes 1 second and 500000000
// nanoseconds. Expects ms at or above zero, since a negative remainder would give negative nanos,
// which Timestamp does not allow.
void stamp_now(google::protobuf::Timestamp& timestamp, int64_t ms) {
    timestamp.set_seconds(ms / 1000);
    timestamp.set_nanos(static_cast<int32_t>(ms % 1000) * 1000000);
}

// On failure the refusal is ready for the handler to return as it is, and the request may be
// partly filled, so it must not be used.
template <typename Request>
bool parse(Model_Call& call, Request& request, grpc::Status& refusal) {
    if (request.ParseFromString(call.body)) return true;
    refusal = refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    return false;
}

}  // namespace

std::optional<grpc::Status> Contacts_Model::apply(const std::string& method, Model_Call& call) {
    if (method == "inviteContact") return invite(call);
    // Accepting and rejecting share one handler because the checks on the invitation are the same;
    // they part only once it is found current.
    if (method == "acceptContact") return answer_invitation(call, /*accept=*/true);
    if (method == "rejectContact") return answer_invitation(call, /*accept=*/false);
    if (method == "cancelInvitation") return cancel(call);
    if (method == "removeContact") return remove(call);
    if (method == "updateContact") return update(call);
    if (method == "getContactList") return list(call);
    return std::nullopt;
}

// Looks at one direction only: the record the other side holds is not consulted.
bool Contacts_Model::accepted(const std::string& identity, const std::string& contact) const {
    auto found = records_.find({identity, contact});
    return found != records_.end() && found->second.state() == api::contacts::CONTACT_STATE_ACCEPTED;
}

// The map is sorted by the listing identity, so a search by contact has to walk all records. Keys
// are unique, so no identity appears twice in the result.
std::vector<std::string> Contacts_Model::accepted_by(const std::string& identity) const {
    std::vector<std::string> out;
    for (const auto& [key, record] : records_)
        if (key.second == identity && record.state() == api::contacts::CONTACT_STATE_ACCEPTED)
            out.push_back(key.first);
    return out;
}

void Contacts_Model::notify_pair(const std::string& a, const std::string& b, const Fault& fault) {
    api::NotifyPriority notice;
    notice.set_notify_type(api::CONTACT);
    const std::string first = host_.owner_of(a), second = host_.owner_of(b);
    host_.notify(first, notice, fault);
    // Both identities may belong to one account, which then gets a single notice.
    if (second != first) host_.notify(second, notice, fault);
}

// Erasing an absent key does nothing, so a half pair is dropped as well. The arguments must not
// refer to strings inside records_: the first erase would destroy them while the second erase and
// the notices still need them.
void Contacts_Model::drop_pair(const std::string& a, const std::string& b, const Fault& fault) {
    records_.erase({a, b});
    records_.erase({b, a});
    notify_pair(a, b, fault);
}

grpc::Status Contacts_Model::invite(Model_Call& call) {
    api::contacts::InviteContactRequest request;
    grpc::Status refusal;
    if (!parse(call, request, refusal)) return refusal;
    const std::string from = request.from_identity_id().identity();
    if (!owns(call, host_, from, refusal)) return refusal;
    if (!request.has_alias_datacenter())
        return refuse(call, grpc::StatusCode::NOT_FOUND, "no account has that id");
    const std::string to = host_.identity_by_alias(request.alias_datacenter().alias());
    if (to.empty()) return refuse(call, grpc::StatusCode::NOT_FOUND, "no identity has that alias");
    // With equal identities both keys would be the same, and the received half would overwrite the
    // sent one.
    if (to == from) return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "an identity cannot invite itself");

    auto mine = records_.find({from, to});
    if (mine != records_.end()) {
        // A resent invitation is answered as the first was; anything else already exists.
        if (mine->second.state() == api::contacts::CONTACT_STATE_INVITE_OUT) return grpc::Status::OK;
        // This also covers the crossing case: if the other side has already invited the caller,
        // the caller holds a received invitation and has to accept that instead of sending its
        // own.
        return refuse(call, grpc::StatusCode::ALREADY_EXISTS, "already a contact or invited");
    }
    // Taken after the checks, so a refused call uses up no number. Both halves store the same id,
    // which is how an answer or a cancellation finds its invitation.
    const std::string invitation = "cinv-" + std::to_string(next_invitation_++);
    const int64_t now = host_.next_timestamp();
    const std::string to_datacenter = host_.datacenter_of(host_.owner_of(to));
    const std::string from_datacenter = host_.datacenter_of(call.user);

    Record& sent = records_[{from, to}];
    sent.mutable_identity_id()->set_identity(from);
    sent.mutable_identity_id()->set_datacenter(from_datacenter);
    sent.mutable_contact_identity_id()->set_identity(to);
    sent.mutable_contact_identity_id()->set_datacenter(to_datacenter);
    sent.set_state(api::contacts::CONTACT_STATE_INVITE_OUT);
    sent.set_alias(host_.alias_of(to));
    sent.set_display_name(host_.alias_of(to));
    stamp_now(*sent.mutable_add_time(), now);
    sent.add_invitation_ids(invitation);

    // Inserting into a std::map leaves references to its other elements valid, so `sent` can still
    // be read while this half is filled from it.
    Record& received = records_[{to, from}];
    *received.mutable_identity_id() = sent.contact_identity_id();
    *received.mutable_contact_identity_id() = sent.identity_id();
    received.set_state(api::contacts::CONTACT_STATE_INVITE_IN);
    received.set_alias(host_.alias_of(from));
    received.set_display_name(host_.alias_of(from));
    // The inviter's id and keys go to the invitee at once; the inviter's own record gets no keys
    // until the acceptance brings them.
    received.set_mycorvelant_id(request.from_mycorvelant_id());
    *received.mutable_add_time() = sent.add_time();
    *received.mutable_public_keys() = request.from_public_keys();
    received.add_invitation_ids(invitation);

    notify_pair(from, to, call.fault);
    return grpc::Status::OK;
}

grpc::Status Contacts_Model::answer_invitation(Model_Call& call, bool accept) {
    // Only the message matching `accept` is parsed; the other stays empty and is not read.
    api::contacts::AcceptContactRequest accepted;
    api::contacts::RejectContactRequest rejected;
    grpc::Status refusal;
    if (accept ? !parse(call, accepted, refusal) : !parse(call, rejected, refusal)) return refusal;
    const api::IdentityId& from_id = accept ? accepted.from_identity_id() : rejected.from_identity_id();
    const std::string from = from_id.identity();
    // Here `from` is the side that answers and `to` the inviter, the reverse of their roles in
    // invite.
    const std::string to = (accept ? accepted.to_contact_identity_id() : rejected.to_contact_identity_id()).identity();
    const auto& ids = accept ? accepted.invitation_ids() : rejected.invitation_ids();
    if (!owns(call, host_, from, refusal)) return refusal;

    auto mine = records_.find({from, to});
    auto theirs = records_.find({to, from});
    // The caller's half must be the received one, so an inviter cannot accept its own invitation.
    // A repeated acceptance finds the state already accepted and ends here too.
    if (mine == records_.end() || theirs == records_.end() ||
        mine->second.state() != api::contacts::CONTACT_STATE_INVITE_IN)
        return refuse(call, grpc::StatusCode::NOT_FOUND, "no invitation from that identity");
    // The caller must name the invitation it answers: a stale id (one cancelled and sent anew)
    // must not answer the new one.
    const bool named = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        const auto& held = mine->second.invitation_ids();
        return std::find(held.begin(), held.end(), id) != held.end();
    });
    // An empty id list names nothing and is refused here as well.
    if (!named) return refuse(call, grpc::StatusCode::FAILED_PRECONDITION, "invitation id not current");

    if (!accept) {
        drop_pair(from, to, call.fault);
        return grpc::Status::OK;
    }
    // Both halves change together. If A invited B as cinv-1, (A, B) was sent and (B, A) received;
    // afterwards both are accepted and neither holds cinv-1.
    for (Record* record : {&mine->second, &theirs->second}) {
        record->set_state(api::contacts::CONTACT_STATE_ACCEPTED);
        record->clear_invitation_ids();
    }
    // Each side gets the other's keys: the acceptor's keys go to the inviter's record.
    *theirs->second.mutable_public_keys() = accepted.from_public_keys();
    // Without this test an acceptance that repeats no inviter keys would wipe those that came with
    // the invitation.
    if (accepted.to_public_keys_size() > 0) *mine->second.mutable_public_keys() = accepted.to_public_keys();
    notify_pair(from, to, call.fault);
    return grpc::Status::OK;
}

grpc::Status Contacts_Model::cancel(Model_Call& call) {
    api::contacts::CancelInvitationRequest request;
    grpc::Status refusal;
    if (!parse(call, request, refusal)) return refusal;
    const std::string from = request.from_identity_id().identity();
    if (!owns(call, host_, from, refusal)) return refusal;
    // The request gives the invitation id but not the contact, so the caller's records are
    // searched for it.
    for (auto& [key, record] : records_) {
        // The invitee holds the same id in a received record; the state test keeps it from
        // cancelling with it.
        if (key.first != from || record.state() != api::contacts::CONTACT_STATE_INVITE_OUT) continue;
        const auto& held = record.invitation_ids();
        if (std::find(held.begin(), held.end(), request.invitation_id()) == held.end()) continue;
        // Copied because drop_pair erases the very record that `key` refers to.
        const std::string to = key.second;
        drop_pair(from, to, call.fault);
        // The loop must end here: its position was erased with the pair.
        return grpc::Status::OK;
    }
    return refuse(call, grpc::StatusCode::NOT_FOUND, "no such invitation");
}

grpc::Status Contacts_Model::remove(Model_Call& call) {
    api::contacts::RemoveContactRequest request;
    grpc::Status refusal;
    if (!parse(call, request, refusal)) return refusal;
    const std::string from = request.from_identity_id().identity();
    const std::string to = request.to_contact_identity_id().identity();
    if (!owns(call, host_, from, refusal)) return refusal;
    // The state is not looked at, so a pending invitation can be removed from either side just
    // like an accepted contact.
    if (!records_.count({from, to})) return refuse(call, grpc::StatusCode::NOT_FOUND, "not a contact");
    drop_pair(from, to, call.fault);
    return grpc::Status::OK;
}

grpc::Status Contacts_Model::update(Model_Call& call) {
    api::contacts::UpdateContactRequest request;
    grpc::Status refusal;
    if (!parse(call, request, refusal)) return refusal;
    const std::string from = request.from_identity_id().identity();
    if (!owns(call, host_, from, refusal)) return refusal;
    auto mine = records_.find({from, request.to_contact_identity_id().identity()});
    if (mine == records_.end()) return refuse(call, grpc::StatusCode::NOT_FOUND, "not a contact");
    // Only the caller's own half is renamed; the contact does not see it, hence the notice to the
    // caller's account alone.
    mine->second.set_display_name(request.new_display_name());
    api::NotifyPriority notice;
    notice.set_notify_type(api::CONTACT);
    host_.notify(call.user, notice, call.fault);
    return grpc::Status::OK;
}

grpc::Status Contacts_Model::list(Model_Call& call) {
    api::contacts::GetContactListRequest request;
    grpc::Status refusal;
    if (!parse(call, request, refusal)) return refusal;
    std::vector<std::string> wanted;
    for (const api::IdentityId& id : request.identitiy_ids()) {
        // One identity the caller does not own refuses the whole request, not just its part of the
        // list.
        if (!owns(call, host_, id.identity(), refusal)) return refusal;
        wanted.push_back(id.identity());
    }
    if (wanted.empty()) wanted = host_.identities_of(call.user);
    api::contacts::GetContactListReturn answer;
    // Pending invitations are listed along with accepted contacts. The walk is over records, so an
    // identity named twice does not double its contacts.
    for (const auto& [key, record] : records_)
        if (std::find(wanted.begin(), wanted.end(), key.first) != wanted.end()) *answer.add_contacts() = record;
    call.reply = answer.SerializeAsString();
    return grpc::Status::OK;
}


using cvtest::snapshot::kept_bytes;
using cvtest::snapshot::kept_message;

nlohmann::json Contacts_Model::save() const {
    nlohmann::json records = nlohmann::json::array();
    // Each row is an array of identity, contact and the serialized record; load reads them by
    // these positions.
    for (const auto& [key, record] : records_) records.push_back({key.first, key.second, kept_bytes(record)});
    return {{"records", records}, {"next_invitation", next_invitation_}};
}

void Contacts_Model::load(const nlohmann::json& kept) {
    // Built aside so that a row that throws leaves the current records untouched.
    std::map<Key, Record> records;
    for (const auto& row : kept.at("records"))
        records[{row.at(0).get<std::string>(), row.at(1).get<std::string>()}] = kept_message<Record>(row.at(2));
    // Read before records_ is replaced, so a bad counter also changes nothing. Restoring it keeps
    // new invitations from reusing ids that loaded records still hold.
    next_invitation_ = kept.at("next_invitation").get<uint64_t>();
    records_ = std::move(records);
}

}  // namespace messenger_peer
