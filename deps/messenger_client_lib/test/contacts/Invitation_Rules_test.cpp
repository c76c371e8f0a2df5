/*
 * Tests the decisions around inviting a contact: whether an attempt repeats the last one, whether
 * the target is already among the contacts, how a lookup answer becomes an error and an outcome,
 * and which public key is kept for each usage. The guard test moves a fake clock by assigning a
 * local variable, so nothing waits. The other tests pass plain values to free functions and
 * compare what comes back.
 */
#include <gtest/gtest.h>

#include "contacts/Invitation_Rules.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

using contact::Lookup_Contact;
using contact::My_Corvelant_ID_Name_Domain;
using messenger::keys::Bytes;
using messenger::keys::Key_Usage;
using messenger::keys::Public_Private_Key_Pair;

Lookup_Contact alias(const std::string& name, const std::string& domain = "corvelant.example") {
    Lookup_Contact lookup;
    lookup.name = name;
    lookup.domain = domain;
    return lookup;
}

TEST(InvitationGuard, RepeatsWithinFiveWholeSeconds) {
    Time_Point now = from_unix_seconds(1'700'000'000);
    // The guard reads the time through this lambda, which holds now by reference, so assigning now
    // moves the guard's clock. For that, now has to be declared before the guard and outlive it.
    Invitation_Guard guard([&] { return now; });
    // Before any attempt only the comparison with the empty alias counts.
    EXPECT_TRUE(guard.is_repeated_invitation(alias("", "")));
    EXPECT_FALSE(guard.is_repeated_invitation(alias("bob")));

    struct Case {
        Ticks after;
        bool repeated;
    } cases[] = {
        {std::chrono::seconds(3), true},
        {std::chrono::milliseconds(5900), true},  // still 5 whole seconds
        {std::chrono::seconds(6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.count());
        // The clock is never set back between cases: the attempts are recorded 0, 3 and 8.9
        // seconds after the first time, and each interval counts from its own attempt.
        const Time_Point start = now;
        guard.record(alias("bob"));
        now = start + c.after;
        EXPECT_EQ(guard.is_repeated_invitation(alias("bob")), c.repeated);
        EXPECT_FALSE(guard.is_repeated_invitation(alias("bob", "other.example")));
        EXPECT_FALSE(guard.is_repeated_invitation(My_Corvelant_ID_Name_Domain{"bob", "", "corvelant.example"}));
    }

    // Alternating targets are never repeats; a refused attempt (not recorded) keeps the interval.
    guard.record(My_Corvelant_ID_Name_Domain{"id1", "Bob", "d"});
    EXPECT_TRUE(guard.is_repeated_invitation(My_Corvelant_ID_Name_Domain{"id1", "Bob", "d"}));
    EXPECT_FALSE(guard.is_repeated_invitation(My_Corvelant_ID_Name_Domain{"id1", "Bobby", "d"}));
    EXPECT_FALSE(guard.is_repeated_invitation(alias("bob")));
}

TEST(InvitationRules, ExistingContactsAndLookupOutcomes) {
    Contact bob;
    bob.alias = "Bob.Smith";
    bob.mycv_id = "CV-42";
    bob.state = INVITE_IN;
    const std::vector<Contact> contacts{bob};
    EXPECT_TRUE(has_contact_with_alias(contacts, "bob.SMITH"));
    EXPECT_FALSE(has_contact_with_alias(contacts, "bob.smith2"));
    // Only ASCII letters fold: a non-ASCII byte must match exactly.
    EXPECT_FALSE(has_contact_with_alias({[] { Contact c; c.alias = "\xc3\x89mile"; return c; }()}, "\xc3\xa9mile"));
    EXPECT_TRUE(has_contact_with_mycv_id(contacts, "CV-42"));
    // Unlike aliases, ids are compared with their case.
    EXPECT_FALSE(has_contact_with_mycv_id(contacts, "cv-42"));

    // A failed call wins over the result number, so 1001 with result 1 stays 1001. Without a call
    // error, 1 is success, 2 becomes 1003 and the other listed numbers become 2010.
    struct Case {
        std::error_code call;
        int32_t result;
        int error;
    } cases[] = {
        {{}, 1, 0},
        {{}, 2, 1003},
        {{}, 0, 2010},  // not found-like answers never count as found
        {{}, 3, 2010},
        {{}, 9, 2010},
        {make_client_error_code(1001), 1, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto [error, outcome] = lookup_outcome(c.call, c.result, "bob", "d", "dc7");
        EXPECT_EQ(error.value(), c.error);
        EXPECT_EQ(outcome.result, c.error == 0 ? 1 : 2);
        EXPECT_EQ(outcome.datacenter, c.error == 0 ? "dc7" : "");
    }
}

TEST(InvitationRules, FirstKeyOfEachUsage) {
    std::vector<Public_Private_Key_Pair> pairs;
    pairs.emplace_back(Bytes{1}, Bytes{9}, Key_Usage::IDENTITY_ENCRYPT);
    pairs.emplace_back(Bytes{2}, Bytes{9}, Key_Usage::IDENTITY_SIGN);
    // This repeats the usage of the first pair, so key 3 is dropped and the result keeps the order
    // in which usages first appear.
    pairs.emplace_back(Bytes{3}, Bytes{9}, Key_Usage::IDENTITY_ENCRYPT);
    const auto keys = first_key_per_usage(pairs);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].public_key, Bytes{1});
    EXPECT_EQ(keys[1].public_key, Bytes{2});
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::contacts
