/*
 * Lookups that shape rows of the chat store for callers. They are free functions without state:
 * the store or its result and the identities of interest come in as arguments, and matching is
 * done here in memory. Errors come back in the tuple beside an empty result, except for the plain
 * id list, which is simply empty after a failed read.
 */
#include "chats/Chat_Queries.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

bool contains(const std::vector<identity::Id>& ids, const identity::Id& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// With own {A}, members A and B and invites to B and C, a chat comes back with identities [A],
// contacts [A, B] and invited [C]. A failure of one of the three reads gives up the whole result.
std::tuple<std::error_code, std::vector<Chat_With_Contacts>> get_chats_with_contacts(
    Chats_Dao& store, const std::vector<identity::Id>& own, const std::vector<chat::Id>& chats) {
    auto [chats_error, stored] = store.get_chats(chats);
    if (chats_error) return {chats_error, {}};
    auto [contacts_error, contacts] = store.get_chat_contacts(chats);
    if (contacts_error) return {contacts_error, {}};
    auto [invites_error, invites] = store.get_chat_invites(chats);
    if (invites_error) return {invites_error, {}};

    // Grouped by chat once, so that thousands of chats do not cost a scan of every member each.
    std::unordered_map<chat::Id, std::vector<const Chat_Contact*>, chat::Id_Hasher> members;
    // The maps hold pointers into `contacts` and `invites`, so neither vector may change until the
    // loop below is done.
    for (const auto& contact : contacts) members[contact.chat_id].push_back(&contact);
    std::unordered_map<chat::Id, std::vector<const Chat_Invite*>, chat::Id_Hasher> open;
    for (const auto& invite : invites) open[invite.chat_id].push_back(&invite);

    std::vector<Chat_With_Contacts> result;
    result.reserve(stored.size());
    for (auto& chat : stored) {
        Chat_With_Contacts record;
        std::unordered_set<identity::Id, identity::Id_Hasher> member_ids;
        // For a chat without members operator[] adds an empty list, so the chat is still returned.
        for (const Chat_Contact* contact : members[chat.chat_id]) {
            // An own identity is listed once even if its member row appears twice, while contacts
            // keeps both rows.
            if (contains(own, contact->contact_identity_id) &&
                std::none_of(record.identities.begin(), record.identities.end(),
                             [&](const auto& pair) { return pair.first == contact->contact_identity_id; })) {
                record.identities.emplace_back(contact->contact_identity_id, contact->contact_name);
            }
            member_ids.insert(contact->contact_identity_id);
            record.contacts.push_back(*contact);
        }
        for (const Chat_Invite* invite : open[chat.chat_id]) {
            // An invite to somebody who is already a member is dropped, hence the member loop
            // first.
            if (member_ids.count(invite->invitee_identity_id) == 0) record.invited.push_back(*invite);
        }
        // Moved last, because both lookups above use chat.chat_id as their key.
        record.chat = std::move(chat);
        result.push_back(std::move(record));
    }
    return {std::error_code(), std::move(result)};
}

std::tuple<std::error_code, std::vector<Chat_Invite>> get_pending_chat_invites(Chats_Dao& store,
                                                                               const std::vector<identity::Id>& own) {
    auto [error, invites] = store.get_chat_invites({});
    if (error) return {error, {}};
    std::vector<Chat_Invite> kept;
    for (auto& invite : invites) {
        if (contains(own, invite.invitee_identity_id)) kept.push_back(std::move(invite));
    }
    return {std::error_code(), std::move(kept)};
}

std::vector<chat::Id> get_chat_ids(Chats_Dao& store) {
    auto [error, chats] = store.get_chats({});
    std::vector<chat::Id> ids;
    if (error) return ids;
    ids.reserve(chats.size());
    for (auto& chat : chats) ids.push_back(std::move(chat.chat_id));
    return ids;
}

// Takes the result of a key lookup by value, error included, so the pair found can be moved out
// instead of copied.
std::tuple<std::error_code, messenger::keys::Public_Private_Key_Pair> get_identity_sign_key(
    const identity::Id& identity, std::tuple<std::error_code, std::vector<messenger::keys::Identity_Keys>> private_keys) {
    auto& [error, entries] = private_keys;
    if (error) return {error, {}};
    for (auto& entry : entries) {
        if (!(entry.identity == identity)) continue;
        for (auto& pair : entry.key_pairs) {
            if (pair.key_usage == messenger::keys::Key_Usage::IDENTITY_SIGN) return {std::error_code(), std::move(pair)};
        }
        // Only the first entry of the identity is searched; without a signing pair there the
        // answer is NOT_FOUND, as for an unknown identity.
        break;
    }
    return {make_client_error_code(client_errors::NOT_FOUND), {}};
}

}  // namespace com::corvelant::messenger::lib::chats
