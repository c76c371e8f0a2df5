// The record's list collections: groups, permission values, the catalogue, needed permissions,
// privilege keys, and the bound on lists a server never finishes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "captured_app_log.h"
#include "connection_state/server_connection_state.h"
#include "fake_voice_lib.h"

namespace {

namespace ui = com::corvelant::client::ui;
using cv_testing::FakeVoiceLib;

// Gives each test a fresh record for connection 1. Members are built in declaration order, so
// `record` stays last: its constructor already calls the library through the fake's api(), and the
// log capture should be in place by then.
class Lists : public ::testing::Test {
protected:
    Lists() {
        fake.set_initialised(true);
        fake.add_handler(1, 4);
    }
    static ui::GroupEntry group(std::uint64_t id, const std::string& name, std::int32_t sort_id = 0) {
        ui::GroupEntry entry;
        entry.id = id;
        entry.name = name;
        entry.sort_id = sort_id;
        return entry;
    }
    CapturedAppLog log;
    FakeVoiceLib fake;
    ui::ServerConnectionState record{FakeVoiceLib::api(), 1};
};

// Follows both group kinds through pending and current: finishing one kind must not publish the
// other, and each finish replaces what was current.
TEST_F(Lists, AGroupListKeepsTheLastEntryPerIdAndFinishesPerKind) {
    record.add_group(0, group(1, "A"));
    record.add_group(0, group(2, "B"));
    record.add_group(0, group(2, "B2"));
    record.add_group(1, group(9, "C"));
    // Adding an unknown kind is silently ignored, while reading the same kind at the end of this
    // test throws.
    record.add_group(2, group(5, "ignored"));
    EXPECT_TRUE(record.groups(0).empty());  // nothing is current before the end of the list
    record.finish_groups(0);
    auto servers = record.groups(0);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers.at(2).name, "B2");
    EXPECT_TRUE(record.groups(1).empty());  // the channel list is still pending

    // Only id 2 is sent again, so id 1 must vanish with the second finish; a merge would leave two
    // groups.
    record.add_group(0, group(2, "B3"));
    record.finish_groups(0);
    servers = record.groups(0);
    ASSERT_EQ(servers.size(), 1u);  // the second listing replaces the first
    EXPECT_EQ(servers.at(2).name, "B3");
    record.finish_groups(0);
    EXPECT_TRUE(record.groups(0).empty());  // an empty listing empties the kind
    EXPECT_THROW((void)record.groups(2), std::logic_error);
}

TEST_F(Lists, PermissionValuesAreKeptPerTargetUntilTaken) {
    record.add_permission_value(1, 4, 10, 75, false, false, 0);
    // The same permission id under the same key is stored as a second entry, not as an update,
    // which is why two entries come back below.
    record.add_permission_value(1, 4, 10, 20, true, true, 0);
    // A client in a channel is keyed by both ids: two clients of one channel never mix.
    record.add_permission_value(4, 5, 30, 1, false, false, 7);
    record.add_permission_value(4, 5, 31, 2, false, false, 8);
    // Kinds 0 to 3 ignore the second key.
    record.add_permission_value(3, 6, 40, 3, false, false, 99);

    EXPECT_TRUE(record.take_permission_values(1, 5, 0).empty());
    const auto group = record.take_permission_values(1, 4, 0);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].value, 75);
    EXPECT_TRUE(group[1].negated && group[1].skip);
    EXPECT_TRUE(record.take_permission_values(1, 4, 0).empty());  // taking removes

    const auto client7 = record.take_permission_values(4, 5, 7);
    ASSERT_EQ(client7.size(), 1u);
    EXPECT_EQ(client7[0].permission_id, 30u);
    // Reads without removing, and shows that taking client 7's list left client 8's alone.
    EXPECT_EQ(record.permission_values(4, 5, 8).size(), 1u);
    // The value was added with second key 99 and is found with 0, because both are normalised to 0
    // for kind 3.
    EXPECT_EQ(record.take_permission_values(3, 6, 0).size(), 1u);
    EXPECT_THROW(record.add_permission_value(5, 1, 1, 1, false, false, 0), std::logic_error);
}

TEST_F(Lists, TheCatalogueKeepsTheFirstDefinitionAndItsEndIds) {
    record.add_group_end_id(10);
    record.add_group_end_id(20);
    // Ids arrive as 2, then 1, so the check on definitions[0] proves the sorting, not just the
    // arrival order.
    record.add_permission_info(2, "b", "");
    record.add_permission_info(1, "a", "x");
    record.add_permission_info(1, "other", "y");
    const auto catalogue = record.finish_permission_info();
    ASSERT_EQ(catalogue.definitions.size(), 2u);
    EXPECT_EQ(catalogue.definitions[0].id, 1u);
    EXPECT_EQ(catalogue.definitions[0].name, "a");
    EXPECT_EQ(catalogue.group_end_ids, (std::vector<std::int32_t>{10, 20}));
    const auto next = record.finish_permission_info();  // the pending lists were emptied
    EXPECT_TRUE(next.definitions.empty());
    EXPECT_TRUE(next.group_end_ids.empty());
}

