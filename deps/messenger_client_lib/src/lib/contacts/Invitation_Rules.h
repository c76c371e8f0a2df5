// The decisions of a contact invitation taken before anything is sent: the guard against repeating
// the last invitation within five whole seconds, the refusal to invite an existing contact, the
// outcome of an alias lookup, and the public keys an invitation carries. The contacts service
// calls them around its lookup and invitation calls; worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include "contacts/Contacts_Dao.h"
#include "crypto/Key_Records.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::lib::contact {

// An alias to look up and invite.
struct Lookup_Contact {
    virtual ~Lookup_Contact() = default;
    std::string name;
    std::string domain;
};

// 1 found, 2 not found.
struct Lookup_Contact_Result : Lookup_Contact {
    int32_t result = 2;
    std::string datacenter;
};

struct My_Corvelant_ID_Name_Domain {
    std::string mycv_id;
    std::string name;
    std::string domain;
};

// What the invite command names.
using Invite_Command_Target = std::variant<Lookup_Contact, My_Corvelant_ID_Name_Domain>;

struct Alias_Target {
    std::string alias;
    std::string datacenter;
};
struct MyCV_Target {
    std::string mycv_id;
    std::string name;
};
// What an invitation sends; `domain` is carried along only.
struct Invite_Contact_Target {
    std::variant<Alias_Target, MyCV_Target> target;
    std::string domain;
};

}  // namespace com::corvelant::messenger::lib::contact

namespace com::corvelant::messenger::lib::contacts {

class Invitation_Guard {
public:
    using Clock = std::function<Time_Point()>;
    explicit Invitation_Guard(Clock clock = now_in_ticks) : clock_(std::move(clock)) {}

    // The same target as the last accepted attempt (the acting identity is not compared), at most
    // five whole seconds ago or with no attempt yet.
    bool is_repeated_invitation(const contact::Invite_Command_Target& target) const;
    // An attempt was accepted: it restarts the interval. Refused attempts do not call this.
    void record(const contact::Invite_Command_Target& target);

private:
    Clock clock_;
    contact::Invite_Command_Target last_target_ = contact::Lookup_Contact{};
    Time_Point last_time_{};
};

// Whether one of the contacts, in any state, has the alias, ASCII letters compared without case.
bool has_contact_with_alias(const std::vector<Contact>& contacts, const std::string& alias);
// Whether one of the contacts, in any state, has exactly this account-service id.
bool has_contact_with_mycv_id(const std::vector<Contact>& contacts, const std::string& mycv_id);

// The outcome of an alias lookup from the call's error and the reply's fields. Only result 1 is
// found; 2 is NOT_FOUND (1003); 0, 3 and unknown numbers are RPC_ERROR (2010), so that no
// invitation goes out with an alias or datacenter the lookup did not vouch for.
std::tuple<std::error_code, contact::Lookup_Contact_Result> lookup_outcome(
    std::error_code call_error, int32_t result, const std::string& name, const std::string& domain,
    const std::string& datacenter);

// The public halves an invitation carries: the first key of each usage, in list order.
std::vector<messenger::keys::Public_Key> first_key_per_usage(
    const std::vector<messenger::keys::Public_Private_Key_Pair>& key_pairs);

}  // namespace com::corvelant::messenger::lib::contacts
