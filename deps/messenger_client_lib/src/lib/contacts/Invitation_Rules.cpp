/*
 * Decides whether an invitation is a repeat or names an existing contact, and what it carries. The
 * guard compares a target with the last recorded one, so its answer depends on record being called
 * after each accepted attempt. The free functions keep no state and work only on their arguments.
 */
#include "contacts/Invitation_Rules.h"

#include <algorithm>
#include <set>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

constexpr int64_t kRepeatSeconds = 5;

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the locale plays no part.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool Invitation_Guard::is_repeated_invitation(const contact::Invite_Command_Target& target) const {
    // A zero time means nothing was recorded yet: the age check is skipped and the target is
    // compared with an empty Lookup_Contact.
    if (last_time_.time_since_epoch().count() > 0) {
        // Integer division drops the fraction: 5.9 seconds gives 5 and still counts as a repeat,
        // 6.0 gives 6 and does not.
        const int64_t seconds = (clock_() - last_time_).count() / Ticks::period::den;
        if (seconds > kRepeatSeconds) return false;
    }
    // Equal indexes are what make the std::get calls on last_target_ below valid; with different
    // ones they would throw.
    if (target.index() != last_target_.index()) return false;
    if (const auto* lookup = std::get_if<contact::Lookup_Contact>(&target)) {
        const auto& last = std::get<contact::Lookup_Contact>(last_target_);
        return lookup->name == last.name && lookup->domain == last.domain;
    }
    const auto& mycv = std::get<contact::My_Corvelant_ID_Name_Domain>(target);
    const auto& last = std::get<contact::My_Corvelant_ID_Name_Domain>(last_target_);
    return mycv.mycv_id == last.mycv_id && mycv.name == last.name && mycv.domain == last.domain;
}

void Invitation_Guard::record(const contact::Invite_Command_Target& target) {
    last_time_ = clock_();
    last_target_ = target;
}

bool has_contact_with_alias(const std::vector<Contact>& contacts, const std::string& alias) {
    const std::string wanted = ascii_lower(alias);
    return std::any_of(contacts.begin(), contacts.end(),
                       [&](const Contact& contact) { return ascii_lower(contact.alias) == wanted; });
}

bool has_contact_with_mycv_id(const std::vector<Contact>& contacts, const std::string& mycv_id) {
    return std::any_of(contacts.begin(), contacts.end(),
                       [&](const Contact& contact) { return contact.mycv_id == mycv_id; });
}

std::tuple<std::error_code, contact::Lookup_Contact_Result> lookup_outcome(
    std::error_code call_error, int32_t result, const std::string& name, const std::string& domain,
    const std::string& datacenter) {
    contact::Lookup_Contact_Result outcome;
    // A failed call is passed on before the reply is looked at. Every error path returns the
    // default outcome, result 2 with empty strings, so the error code alone tells NOT_FOUND from
    // RPC_ERROR.
    if (call_error) return {call_error, outcome};
    if (result == 2) return {make_client_error_code(client_errors::NOT_FOUND), outcome};
    if (result != 1) return {make_client_error_code(client_errors::RPC_ERROR), outcome};
    outcome.result = 1;
    outcome.name = name;
    outcome.domain = domain;
    outcome.datacenter = datacenter;
    return {std::error_code(), outcome};
}

std::vector<messenger::keys::Public_Key> first_key_per_usage(
    const std::vector<messenger::keys::Public_Private_Key_Pair>& key_pairs) {
    std::vector<messenger::keys::Public_Key> keys;
    std::set<int> seen;
    for (const auto& pair : key_pairs) {
        // insert reports false for a usage already seen: pairs with usages 1, 2, 1 yield the first
        // two public keys.
        if (!seen.insert(static_cast<int>(pair.key_usage)).second) continue;
        keys.push_back({pair.public_key, pair.key_usage});
    }
    return keys;
}

}  // namespace com::corvelant::messenger::lib::contacts
