// The catalogue cache: its text format (with the escaping of ":" and "\"), its per-server key and
// the 90-day expiry of its rows.
#include <gtest/gtest.h>

#include "binding_test_support.h"
#include "page_binding/permission_cache.h"
#include "settings_db/test/held_settings.h"

namespace binding_test {
namespace {

namespace cache = ui::permission_cache;

std::string names_of(const std::vector<ui::PermissionInfo>& definitions) {
    std::string out;
    for (const auto& d : definitions) out += std::to_string(d.id) + "=" + d.name + "/" + d.description + ";";
    return out;
}

TEST(PermissionCacheText, DefinitionsReadBackAsWritten) {
    struct Case {
        const char* text;
        const char* definitions;
    };
    const Case cases[] = {
        {"1:a:x:2:b:", "1=a/x;2=b/;"},                    // two complete definitions, in stored order
        {"1:a:x:2:b", "1=a/x;"},                          // the last one lacks its description
        {"1:a:x:2:b:y:x3:c:z", "1=a/x;2=b/y;"},          // an id with a letter in front ends the list
        {"1:a:x:2:b:y:3x:c:z", "1=a/x;2=b/y;3=c/z;"},    // digits first: read as a number
        {"1:a\\:b:x\\\\y", "1=a:b/x\\y;"},                // escaped ":" and "\"
        {"1:name:a:b:2:n:d", "1=name/a;"},                 // an unescaped ":" shifts what follows
        {"", ""},
        {"4294967296:a:b", ""},                            // beyond 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(names_of(cache::decode_definitions(c.text)), c.definitions) << c.text;

    const std::vector<ui::PermissionInfo> tricky = {{1, "a", "x"}, {2, "b", ""}, {3, "x:y\\", "\\:desc:"}};
    EXPECT_EQ(cache::encode_definitions({{1, "a", "x"}, {2, "b", ""}}), "1:a:x:2:b:");
    EXPECT_EQ(names_of(cache::decode_definitions(cache::encode_definitions(tricky))), names_of(tricky));
}

TEST(PermissionCacheText, GroupEndIdsAndKeys) {
    EXPECT_EQ(cache::encode_group_end_ids({10, 20}), "10:20");
    EXPECT_EQ(cache::encode_group_end_ids({}), "");
    EXPECT_EQ(cache::decode_group_end_ids("10:20"), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(cache::decode_group_end_ids("10:x:30"), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(cache::key_of(1500, "A="), "1500:413d");
    EXPECT_EQ(cache::key_of(0, "A="), "");
    EXPECT_EQ(cache::key_of(1500, ""), "");
}

TEST(PermissionCacheRows, StoredPerServerAndDroppedAfterNinetyDays) {
    ScopedSettings settings;
    std::int64_t now = 1'000'000'000;
    const cache::SecondsClock clock = [&now] { return now; };
    ui::PermissionCatalogue catalogue{{{1, "a", "x"}, {2, "b:c", ""}}, {10, 20}};
    const std::string first = cache::key_of(1500, "server-one");
    const std::string second = cache::key_of(1500, "server-two");

    // A row of the old form (build number alone) has no time: the first store drops it.
    settings.database.set_value(cache::kListTable, "1500", SettingsValue::text("1:a:x"));
    cache::store(first, catalogue, clock);
    EXPECT_EQ(settings.database.get_value(cache::kListTable, first), "1:a:x:2:b\\:c:");
    EXPECT_EQ(settings.database.get_value(cache::kEndIdTable, first), "10:20");
    EXPECT_FALSE(settings.database.get_value(cache::kListTable, "1500"));
    const auto loaded = cache::load(first);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(names_of(loaded->definitions), "1=a/x;2=b:c/;");
    EXPECT_EQ(loaded->group_end_ids, (std::vector<std::uint32_t>{10, 20}));
    EXPECT_FALSE(cache::load(second));  // another server of the same build is asked itself

    now += cache::kKeepSeconds;  // exactly 90 days: kept
    cache::store(second, catalogue, clock);
    EXPECT_TRUE(cache::load(first));
    now += 1;
    cache::store(second, catalogue, clock);
    EXPECT_FALSE(cache::load(first));
    EXPECT_FALSE(settings.database.get_value(cache::kEndIdTable, first));
    EXPECT_TRUE(cache::load(second));

    // Either row missing counts as not cached.
    settings.database.remove_value(cache::kEndIdTable, second);
    EXPECT_FALSE(cache::load(second));
}

// Another thread holds the file through a whole store: nothing is written, and the rows of the
// servers stored before, whose times could not be read, stay.
TEST(PermissionCacheRows, AStoreWhileTheFileIsHeldElsewhereDropsNothing) {
    ScopedSettings settings;
    std::int64_t now = 1'000'000'000;
    const cache::SecondsClock clock = [&now] { return now; };
    ui::PermissionCatalogue catalogue{{{1, "a", "x"}}, {10}};
    const std::string first = cache::key_of(1500, "server-one");
    const std::string second = cache::key_of(1500, "server-two");
    cache::store(first, catalogue, clock);
    now += 1;
    {
        settings_test::HeldSettings held(settings.database, /*let_go_when_a_reader_gives_up=*/false);
        cache::store(second, catalogue, clock);
        EXPECT_GE(held.gave_up(), 1);
    }
    EXPECT_TRUE(cache::load(first));
    EXPECT_EQ(settings.database.get_value(cache::kTimeTable, first), std::to_string(now - 1));
    EXPECT_FALSE(cache::load(second));
}

}  // namespace
}  // namespace binding_test
