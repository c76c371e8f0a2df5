// The contacts service against the loopback back end: the invitation's guard and lookup outcomes,
// the commands' local checks, and a contact list that cannot be stored.
#include "Two_Clients.h"

#include "contacts.pb.h"
#include "keys.pb.h"

namespace messenger_test {
namespace {

lib::contact::Lookup_Contact alias(const std::string& name, const std::string& domain = "test") {
    lib::contact::Lookup_Contact lookup;
    lookup.name = name;
    lookup.domain = domain;
    return lookup;
}

class ContactsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        w_.start();
        w_.a.on_worker([this] {
            w_.a.contacts().set_invitation_clock([this] { return now_; });
            return 0;
        });
    }
    int invite(const lib::contact::Invite_Command_Target& target, const lib::identity::Id* from = nullptr) {
        return w_.a.result_of(std::make_shared<lib::External_Message_Contacts_Invite_Contact>(from ? *from : w_.a.id, target));
    }
    void advance(std::chrono::milliseconds by) {
        w_.a.on_worker([&] {
            now_ += by;
            return 0;
        });
    }

    Two_Clients w_;
    lib::Time_Point now_ = lib::from_unix_seconds(1'700'000'000);  // worker thread only
};

TEST_F(ContactsServiceTest, LookupOutcomesAndTheRepeatGuard) {
    w_.peer.set_lookup("carol", 3, "dc9.test");
    w_.peer.set_lookup("dave", 0, "dc9.test");
    w_.peer.set_lookup("fay", 9, "dc9.test");
    struct Row {
        std::string name;
        int error;
    };
    const size_t sent = w_.peer.count("inviteContact");
    for (const Row& row : std::vector<Row>{{"carol", 2010}, {"dave", 2010}, {"fay", 2010}, {"erin", 1003}}) {
        advance(std::chrono::seconds(6));
        EXPECT_EQ(invite(alias(row.name)), row.error) << row.name;
    }
    EXPECT_EQ(w_.peer.count("inviteContact"), sent);

    // Found: sent with the alias and datacenter the lookup gave, one key per usage.
    advance(std::chrono::seconds(6));
    ASSERT_EQ(invite(alias("bob")), 0);
    api::contacts::InviteContactRequest request;
    for (const auto& call : w_.peer.calls())
        if (call.method == "inviteContact") request.ParseFromString(call.request);
    EXPECT_EQ(request.alias_datacenter().alias(), "bob");
    EXPECT_EQ(request.alias_datacenter().datacenter(), "dc1.test");
    EXPECT_EQ(request.from_public_keys_size(), 2);

    // The same target again within five whole seconds, even from another identity: refused.
    advance(std::chrono::milliseconds(5900));
    EXPECT_EQ(invite(alias("bob")), 1100);
    const lib::identity::Id stranger{"carol-id", "dc1.test"};
    EXPECT_EQ(invite(alias("zed"), &stranger), 1001);  // does not move the guard
    EXPECT_EQ(invite(alias("bob")), 1100);
    EXPECT_EQ(w_.peer.count("inviteContact"), sent + 1);

    // Later, an existing contact (alias in another case, whatever the domain) is refused locally.
    ASSERT_FALSE(w_.a.run([&](auto done) { w_.a.contacts().update_contact_list(done); }));
    advance(std::chrono::seconds(6));
    EXPECT_EQ(invite(alias("BoB", "elsewhere")), 1100);
    EXPECT_EQ(w_.peer.count("inviteContact"), sent + 1);
}

TEST_F(ContactsServiceTest, CommandChecksAndTheirRequests) {
    ASSERT_EQ(invite(alias("bob")), 0);
    for (Client* c : {&w_.a, &w_.b}) ASSERT_FALSE(c->run([&](auto done) { c->contacts().update_contact_list(done); }));
    const lib::identity::Id stranger{"carol-id", "dc1.test"};
    using namespace lib;
    struct Row {
        const char* what;
        Message_Ptr command;
        int error;
    };
    const std::vector<Row> rows = {
        {"accept by a stranger", std::make_shared<External_Message_Contacts_Accept_Contact>(stranger, w_.a.id), 1001},
        {"accept an unknown contact", std::make_shared<External_Message_Contacts_Accept_Contact>(w_.b.id, stranger), 1003},
        {"reject an unknown contact", std::make_shared<External_Message_Contacts_Reject_Contact>(w_.b.id, stranger), 1003},
        {"remove by a stranger", std::make_shared<External_Message_Contacts_Remove_Contact>(stranger, w_.a.id), 1001},
        {"cancel by a stranger", std::make_shared<External_Message_Contacts_Cancel_Invitation>(stranger, w_.a.id), 1001},
        {"rename to 33 bytes", std::make_shared<External_Message_Contacts_Update_Contact>(w_.b.id, w_.a.id, std::string(33, 'n')), 1001},
        {"rename to nothing", std::make_shared<External_Message_Contacts_Update_Contact>(w_.b.id, w_.a.id, ""), 1001},
    };
    const size_t sent = w_.peer.calls().size();
    for (const auto& row : rows) EXPECT_EQ(w_.b.result_of(row.command), row.error) << row.what;
    EXPECT_EQ(w_.peer.calls().size(), sent);

    ASSERT_EQ(w_.b.result_of(std::make_shared<External_Message_Contacts_Update_Contact>(w_.b.id, w_.a.id,
                                                                                       std::string(32, 'n'))),
              0);
    api::contacts::UpdateContactRequest renamed;
    for (const auto& call : w_.peer.calls())
        if (call.method == "updateContact") renamed.ParseFromString(call.request);
    EXPECT_EQ(renamed.new_display_name(), std::string(32, 'n'));

    // Bob answers with the invitation's id and both sides' keys, one per usage.
    ASSERT_EQ(w_.b.result_of(std::make_shared<External_Message_Contacts_Accept_Contact>(w_.b.id, w_.a.id)), 0);
    api::contacts::AcceptContactRequest accepted;
    for (const auto& call : w_.peer.calls())
        if (call.method == "acceptContact") accepted.ParseFromString(call.request);
    ASSERT_EQ(accepted.invitation_ids_size(), 1);
    EXPECT_EQ(accepted.invitation_ids(0).rfind("cinv-", 0), 0u);
    EXPECT_EQ(accepted.from_public_keys_size(), 2);
    EXPECT_EQ(accepted.to_public_keys_size(), 2);
}

TEST_F(ContactsServiceTest, AListThatCannotBeStoredRaisesNoEvent) {
    ASSERT_EQ(invite(alias("bob")), 0);
    ASSERT_FALSE(w_.a.run([&](auto done) { w_.a.contacts().update_contact_list(done); }));
    ASSERT_EQ(w_.a.count_rows("Contacts"), 1);
    const int keys = w_.a.count_rows("Public_Keys_Contacts");
    ASSERT_FALSE(w_.b.run([&](auto done) { w_.b.contacts().update_contact_list(done); }));
    ASSERT_EQ(w_.b.result_of(std::make_shared<lib::External_Message_Contacts_Accept_Contact>(w_.b.id, w_.a.id)), 0);
    ASSERT_TRUE(w_.a.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON Contacts BEGIN SELECT RAISE(ABORT, 'no'); END"));
    w_.a.clear_events();
    const size_t bits = w_.a.bits().size();
    EXPECT_TRUE(w_.a.run([&](auto done) { w_.a.contacts().update_contact_list(done); }));
    EXPECT_TRUE(w_.a.events_of<lib::External_Message>("contacts_updated").empty());
    EXPECT_EQ(w_.a.bits().size(), bits + 1);
    // Keys and contacts as before.
    EXPECT_EQ(w_.a.count_rows("Public_Keys_Contacts"), keys);
    EXPECT_EQ(w_.a.count_rows("Contacts WHERE state = 2"), 1);

    ASSERT_TRUE(w_.a.execute("DROP TRIGGER refuse"));
    EXPECT_FALSE(w_.a.run([&](auto done) { w_.a.contacts().update_contact_list(done); }));
    auto updates = w_.a.events_of<lib::External_Message_UI_Contacts_Updated>("contacts_updated");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]->added_contacts, std::vector<lib::identity::Id>{w_.b.id});
    // The system identity's two built-in keys and Bob's two.
    EXPECT_EQ(w_.a.count_rows("Public_Keys_Contacts"), 4);
}

