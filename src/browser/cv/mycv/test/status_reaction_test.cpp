// The reaction to the sync library's status: page events, collisions settled without the user,
// the default identity.
#include <functional>

#include "Sync_Serializing.pb.h"
#include "mycv_fixture.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

namespace pb = ::com::corvelant::sync::proto;
using Options = cs::Collision_Options;

// Feeds collisions, statuses and events to the fake sync library or straight to the facade, and
// checks which options were solved and what reached the page. with_timestamp and collision_of turn
// two serialized records into a collision whose sides have chosen times. A test delivers the
// collision, then an idle status, drains the pump and only then reads solved_options. Other tests
// start from the idle status alone to see when a default identity is made or marked.
std::string with_timestamp(const std::string& record, std::uint64_t timestamp) {
    pb::Item_Data d;
    d.ParseFromString(record);
    d.set_timestamp(timestamp);
    return d.SerializeAsString();
}

// Takes the local record first, while Collision::set wants the remote one first. Mixing them up
// would turn every answer decided by time around: local 20 against remote 10 would give 5 instead
// of 4.
cs::Collision collision_of(const std::string& local, const std::string& remote, Options first, Options second) {
    using Str = ::com::corvelant::interfaces::Std_Wrapper_Const_String<const std::string>;
    cs::Collision c;
    c.set(Str(remote), Str(local), first, second);
    return c;
}

class Status_Test : public Mycv_Test {
protected:
    // The status reaches the glue through the pump, so its effects can be checked only after the
    // drain. A failed ASSERT here leaves this helper only; the calling test goes on.
    void idle() {
        lib->deliver_status(cs::Sync_Status::idle);
        ASSERT_TRUE(pump.drain());
    }
};

TEST_F(Status_Test, CollisionAnswersByOptionPair) {
    struct Case {
        Options first, second;
        std::uint64_t local_time, remote_time;
        std::vector<int> solved;
    };
    // For use_local_item with use_remote_item the times decide: 20 against 10 gives 4, the local
    // side, and 5 against 10 gives 5, the remote one. Equal times go to the remote side. In the
    // fourth row the pair itself decides: the answer is 4 although the remote record is newer.
    const Case table[] = {
        {Options::use_local_item, Options::use_remote_item, 20, 10, {4}},
        {Options::use_local_item, Options::use_remote_item, 10, 10, {5}},
        {Options::use_local_item, Options::use_remote_item, 5, 10, {5}},
        {Options::delete_item_locally, Options::use_local_item, 1, 2, {4}},
        {Options::add_item, Options::move_to_local_item, 1, 2, {2}},
        {Options::do_not_delete_item_locally, Options::add_item, 1, 2, {}},  // left for the user
    };
    ASSERT_EQ(apply({action(VariantType(1u), VariantType(1u), PropertyMap{{"name", "me"}})}), 0u);
    int n = 0;
    for (const auto& c : table) {
        // Each row gets an item of its own, with both sides sharing the id. Counting from 10 keeps
        // the suffix at two digits, so the uuid keeps its length.
        const std::string id = "0c000000-0000-4000-8000-0000000000" + std::to_string(10 + n++);
        // The fake library lives through all rows and would still hold the answers of the row
        // before.
        lib->solved_options.clear();
        lib->deliver_collision(collision_of(with_timestamp(us::test::identity_record(id, "mine", false), c.local_time),
                                            with_timestamp(us::test::identity_record(id, "theirs", false), c.remote_time),
                                            c.first, c.second));
        idle();
        EXPECT_EQ(lib->solved_options, c.solved) << static_cast<int>(c.first) << "," << static_cast<int>(c.second)
                                                 << " " << c.local_time << "/" << c.remote_time;
        // The last row's collision is left unanswered, so the handler is emptied by hand.
        sync->collision_handler().clear();
        lib->deliver_status(cs::Sync_Status::syncing);  // nothing happens
        ASSERT_TRUE(pump.drain());
    }
}

// The configuration item and whisper lists changed on two devices: the newer side wins, so the
// item goes on synchronising instead of waiting for an answer that never comes.
TEST_F(Status_Test, ConfigAndWhisperListCollisionsAreSettledByTheNewerSide) {
    // The config item's uuid is the same on every device.
    const auto config = [](const std::string&) { return us::test::config_record("11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa"); };
    const auto whisper = [](const std::string& name) {
        return us::test::whisper_record("0c000000-0000-4000-8000-0000000000aa", name);
    };
    // The config function ignores its argument, so its two sides differ in the timestamp alone,
    // while the whisper lists differ in name as well.
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> record;
        std::uint64_t local_time, remote_time;
        std::vector<int> solved;
    } cases[] = {
        {"config, local newer", config, 20, 10, {4}},
        {"config, remote newer", config, 10, 20, {5}},
        {"whisper list, local newer", whisper, 20, 10, {4}},
        {"whisper list, remote newer", whisper, 10, 20, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lib->solved_options.clear();
        lib->deliver_collision(collision_of(with_timestamp(c.record("mine"), c.local_time),
                                            with_timestamp(c.record("theirs"), c.remote_time),
                                            Options::use_local_item, Options::use_remote_item));
        idle();
        EXPECT_EQ(lib->solved_options, c.solved);
        // A settled collision must also leave the handler, or it would still count as waiting for
        // the user.
        EXPECT_EQ(sync->collision_handler().size(), 0u);
        sync->collision_handler().clear();
    }
}

