// Two clients through the loopback back end: contact invitation and acceptance, a chat created,
// joined, ranked and left by removal, the permission definitions, the refresh rules (one refresh of
// a kind at a time; a failed fetch still reports its bit) and a chats reply that cannot be stored.
#include "Two_Clients.h"

#include "chats/Chat_Queries.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace messenger_test {
namespace {

using lib::chat::Id;
using lib::chats::Chat_With_Contacts;

// Builds the lookup for an invitation by alias; every alias in these tests lies in the domain
// "test".
lib::contact::Lookup_Contact alias(const std::string& name) {
    lib::contact::Lookup_Contact lookup;
    lookup.name = name;
    lookup.domain = "test";
    return lookup;
}

// Reads the chats from the client's own database, on its worker, for the identities of its
// account. It shows what the last refresh stored and asks the back end for nothing.
std::vector<Chat_With_Contacts> chats_of(Client& c) {
    return c.on_worker([&] {
        auto [error, own] = c.root().account_manager().get_private_identity_ids();
        auto [read_error, list] = lib::chats::get_chats_with_contacts(c.chats().dao(), own, {});
        EXPECT_FALSE(read_error);
        return list;
    });
}

// Counts the stored keys of one member in one chat; ids are kept in the tables as text of the form
// "id@datacenter". A failed query gives -1, which becomes the largest size_t, so it cannot pass
// for "no keys" or for the 2 the tests expect.
size_t chat_keys_of(Client& c, const Id& chat, const lib::identity::Id& member) {
    return static_cast<size_t>(c.on_worker([&] {
        auto [error, rows] = c.root().database_manager()->database()->select_query<int>(
            "SELECT COUNT(*) FROM Public_Keys_Chats WHERE chat_id = '" + chat.id + "@" + chat.datacenter +
                "' AND identity_id = '" + member.id + "@" + member.datacenter + "'",
            [](const lib::database::IDatabase_Row& row) { return row.get_int(0); });
        return error || rows.empty() ? -1 : rows[0];
    }));
}

// Answers from the client's own permission data, so a change made by another member shows after
// this client has refreshed its contacts.
int group_of(Client& c, const Id& chat, const lib::identity::Id& member) {
    return c.on_worker([&] { return c.chats().permissions().get_permission_group_id(chat, member); });
}

// Refreshes every kind on one client.
void refresh_all(Client& c) {
    // Each run waits for its callback, so the three fetches go one after another and are finished
    // when this returns.
    EXPECT_FALSE(c.run([&](auto done) { c.chats().on_chat_invites_changed(done); }));
    EXPECT_FALSE(c.run([&](auto done) { c.chats().on_chats_changed(done); }));
    EXPECT_FALSE(c.run([&](auto done) { c.chats().on_chat_contacts_changed(done); }));
}

// Alice creates a chat inviting Bob; Bob accepts; both refreshed.
Id shared_chat(Two_Clients& w) {
    // Error and id travel together through the promise, so both can be checked on the test's
    // thread once the callback has run.
    auto promise = std::make_shared<std::promise<std::pair<std::error_code, Id>>>();
    w.a.on_worker([&] {
        w.a.chats().create_chat(w.a.id, "Team", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0,
                                {{w.b.id, "bob"}},
                                [promise](std::error_code e, Id chat) { promise->set_value({e, chat}); });
        return 0;
    });
    auto [error, chat] = promise->get_future().get();
    EXPECT_FALSE(error);
    // The count is the total since the peer was created, so this wait does its job for the first
    // chat of a peer. A test that creates a second chat has to wait for 2.
    EXPECT_TRUE(w.peer.wait_for_calls("inviteToChat", 1, kHangBound));
    EXPECT_FALSE(w.b.run([&](auto done) { w.b.chats().on_chat_invites_changed(done); }));
    // `chat` is a structured binding, which a lambda cannot capture directly before C++20; the
    // initialiser makes a plain reference out of it.
    EXPECT_FALSE(w.b.run([&, &chat = chat](auto done) { w.b.chats().accept_chat_invite(w.b.id, chat, done); }));
    // Alice refreshes after Bob's acceptance, since her copy of the member list dates from before
    // it.
    refresh_all(w.a);
    refresh_all(w.b);
    return chat;
}

// The sections build on each other: the chat follows the accepted contact, the change of rank
// needs the chat's members, and the removal comes last because it empties Bob's tables.
TEST(ChatsContactsFlowTest, TwoClientsBecomeContactsShareAChatAndPartByRemoval) {
    Two_Clients w;
    w.start();
    for (Client* c : {&w.a, &w.b}) {
        // The fetches may report in any order, so the bits are sorted first. Each of the five has
        // to appear exactly once after the start.
        auto bits = c->bits();
        std::sort(bits.begin(), bits.end());
        EXPECT_EQ(bits, (std::vector<int>{1, 2, 4, 8, 16})) << c->user;
    }

    // ---- contacts: Alice invites Bob by alias, Bob accepts ----
    auto invite = std::make_shared<lib::External_Message_Contacts_Invite_Contact>(w.a.id, alias("bob"));
    ASSERT_EQ(w.a.result_of(invite), 0);
    // Both sides fetch the list while the invitation is still open, so Bob knows of it before he
    // accepts.
    for (Client* c : {&w.a, &w.b}) ASSERT_FALSE(c->run([&](auto done) { c->contacts().update_contact_list(done); }));
    ASSERT_EQ(w.b.result_of(std::make_shared<lib::External_Message_Contacts_Accept_Contact>(w.b.id, w.a.id)), 0);
    for (Client* c : {&w.a, &w.b}) {
        // Drops the events of the earlier fetch, so that exactly one update is left to check.
        c->clear_events();
        ASSERT_FALSE(c->run([&](auto done) { c->contacts().update_contact_list(done); }));
        auto updates = c->events_of<lib::External_Message_UI_Contacts_Updated>("contacts_updated");
        ASSERT_EQ(updates.size(), 1u) << c->user;
        ASSERT_EQ(updates[0]->contacts.size(), 1u);
        // Each client is checked against the identity of the other one.
        const Client& other = c == &w.a ? w.b : w.a;
        EXPECT_EQ(updates[0]->contacts[0].contact_identity_id, other.id);
        EXPECT_EQ(updates[0]->contacts[0].state, lib::contacts::ACCEPTED);
        // Both clients had fetched this contact before, with the invitation still open. It is
        // reported as added now, after the acceptance.
        EXPECT_EQ(updates[0]->added_contacts, std::vector<lib::identity::Id>{other.id});
        const auto keys = c->on_worker([&] {
            return std::get<1>(c->root().get_keys_service().get_public_keys({other.id}, lib::keys::ALL));
        });
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].public_keys.size(), 2u) << c->user;
        // The list as the application reads it.
        auto list = c->command(std::make_shared<lib::External_Message_Contacts_Get_Contact_List>());
        auto* answer = dynamic_cast<lib::External_Message_Contacts_Get_Contact_List_Return*>(list.get());
        // The cast gives null for an answer of another type; the assertion stops the test before
        // the pointer is used.
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->contacts.size(), 1u);
    }

    // ---- a chat: both see both members and their chat keys ----
    w.a.clear_events();
    // Alice's events were cleared just before, so those counted below cover the whole history of
    // this chat.
    const Id chat = shared_chat(w);
    for (Client* c : {&w.a, &w.b}) {
        auto list = chats_of(*c);
        ASSERT_EQ(list.size(), 1u) << c->user;
        EXPECT_EQ(list[0].chat.chat_id, chat);
        // The members include the client's own identity: Alice and Bob make 2. With two keys each,
        // either client holds four key rows for the chat.
        EXPECT_EQ(list[0].contacts.size(), 2u);
        EXPECT_EQ(chat_keys_of(*c, chat, w.a.id), 2u) << c->user;
        EXPECT_EQ(chat_keys_of(*c, chat, w.b.id), 2u) << c->user;
    }
    // Bob joined by invitation and is in group 3, as Alice's client sees it; the ranks below start
    // from there.
    EXPECT_EQ(group_of(w.a, chat, w.b.id), 3);

    // Each history action is raised once, a repeated refresh raises none.
    const int history = w.a.count_rows("Chat_Events");
    EXPECT_GE(history, 2);
    // One event per stored row: a row without an event and an action raised twice would both break
    // the equality.
    EXPECT_EQ(static_cast<int>(w.a.events_of<lib::External_Message_UI_Chat_New_Event>("chat_new_event").size()), history);
    w.a.clear_events();
    // The same history arrives again; neither a new event nor a new row may come of it.
    ASSERT_FALSE(w.a.run([&](auto done) { w.a.chats().on_chat_contacts_changed(done); }));
    EXPECT_TRUE(w.a.events_of<lib::External_Message_UI_Chat_New_Event>("chat_new_event").empty());
    EXPECT_EQ(w.a.count_rows("Chat_Events"), history);

    // ---- ranks: Bob (group 3) may not remove Alice; the owner sets Bob to group 2 ----
    const size_t removals = w.calls("removeFromChat");
    // Bob's client refuses by itself with 2004, and the unchanged call count shows that nothing
    // was sent.
    EXPECT_EQ(w.b.run([&](auto done) { w.b.chats().remove_from_chat(w.b.id, chat, w.a.id, done); }).value(), 2004);
    EXPECT_EQ(w.calls("removeFromChat"), removals);
    ASSERT_FALSE(w.a.run([&](auto done) { w.a.chats().set_permission_group(w.a.id, chat, w.b.id, 2, done); }));
    // Alice's change is on the back end; Bob's client learns of it through this refresh, and his
    // group is read after it.
    ASSERT_FALSE(w.b.run([&](auto done) { w.b.chats().on_chat_contacts_changed(done); }));
    EXPECT_EQ(group_of(w.b, chat, w.b.id), 2);

    // ---- a newer definitions stamp refreshes the groups ----
    const size_t definitions = w.calls("getPermissionDefinitions");
    ASSERT_FALSE(w.a.run([&](auto done) { w.a.chats().on_chats_changed(done); }));
    EXPECT_EQ(w.calls("getPermissionDefinitions"), definitions);  // same stamp: nothing asked
    // A stamp other than the one stored makes the next chats refresh ask for the definitions
    // again.
    w.peer.set_permission_stamp(7);
    w.a.clear_events();
    ASSERT_FALSE(w.a.run([&](auto done) { w.a.chats().on_chats_changed(done); }));
    // The definitions are asked for on the side; wait (bounded only against a hang) for their event.
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    // The chats refresh can finish before the definitions arrive, so its callback is no signal for
    // them. Counting the calls before the event is there could still give the old number.
    while (w.a.events_of<lib::External_Message>("permission_groups_updated").empty() &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(w.calls("getPermissionDefinitions"), definitions + 1);
    auto updated = w.a.events_of<lib::External_Message_UI_Permission_Groups_Updated>("permission_groups_updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]->permission_groups.size(), 3u);
    // The new stamp is stored with the groups, which is what lets a later refresh with the same
    // stamp ask for nothing.
    EXPECT_EQ(w.a.on_worker([&] { return std::get<1>(w.a.chats().dao().get_permission_group_timestamp({})); }), 7);

    // ---- Alice removes Bob: his chat, its events and chat keys go at his next refresh ----
    ASSERT_FALSE(w.a.run([&](auto done) { w.a.chats().remove_from_chat(w.a.id, chat, w.b.id, done); }));
    // Without events at this point the zero expected below would prove nothing.
    ASSERT_GT(w.b.count_rows("Chat_Events"), 0);
    w.b.clear_events();
    ASSERT_FALSE(w.b.run([&](auto done) { w.b.chats().on_chats_changed(done); }));
    // This was Bob's only chat, so whole tables can be compared with zero instead of rows of one
    // chat.
    EXPECT_EQ(w.b.count_rows("Chats"), 0);
    EXPECT_EQ(w.b.count_rows("Chat_Events"), 0);
    EXPECT_EQ(w.b.count_rows("Public_Keys_Chats"), 0);
    auto chats_updated = w.b.events_of<lib::External_Message_UI_Chats_Updated>("chats_updated");
    ASSERT_EQ(chats_updated.size(), 1u);
    EXPECT_TRUE(chats_updated[0]->chats.empty());
    // The event carries both sides of the change: the remaining chats, here none, and the id of
    // the one that went.
    EXPECT_EQ(chats_updated[0]->removed_chats, std::vector<Id>{chat});
}

TEST(ChatsContactsFlowTest, RefreshesOfOneKindRunOneAtATime) {
    Two_Clients w;
    w.start();
    const Id chat = shared_chat(w);
    (void)chat;
    const int events = w.a.count_rows("Chat_Events");

    // Three notices in one go: one fetch runs, one more answers the other two.
    for (const auto& [method, notice] :
         std::vector<std::pair<std::string, void (lib::chats::Chats_Service::*)(lib::Done_Callback)>>{
             {"getChats", &lib::chats::Chats_Service::on_chats_changed},
             {"getChatContacts", &lib::chats::Chats_Service::on_chat_contacts_changed},
             {"getChatInvites", &lib::chats::Chats_Service::on_chat_invites_changed}}) {
        w.a.clear_events();
        const size_t before = w.calls(method);
        // Counter and promise are shared with the callbacks, which outlive the worker job that
        // hands them over.
        auto answered = std::make_shared<std::atomic<int>>(0);
        auto all = std::make_shared<std::promise<void>>();
        // The three notices go out within one worker job, so that the second and third meet a
        // fetch already under way.
        w.a.on_worker([&, notice = notice] {
            for (int i = 0; i < 3; ++i) {
                (w.a.chats().*notice)([answered, all](std::error_code e) {
                    EXPECT_FALSE(e);
                    // fetch_add returns the value before the addition: the three callbacks see 0,
                    // 1 and 2, and the one that sees 2 is the last.
                    if (answered->fetch_add(1) == 2) all->set_value();
                });
            }
            return 0;
        });
        ASSERT_EQ(all->get_future().wait_for(kHangBound), std::future_status::ready) << method;
        // Three notices make two calls. The running fetch may have been answered before the later
        // changes, so one more is needed, and it serves both waiting notices.
        EXPECT_EQ(w.calls(method), before + 2) << method;
    }
    // Nothing stored twice, no history raised again.
    EXPECT_EQ(w.a.count_rows("Chat_Events"), events);
    EXPECT_TRUE(w.a.events_of<lib::External_Message>("chat_new_event").empty());

    // Contact fetches likewise.
    const size_t lists = w.calls("getContactList");
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto both = std::make_shared<std::promise<void>>();
    w.a.on_worker([&] {
        for (int i = 0; i < 2; ++i) {
            w.a.contacts().update_contact_list([answered, both](std::error_code) {
                // Two callbacks here, so the second one sees 1 and ends the wait.
                if (answered->fetch_add(1) == 1) both->set_value();
            });
        }
        return 0;
    });
    ASSERT_EQ(both->get_future().wait_for(kHangBound), std::future_status::ready);
    // The second request is not folded into the running fetch but gets one of its own: two
    // requests, two calls.
    EXPECT_EQ(w.calls("getContactList"), lists + 2);
}

// Whoever waits for a bit must not hang on a failed fetch, so each failure has to return an error
// and still report exactly one bit.
TEST(ChatsContactsFlowTest, AFailedFetchStillReportsItsBit) {
    Two_Clients w;
    w.start();
    struct Case {
        std::string method;
        void (lib::chats::Chats_Service::*notice)(lib::Done_Callback);
        int bit;
        messenger_peer::Fault fault;
    };
    messenger_peer::Fault dropped;
    // With `times` at 1 the fault hits the next call of its method and is then used up, so a case
    // does not disturb the one after it. One kind of fault loses the reply, the other rejects the
    // call.
    dropped.times = 1;
    dropped.drop_reply = true;
    messenger_peer::Fault refused;
    refused.times = 1;
    refused.reject_code = 14;  // UNAVAILABLE
    const std::vector<Case> cases = {
        {"getChats", &lib::chats::Chats_Service::on_chats_changed, 2, dropped},
        {"getChatContacts", &lib::chats::Chats_Service::on_chat_contacts_changed, 8, refused},
        {"getChatInvites", &lib::chats::Chats_Service::on_chat_invites_changed, 4, refused},
    };
    for (const auto& c : cases) {
        w.peer.set_fault(c.method, c.fault);
        // The bits reported since the start stay in the list, so the case compares with the size
        // before it: one more entry, and that entry is its own bit.
        const size_t bits = w.a.bits().size();
        EXPECT_TRUE(w.a.run([&](auto done) { (w.a.chats().*c.notice)(done); })) << c.method;
        auto after = w.a.bits();
        ASSERT_EQ(after.size(), bits + 1) << c.method;
        EXPECT_EQ(after.back(), c.bit);
    }
    // The initial combined fetch: every bit reported although the reply never comes; start-up succeeds.
    w.a.close();
    // The fault has to be in place before the login, because the combined fetch belongs to the
    // start-up that follows it.
    w.peer.set_fault("getChatsCombined", dropped);
    w.a.open();
    ASSERT_EQ(w.a.login(), 0);
    auto bits = w.a.bits();
    std::sort(bits.begin(), bits.end());
    EXPECT_EQ(bits, (std::vector<int>{1, 2, 4, 8, 16}));
    // Shows that the reply really was dropped; otherwise the bits above could come from an
    // ordinary fetch.
    EXPECT_EQ(w.peer.count("getChatsCombined", "dropped_reply"), 1u);
}

TEST(ChatsContactsFlowTest, ChatsReplyThatCannotBeStoredRemovesNothing) {
    Two_Clients w;
    w.start();
    const Id chat = shared_chat(w);
    // A chat the server no longer lists, with an event and a member key.
    ASSERT_TRUE(w.a.execute("INSERT INTO Chats (chat_id, name) VALUES ('ghost@dc1.test', 'Ghost')"));
    // The made-up chat gets a member key and, below, an event, so the test can tell whether
    // dependent rows share the fate of their chat.
    ASSERT_TRUE(w.a.execute("INSERT INTO Public_Keys_Chats (chat_id, identity_id, key_usage, public_key) "
                            "VALUES ('ghost@dc1.test', 'x@dc1.test', 3, 'AA')"));
    const int events = w.a.count_rows("Chat_Events");
    // Moves an existing event to the made-up chat instead of adding one, so the total in `events`
    // stays valid.
    ASSERT_TRUE(w.a.execute("UPDATE Chat_Events SET chat_id = 'ghost@dc1.test' WHERE message_index = 1"));
    // Makes each insert into Chats fail while deletions still work, so storing the reply breaks
    // off part way. A temporary trigger belongs to the database connection that created it.
    ASSERT_TRUE(w.a.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON Chats BEGIN SELECT RAISE(ABORT, 'no'); END"));

    w.a.clear_events();
    EXPECT_TRUE(w.a.run([&](auto done) { w.a.chats().on_chats_changed(done); }));
    // The shared chat and the made-up one are both still there. Had the removal been kept without
    // the inserts, the count would be lower.
    EXPECT_EQ(w.a.count_rows("Chats"), 2);  // rolled back whole
    EXPECT_EQ(w.a.count_rows("Chat_Events"), events);
    EXPECT_EQ(w.a.count_rows("Public_Keys_Chats WHERE chat_id = 'ghost@dc1.test'"), 1);
    auto updated = w.a.events_of<lib::External_Message_UI_Chats_Updated>("chats_updated");
    // The update event is raised even after the failure, but it must not name a chat as removed
    // that is still stored.
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_TRUE(updated[0]->removed_chats.empty());

    // The same refresh without the trigger now removes the made-up chat with its event and its
    // key. The two keys of Bob in the shared chat stay, so the removal is limited to the chat that
    // is gone.
    ASSERT_TRUE(w.a.execute("DROP TRIGGER refuse"));
    EXPECT_FALSE(w.a.run([&](auto done) { w.a.chats().on_chats_changed(done); }));
    EXPECT_EQ(w.a.count_rows("Chats"), 1);
    EXPECT_EQ(w.a.count_rows("Chat_Events WHERE chat_id = 'ghost@dc1.test'"), 0);
    EXPECT_EQ(w.a.count_rows("Public_Keys_Chats WHERE chat_id = 'ghost@dc1.test'"), 0);
    EXPECT_EQ(chat_keys_of(w.a, chat, w.b.id), 2u);
}

// A zero character in a chat's name, a member's name or an invitation's names is stored with the
// rest of each list and read back whole; the other chat's members and keys are kept up to date.
TEST(ChatsContactsFlowTest, ZeroCharactersInNamesAreStoredWithTheRestOfTheLists) {
    Two_Clients w;
    w.start();
    const Id plain = shared_chat(w);
    // The length is given because a plain literal would end at the zero character: "Te" with 2
    // characters instead of all 5.
    const std::string name("Te\0am", 5);
    const std::string bobs_name("b\0b", 3);
    // Bob's identity as the back end names him to every member.
    w.peer.add_account({"bob", e2e::kHash, "dc1.test", {{"bob-id", bobs_name}}});
    // An invitation still open when the lists are refreshed, with the hostile names.
    auto invited = std::make_shared<std::promise<std::error_code>>();
    // The callback ignores the new chat's id; the test takes it from the invitation Bob has
    // stored.
    w.a.on_worker([&] {
        w.a.chats().create_chat(w.a.id, name, lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0,
                                {{w.b.id, bobs_name}}, [invited](std::error_code e, Id) { invited->set_value(e); });
        return 0;
    });
    ASSERT_FALSE(invited->get_future().get());
    // The first invitation belonged to the plain chat, so the one for this chat is the second
    // call.
    ASSERT_TRUE(w.peer.wait_for_calls("inviteToChat", 2, kHangBound));
    EXPECT_FALSE(w.b.run([&](auto done) { w.b.chats().on_chat_invites_changed(done); }));
    const auto invites = w.b.on_worker([&] { return std::get<1>(w.b.chats().dao().get_chat_invites({})); });
    // Bob has accepted the earlier invitation, so the open one is the only one left in his list.
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].chat_name, name);
    EXPECT_EQ(invites[0].invitee_name, bobs_name);
    const Id hostile = invites[0].chat_id;
    EXPECT_FALSE(w.b.run([&](auto done) { w.b.chats().accept_chat_invite(w.b.id, hostile, done); }));
    refresh_all(w.a);
    refresh_all(w.b);

    EXPECT_EQ(w.b.count_rows("Chats"), 2);
    for (const auto& entry : chats_of(w.b)) {
        // If this chat were missing, the loop would check nothing; the count of 2 above rules that
        // out.
        if (!(entry.chat.chat_id == hostile)) continue;
        EXPECT_EQ(entry.chat.name, name);
        std::vector<std::string> names;
        for (const auto& member : entry.contacts) names.push_back(member.contact_name);
        EXPECT_NE(std::find(names.begin(), names.end(), bobs_name), names.end());
    }
    // Two chats with two members each make 4 rows, so no member was lost behind a name with a zero
    // character.
    EXPECT_EQ(w.b.count_rows("Chat_Contacts"), 4);
    // Alice's keys are checked in both chats: the plain one must not suffer from being stored
    // together with the other.
    EXPECT_EQ(chat_keys_of(w.b, plain, w.a.id), 2u);
    EXPECT_EQ(chat_keys_of(w.b, hostile, w.a.id), 2u);
}

}  // namespace
}  // namespace messenger_test