// The second value for id 5 replaces 10 with 30 and leaves id 6 untouched; no finishing call is
// needed before reading.
TEST_F(Lists, NeededPermissionsKeepEveryIdWithItsLatestValue) {
    record.set_needed_permission(5, 10);
    record.set_needed_permission(6, 20);
    record.set_needed_permission(5, 30);
    EXPECT_EQ(record.needed_permissions(), (std::map<std::int32_t, std::int32_t>{{5, 30}, {6, 20}}));
}

TEST_F(Lists, PrivilegeKeysComeOutInArrivalOrderOnce) {
    record.add_privilege_key({"k1", 0, 6, 0, 100, "first"});
    record.add_privilege_key({"k2", 1, 8, 3, 200, "second"});
    const auto keys = record.take_privilege_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 6u);
    // std::get throws when the variant holds another type, so these lines check the stored type as
    // well as the value: id_2 must be an unsigned 64-bit number, type a signed 32-bit one.
    EXPECT_EQ(std::get<std::string>(keys[0].at("key").storage()), "k1");
    EXPECT_EQ(std::get<std::uint64_t>(keys[1].at("id_2").storage()), 3u);
    EXPECT_EQ(std::get<std::int32_t>(keys[1].at("type").storage()), 1);
    EXPECT_TRUE(record.take_privilege_keys().empty());
}

// Sends 65546 entries to three lists that share the same limit but count separately, then checks
// that each kept 65536 and logged once.
TEST_F(Lists, AListThatNeverFinishesStopsGrowingWithOneLogLine) {
    const std::size_t limit = ui::ServerConnectionState::kMaxListEntries;
    for (std::size_t i = 0; i < limit + 10; ++i) {
        record.add_group(0, group(i, "g"));
        // Spreads the values over keys 0 to 6. No single key comes near the limit, so the total of
        // 65536 below shows that it applies to the whole store.
        record.add_permission_value(2, i % 7, 1, 1, false, false, 0);
        record.add_permission_info(static_cast<std::uint32_t>(i), "p", "d");
    }
    // The list is full by now; id 3 is already in it, so the entry is overwritten instead of
    // dropped.
    record.add_group(0, group(3, "known ids are still updated"));
    record.finish_groups(0);
    EXPECT_EQ(record.groups(0).size(), limit);
    EXPECT_EQ(record.groups(0).at(3).name, "known ids are still updated");
    EXPECT_EQ(record.finish_permission_info().definitions.size(), limit);
    std::size_t values = 0;
    for (std::uint64_t key = 0; key < 7; ++key) values += record.take_permission_values(2, key, 0).size();
    EXPECT_EQ(values, limit);

    std::size_t lines = 0;
    // The comparison yields a bool that adds 0 or 1, so this counts matching lines.
    for (const auto& line : log.lines()) lines += line.find("the rest is dropped") != std::string::npos;
    EXPECT_EQ(lines, 3u);  // one per list
}

TEST_F(Lists, SubscriptionListsStopGrowingUntilTakenWithOneLogLineEach) {
    const std::size_t limit = ui::ServerConnectionState::kMaxListEntries;
    for (std::size_t i = 0; i < limit + 10; ++i) {
        record.add_subscribed_channel(i + 1);
        record.add_unsubscribed_channel(i + 1);
        // Yields 1 to 65535 and then 1 again at i = 65535, so the 65536 clients kept include a
        // repeated id: the list does not deduplicate.
        record.add_client_id(static_cast<std::uint16_t>(i % 65535 + 1));
    }
    auto taken = record.take_subscription();
    EXPECT_EQ(taken.channels.size(), limit);
    // Channel ids are i + 1, so the last one kept, at index 65535, is 65536, which equals the
    // limit. Had the oldest been dropped instead, the last id would be 65546.
    EXPECT_EQ(taken.channels.back(), limit);  // the first ones stay, in arrival order
    EXPECT_EQ(taken.clients.size(), limit);
    EXPECT_EQ(record.take_unsubscription().size(), limit);
    std::size_t lines = 0;
    for (const auto& line : log.lines()) lines += line.find("the rest is dropped") != std::string::npos;
    EXPECT_EQ(lines, 3u);

    // A take empties the list: the next listing is collected again.
    record.add_subscribed_channel(7);
    record.add_unsubscribed_channel(8);
    EXPECT_EQ(record.take_subscription().channels, std::vector<std::uint64_t>{7});
    EXPECT_EQ(record.take_unsubscription(), std::vector<std::uint64_t>{8});
}

}  // namespace