TEST_F(ContactsServiceTest, AHostileListKeepsWhatCanBeStored) {
    api::contacts::GetContactListReturn reply;
    struct Entry {
        std::string contact;
        std::vector<int> usages;
        int64_t added;
    };
    for (const Entry& e : std::vector<Entry>{{"c1", {3, 0, 4}, 5},
                                             {"c2", {3, 4}, INT64_MAX},
                                             {"c1", {3, 4}, 5},
                                             {"bad@id", {3, 4}, 5}}) {
        auto* contact = reply.add_contacts();
        contact->mutable_identity_id()->set_identity("alice-id");
        contact->mutable_identity_id()->set_datacenter("dc1.test");
        contact->mutable_contact_identity_id()->set_identity(e.contact);
        contact->mutable_contact_identity_id()->set_datacenter("dc1.test");
        contact->set_state(api::contacts::CONTACT_STATE_ACCEPTED);
        contact->mutable_add_time()->set_seconds(e.added);
        for (int usage : e.usages) {
            auto* key = contact->add_public_keys();
            key->set_key_usage(static_cast<api::KeyUsage>(usage));
            key->set_public_key(e.contact + std::to_string(usage) + std::string(30, 'k'));
        }
    }
    w_.a.clear_events();
    const size_t bits = w_.a.bits().size();
    EXPECT_FALSE(w_.a.run([&](auto done) { w_.a.contacts().handle_contact_list_reply({}, reply, {}, done); }));
    EXPECT_EQ(w_.a.bits().size(), bits + 1);
    EXPECT_EQ(w_.a.count_rows("Contacts"), 2);
    // The built-in two, c1's two known usages, c2's two.
    EXPECT_EQ(w_.a.count_rows("Public_Keys_Contacts"), 6);
    auto updates = w_.a.events_of<lib::External_Message_UI_Contacts_Updated>("contacts_updated");
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0]->contacts.size(), 2u);
    EXPECT_EQ(updates[0]->contacts[1].add_time, lib::Time_Point{});
}

}  // namespace
}  // namespace messenger_test
