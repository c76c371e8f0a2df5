/*
 * Turns library records into the protobuf messages the page reads, and turns page ids and presence
 * states back into library types. The record converters are built from the small id and
 * enumeration converters above them. A checked enumeration converter throws on an unknown number,
 * and the exception passes up through the record converter to its caller; add_web_contacts is the
 * exception, as it catches the error and skips that contact. No state is kept between calls.
 */
#include "app/Conversions.h"

#include <stdexcept>
#include <variant>

namespace messenger::web {

lib::identity::Id from_api_identity_id(const apb::IdentityId& id) { return {id.identity(), id.datacenter()}; }

lib::chat::Id from_api_identity_id(const apb::ChatId& id) { return {id.id(), id.datacenter()}; }

void to_api_identity_id(const lib::identity::Id& id, apb::IdentityId* out) {
    out->set_identity(id.id);
    out->set_datacenter(id.datacenter);
}

void to_api_chat_id(const lib::chat::Id& id, apb::ChatId* out) {
    out->set_id(id.id);
    out->set_datacenter(id.datacenter);
}

namespace {

// Each byte is XORed in before the multiplication, which is the FNV-1a order. The ':' between the
// parts keeps ("ab", "c") and ("a", "bc") apart, since they hash as "ab:c" and "a:bc". Parts that
// contain ':' themselves can still give equal input, so equal hashes do not prove equal ids.
size_t fnv1a(const std::string& a, const std::string& b) {
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    for (unsigned char c : a) add(c);
    add(':');
    for (unsigned char c : b) add(c);
    return static_cast<size_t>(hash);
}

}  // namespace

size_t Id_Hasher::operator()(const lib::identity::Id& id) const { return fnv1a(id.id, id.datacenter); }
size_t Id_Hasher::operator()(const lib::chat::Id& id) const { return fnv1a(id.id, id.datacenter); }

// Mapped case by case, so the library's numbers need not match the protobuf ones: 2 gives
// OUTGOING_PENDING and 3 gives PENDING. A new library state needs a case here, or contacts in that
// state make the conversion throw.
apb::ContactState to_api_contact_state(int32_t state) {
    switch (state) {
        case 0: return apb::CONTACT_STATE_DEFAULT;
        case 1: return apb::ACCEPTED;
        case 2: return apb::OUTGOING_PENDING;
        case 3: return apb::PENDING;
        default: throw std::logic_error("Contact_State unknown value.");
    }
}

apb::PresenceState to_api_presence_state(int32_t state) {
    if (state < 0 || state > 4) throw std::logic_error("Presence_State unknown value.");
    // The cast keeps the number, so both enumerations must give 0 to 4 the same meanings.
    // Renumbering either one calls for a mapping here.
    return static_cast<apb::PresenceState>(state);
}

wpb::MessageSendState to_web_send_state(int32_t state) {
    // The bounds are the first and last library states accepted; a state added after the last one
    // throws until the upper bound is moved. The number itself passes through unchanged.
    if (state < lib::chats::ONLY_THIS_DEVICE || state > lib::chats::READ_BY_ALL_RECIPIENTS) {
        throw std::logic_error("Send_State unknown value.");
    }
    return static_cast<wpb::MessageSendState>(state);
}

wpb::MessageReceiveState to_web_receive_state(int32_t state) {
    if (state < lib::message::NOT_RECEIVED || state > lib::message::READ) {
        throw std::logic_error("Receive_State unknown value.");
    }
    return static_cast<wpb::MessageReceiveState>(state);
}

apb::ChatType to_api_chat_type(int32_t type) {
    // An unknown type does not throw here, unlike the states above: 0 or 5 gives
    // CHAT_TYPE_INVALID, so the chat still reaches the page with its other fields.
    if (type < 1 || type > 4) return apb::CHAT_TYPE_INVALID;
    return static_cast<apb::ChatType>(type);
}

lib::presence::Presence_State from_api_presence_state(int32_t state) {
    // The parameter is a plain integer, so a number outside the enumeration can arrive and is
    // refused before the cast.
    if (state < 0 || state > 4) throw std::logic_error("protobuf presence state has no known value");
    return static_cast<lib::presence::Presence_State>(state);
}

void to_web_identity(const lib::identity::Private_Id& id, wpb::Identity* out) {
    to_api_identity_id(id.id, out->mutable_identity_id());
    out->set_display_name(id.display_name);
}

void to_web_contact(const lib::contacts::Contact& contact, wpb::ChatContact* out) {
    // The state is converted first, so that an unknown one leaves nothing half-written behind.
    const apb::ContactState state = to_api_contact_state(contact.state);
    auto* identity = out->mutable_identity();
    to_api_identity_id(contact.contact_identity_id, identity->mutable_identity_id());
    // The page gets a name to show even when the contact has set none: an empty display name with
    // alias "bob" is sent as "bob". The alias field carries the alias in both cases.
    identity->set_display_name(contact.display_name.empty() ? contact.alias : contact.display_name);
    identity->set_alias(contact.alias);
    out->set_contact_state(state);
    out->set_extra_data(contact.mycv_id);
}

int add_web_contacts(const std::vector<lib::contacts::Contact>& contacts,
                     google::protobuf::RepeatedPtrField<wpb::ChatContact>* out) {
    int skipped = 0;
    for (const auto& contact : contacts) {
        // Converted into a local message and appended only on success, so a contact that throws
        // leaves no half-filled entry in the list. Only std::logic_error is absorbed; other
        // exceptions end the loop and reach the caller, with the contacts added so far still in
        // `out`.
        wpb::ChatContact converted;
        try {
            to_web_contact(contact, &converted);
        } catch (const std::logic_error&) {
            ++skipped;
            continue;
        }
        *out->Add() = std::move(converted);
    }
    return skipped;
}

// The identities, contacts and invited lists are appended to and not cleared first, so `out` must
// start empty or old entries stay beside the new ones.
void to_web_chat(const lib::chats::Chat_With_Contacts& chat, wpb::Chat* out) {
    to_api_chat_id(chat.chat.chat_id, out->mutable_chat_id());
    out->set_display_name(chat.chat.name);
    out->set_chat_type(to_api_chat_type(static_cast<int32_t>(chat.chat.chat_type)));
    to_api_identity_id(chat.chat.owner_identity_id, out->mutable_owner());
    if (!chat.chat.meta_data.empty()) {
        // Parsed into a local first: when the bytes are empty or do not parse, the chat is still
        // converted and its meta_data field is not touched.
        apb::MetaData meta;
        if (meta.ParseFromArray(chat.chat.meta_data.data(), static_cast<int>(chat.chat.meta_data.size()))) {
            *out->mutable_meta_data() = meta;
        }
    }
    for (const auto& [id, name] : chat.identities) {
        auto* identity = out->add_identities();
        to_api_identity_id(id, identity->mutable_identity_id());
        identity->set_display_name(name);
    }
    for (const auto& member : chat.contacts) {
        auto* contact = out->add_contacts();
        to_api_identity_id(member.contact_identity_id, contact->mutable_identity()->mutable_identity_id());
        contact->mutable_identity()->set_display_name(member.contact_name);
        // The member record supplies one name, which fills both the display name and the alias.
        contact->mutable_identity()->set_alias(member.contact_name);
        // The state is not read from the record: being listed as a member counts as ACCEPTED, and
        // an entry in the invited list below counts as OUTGOING_PENDING.
        contact->set_contact_state(apb::ACCEPTED);
        contact->set_permission_group(member.permission_group);
    }
    for (const auto& invite : chat.invited) {
        auto* contact = out->add_invited();
        to_api_identity_id(invite.invitee_identity_id, contact->mutable_identity()->mutable_identity_id());
        contact->mutable_identity()->set_display_name(invite.invitee_name);
        contact->set_contact_state(apb::OUTGOING_PENDING);
    }
}

void to_web_invite(const lib::chats::Chat_Invite& invite, wpb::PendingInvite* out) {
    to_api_chat_id(invite.chat_id, out->mutable_chat_id());
    out->set_chat_name(invite.chat_name);
    to_api_identity_id(invite.inviter_identity_id, out->mutable_inviter_identity());
    out->set_inviter_name(invite.inviter_name);
    to_api_identity_id(invite.invitee_identity_id, out->mutable_invited_identity());
    out->set_invited_name(invite.invitee_name);
}

// Id, timestamp, sender and index are filled for every event before its kind is known. After a
// false result or an exception `out` therefore holds those fields without a usable body, and the
// caller must discard it.
bool to_web_event(const lib::chats::Chat_Event& event, wpb::ChatEvent* out) {
    out->mutable_message_id()->set_message_id(event.message_id.id);
    // The division drops the part below a second: 1700000000123 becomes 1700000000. Events within
    // one second get the same timestamp.
    out->mutable_timestamp()->set_seconds(event.message_order / 1000);
    to_api_identity_id(event.from_identity, out->mutable_from());
    out->set_index(event.message_index);
    if (const auto* text = std::get_if<lib::chats::Chat_Message_Content>(&event.content)) {
        // Both states are converted before mutable_message() creates the body, so an unknown state
        // throws without leaving a partly filled message in `out`.
        const auto send_state = to_web_send_state(text->send_state);
        const auto receive_state = to_web_receive_state(event.receive_state);
        auto* message = out->mutable_message();
        message->mutable_message()->set_text(text->text);
        message->set_send_state(send_state);
        message->set_receive_state(receive_state);
        message->set_deleted(text->deleted);
        return true;
    }
    if (const auto* file = std::get_if<lib::chats::File_Message_Content>(&event.content)) {
        const auto send_state = to_web_send_state(file->send_state);
        const auto receive_state = to_web_receive_state(event.receive_state);
        auto* message = out->mutable_message();
        message->mutable_message()->set_text(file->text);
        // A file event uses the same message body as a text event; the file part inside it is what
        // tells them apart. The text is set as well, so words sent along with a file are kept.
        auto* extra = message->mutable_message()->mutable_file();
        extra->set_url(file->download_uri);
        extra->set_content_type(file->content_type);
        extra->set_content_size(file->content_size);
        extra->set_thumbnail(file->thumbnail);
        extra->set_content_width(file->content_width);
        extra->set_content_height(file->content_height);
        extra->set_content_extra(file->content_extra);
        message->set_send_state(send_state);
        message->set_receive_state(receive_state);
        message->set_deleted(file->deleted);
        return true;
    }
    // Text and file content have returned by now. std::get throws std::bad_variant_access if the
    // variant holds anything other than history, so a new content type needs its own branch above
    // this line.
    const auto& history = std::get<lib::chats::Contacts_History_Content>(event.content);
    // In the history events `to` is the contact the action was done to and `from` is the one who
    // did it. Joining and leaving carry only the affected contact, so `from` and actor_name are
    // not used there.
    const auto& to = event.to_identity;
    const auto& from = event.from_identity;
    switch (history.action_type) {
        case lib::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED: {
            auto* e = out->mutable_contact_invited();
            to_api_identity_id(to, e->mutable_invited_id());
            e->set_invited_name(history.contact_name);
            to_api_identity_id(from, e->mutable_inviter_id());
            e->set_inviter_name(history.actor_name);
            return true;
        }
        case lib::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN: {
            auto* e = out->mutable_contact_joined();
            to_api_identity_id(to, e->mutable_joined_id());
            e->set_joined_name(history.contact_name);
            return true;
        }
        case lib::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_LEAVE: {
            auto* e = out->mutable_contact_left();
            to_api_identity_id(to, e->mutable_left_id());
            e->set_left_name(history.contact_name);
            return true;
        }
        case lib::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_REMOVED: {
            auto* e = out->mutable_contact_removed();
            to_api_identity_id(to, e->mutable_removed_id());
            e->set_removed_name(history.contact_name);
            to_api_identity_id(from, e->mutable_remover_id());
            e->set_remover_name(history.actor_name);
            return true;
        }
        case lib::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED: {
            auto* e = out->mutable_permission_group_changed();
            to_api_identity_id(to, e->mutable_target_id());
            e->set_target_name(history.contact_name);
            to_api_identity_id(from, e->mutable_setter_id());
            e->set_setter_name(history.actor_name);
            e->set_permission_group(history.permission_group);
            return true;
        }
        // An action type without a page message is reported by the result, not by an exception, so
        // one such event need not fail a whole batch.
        default: return false;
    }
}

void to_api_presence(const lib::presence::Contact_Presence& presence, apb::ContactPresence* out) {
    // Converted before `out` is touched, so an unknown state throws and leaves the target as it
    // was.
    const auto state = to_api_presence_state(static_cast<int32_t>(presence.presence.state));
    to_api_identity_id(presence.identity, out->mutable_identity_id());
    out->mutable_presence()->set_state(state);
    out->mutable_presence()->set_custom_message(presence.presence.custom_message);
}

void to_api_permission_group(const std::vector<uint8_t>& bytes, apb::PermissionGroup* out) {
    // A failed parse can leave the fields read so far in the message; Clear() removes them, so a
    // permission group is never taken from half-read bytes.
    if (!out->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) out->Clear();
}

}  // namespace messenger::web