TEST_F(Status_Test, IdleWithoutIdentitiesMakesTheDefaultOne) {
    // Set after SetUp, so the new identity takes its nickname from the account name as it is when
    // the idle status arrives.
    am->user_name = "Al";
    idle();
    const auto identities = sync->get_identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0].id_name, "Default");
    EXPECT_EQ(identities[0].nickname, "Al___");
    EXPECT_TRUE(identities[0].is_default);
    EXPECT_FALSE(identities[0].unique_identity.empty());
    // front() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(page.seen().empty());
    EXPECT_EQ(page.seen().front(), "onSyncUiStatus");
    EXPECT_EQ(page.numbers.front(), 0u);
    // A second idle status makes no second one.
    idle();
    EXPECT_EQ(sync->get_identities().size(), 1u);
}

TEST_F(Status_Test, IdleMarksTheFirstIdentityDefaultWhenNoneIs) {
    // Neither record is marked as default. The idle status marks the one get_identities lists
    // first and adds no third, so the size stays 2.
    lib->put(0, us::test::identity_record("", "first", false));
    lib->put(0, us::test::identity_record("", "second", false));
    idle();
    const auto identities = sync->get_identities();
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_TRUE(identities[0].is_default);
    EXPECT_FALSE(identities[1].is_default);
}

TEST_F(Status_Test, NoDefaultIdentityWhenTheVoiceLibraryRefuses) {
    // Without a key from the voice library no identity is stored, not even an incomplete one. The
    // code 3 comes back in the log entry.
    voice.set_result("createIdentity", 3);
    idle();
    EXPECT_TRUE(sync->get_identities().empty());
    EXPECT_TRUE(app_log.contains("Failed to create identity: 3"));
}

TEST_F(Status_Test, OtherStatusesReachThePage) {
    struct Case {
        cs::Sync_Status status;
        std::vector<std::string> events;
        std::vector<std::uint32_t> numbers;
    };
    // invalid_password reaches the page as 1 under the event name that carries 0 for idle. The
    // last two rows expect silence, which the page.clear() before each status makes visible.
    const Case table[] = {{cs::Sync_Status::invalid_password, {"onSyncUiStatus"}, {1}},
                          {cs::Sync_Status::sync_deactivated, {"syncDeactivatedEvent"}, {}},
                          {cs::Sync_Status::comparing, {}, {}},
                          {cs::Sync_Status::refusing_to_sync, {}, {}}};
    for (const auto& c : table) {
        page.clear();
        lib->deliver_status(c.status);
        ASSERT_TRUE(pump.drain());
        EXPECT_EQ(page.seen(), c.events) << static_cast<int>(c.status);
        EXPECT_EQ(page.numbers, c.numbers) << static_cast<int>(c.status);
    }
    // Nothing once the engine has stopped.
    sync->shutdown();
    page.clear();
    // Raised on the registry itself, past the library and the pump, so the handlers are what must
    // stay silent. The idle status would otherwise also make a default identity here.
    sync->event_handler()->raise<us::Event_Sync_Status>(cs::Sync_Status::invalid_password);
    sync->event_handler()->raise<us::Event_Sync_Status>(cs::Sync_Status::idle);
    EXPECT_TRUE(page.seen().empty());
}

TEST_F(Status_Test, ItemEventsReachThePage) {
    lib->put(0, us::test::bookmark_record("", "b"));
    lib->deliver_events({});  // nothing changed
    ASSERT_TRUE(pump.drain());
    // Drops what the put and the empty delivery may have emitted, so that the lists below come
    // from the solved collision alone.
    page.clear();
    sync->solve_collision(collision_of(us::test::bookmark_record("", "x"), us::test::bookmark_record("", "x"),
                                       Options::use_local_item, Options::use_remote_item),
                          Options::use_local_item);
    // A solved collision raises 9: both lists go to the page.
    EXPECT_EQ(page.seen(), (std::vector<std::string>{"identitiesChangedEvent", "bookmarksChangedEvent"}));
    ASSERT_EQ(page.bookmark_maps.size(), 1u);
    // The payload carries the bookmark list itself, so the page need not ask for it after the
    // event.
    EXPECT_EQ(std::get<std::vector<PropertyMap>>(page.bookmark_maps[0].at("bookmarks").storage()).size(), 1u);
}

TEST_F(Status_Test, HotkeyEventReloadsTheHotkeysFirst) {
    auto& registry = *sync->event_handler();
    // raise runs the handlers before it returns, so the counter and the page can be read without a
    // drain. One event gives one reload through the host's hook and one page event.
    registry.raise<us::Event_Hotkeys_Changed>();
    EXPECT_EQ(hotkey_reloads, 1);
    EXPECT_EQ(page.seen(), std::vector<std::string>{"hotkeyProfilesChangedEvent"});
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
