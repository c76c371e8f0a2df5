// The channel tree's nesting and display order, and what it makes of a server's broken lists.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "captured_app_log.h"
#include "fake_voice_lib.h"
#include "page_binding/binding_families.h"

namespace {

namespace ui = com::corvelant::client::ui;
using Channel = cv_testing::FakeVoiceLib::Channel;

// Builds channel trees from scripted channel lists and checks their shape. A tree has the list
// "root_channels" and the map "sub_channels", which leads from a parent's id text to its children
// in display order; this helper reduces such a list to its ids. Small tables cover ordering and
// broken lists, a further test covers the largest id and a refused list. LargeTables replaces the
// scripted fake for the size test, which builds its trees on a worker thread under a deadline.
std::vector<std::string> ids_of(const ui::VariantType& list) {
    std::vector<std::string> out;
    for (const auto& entry : std::get<std::vector<ui::PropertyMap>>(list.storage()))
        out.push_back(std::get<std::string>(entry.at("id").storage()));
    return out;
}

TEST(ChannelTree, NestingOrderAndMendedServerLists) {
    struct Case {
        const char* name;
        // Each channel is id, parent, order and name. The order is the id of the sibling it stands
        // below, and 0 means first. In the first case 1 has order 0, 3 stands below 1 and 2 stands
        // below 3, which gives 1, 3, 2.
        std::vector<Channel> channels;
        std::vector<std::string> roots;
        // Parents without children have no entry, so an unexpected empty list fails the
        // comparison.
        std::map<std::string, std::vector<std::string>> subs;
        // Null leaves the log unchecked for that case.
        const char* logged;
    };
    // In the cycle case 1 lies under 2 and 2 under 1. The link is cut at 2, the member listed
    // last, so 2 becomes a root and keeps 1 as its child. Channel 3 is its own parent and becomes
    // a root alone. A channel whose parent is missing also moves to the top level and is still
    // sorted by its order there.
    const Case cases[] = {
        {"chained by order", {{1, 0, 0, "A"}, {2, 0, 3, "B"}, {3, 0, 1, "C"}}, {"1", "3", "2"}, {}, nullptr},
        {"a second first sibling goes last",
         {{1, 0, 0, "X"}, {2, 0, 0, "Y"}, {3, 0, 1, "Z"}},
         {"1", "3", "2"},
         {},
         nullptr},
        {"an order naming nobody goes last",
         {{1, 0, 0, "A"}, {2, 0, 99, "B"}, {3, 0, 1, "C"}},
         {"1", "3", "2"},
         {},
         nullptr},
        {"children listed before their parents",
         {{30, 20, 0, "G"}, {20, 10, 0, "S"}, {21, 10, 20, "T"}, {10, 0, 0, "P"}},
         {"10"},
         {{"10", {"20", "21"}}, {"20", {"30"}}},
         nullptr},
        {"no channels", {}, {}, {}, nullptr},
        {"a missing parent: top level", {{1, 0, 0, "A"}, {2, 99, 1, "B"}}, {"1", "2"}, {}, "not found in channels"},
        {"a cycle is cut at its last member",
         {{1, 2, 0, "A"}, {2, 1, 0, "B"}, {3, 3, 0, "C"}},
         {"2", "3"},
         {{"2", {"1"}}},
         "its own ancestor"},
        {"no first sibling: the server's order", {{1, 0, 5, "A"}, {2, 0, 6, "B"}}, {"1", "2"}, {}, "no first"},
        {"a channel listed twice counts once", {{1, 0, 0, "A"}, {1, 0, 0, "A"}}, {"1"}, {}, "listed twice"},
    };
    for (const Case& c : cases) {
        // The log and the fake are new for each case, so a line logged by an earlier case cannot
        // satisfy this one.
        CapturedAppLog log;
        cv_testing::FakeVoiceLib fake;
        fake.set_initialised(true);
        fake.add_handler(1, 4);
        fake.set_channels(1, c.channels);
        const ui::PropertyMap tree = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
        EXPECT_EQ(ids_of(tree.at("root_channels")), c.roots) << c.name;
        const auto& subs = std::get<ui::PropertyMap>(tree.at("sub_channels").storage());
        // Copied into a plain map so that one comparison finds missing, extra and misplaced
        // parents.
        std::map<std::string, std::vector<std::string>> got;
        for (const auto& [key, value] : subs) got[key] = ids_of(value);
        EXPECT_EQ(got, c.subs) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
        EXPECT_EQ(fake.outstanding(), 0u) << c.name;
    }
}

TEST(ChannelTree, EntriesCarryDecimalTextsAndTheChannelsVariables) {
    cv_testing::FakeVoiceLib fake;
    fake.set_initialised(true);
    fake.add_handler(1, 4);
    // The largest 64-bit id is used as a channel and as a parent, so it has to survive both as a
    // value and as a key of "sub_channels".
    fake.set_channels(1, {{18446744073709551615ULL, 0, 0, "Big"}, {5, 18446744073709551615ULL, 0, "Under"}});
    const ui::PropertyMap tree = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
    const auto& root = std::get<std::vector<ui::PropertyMap>>(tree.at("root_channels").storage()).at(0);
    EXPECT_EQ(root.at("id"), ui::VariantType(std::string("18446744073709551615")));
    EXPECT_EQ(root.at("parent_id"), ui::VariantType(std::string("0")));
    EXPECT_EQ(root.at("order"), ui::VariantType(std::string("0")));
    // Variables are keyed by their index written as text; index 0 holds the name here.
    EXPECT_EQ(std::get<ui::PropertyMap>(root.at("variables").storage()).at("0"), ui::VariantType(std::string("Big")));
    const auto& subs = std::get<ui::PropertyMap>(tree.at("sub_channels").storage());
    const auto& child = std::get<std::vector<ui::PropertyMap>>(subs.at("18446744073709551615").storage()).at(0);
    EXPECT_EQ(child.at("parent_id"), ui::VariantType(std::string("18446744073709551615")));

    // A list the library refuses: an empty tree.
    fake.set_result("getChannelList", 1799);
    const ui::PropertyMap refused = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
    // at() throws on a missing key, so this also proves that a refused list still gives both
    // members, just empty.
    EXPECT_TRUE(ids_of(refused.at("root_channels")).empty());
    EXPECT_TRUE(std::get<ui::PropertyMap>(refused.at("sub_channels").storage()).empty());
}

// A library holding only large channel tables, with hashed lookups (the scripted fake looks
// channels up one by one, which would hide the builder's own cost).
struct LargeTables {
    struct Row {
        std::uint64_t parent = 0;
        std::uint64_t order = 0;
    };
    struct Table {
        std::vector<std::uint64_t> list;
        std::unordered_map<std::uint64_t, Row> rows;
    };
    std::map<std::uint64_t, Table> by_connection;

    // The lambdas in api() capture nothing, so they reach the tables through this one pointer. It
    // is returned by reference to let the test set and clear it, and it must be set before a
    // lookup runs.
    static LargeTables*& current() {
        static LargeTables* tables = nullptr;
        return tables;
    }
    static const Row* find(std::uint64_t connection, std::uint64_t channel) {
        const auto table = current()->by_connection.find(connection);
        if (table == current()->by_connection.end()) return nullptr;
        const auto row = table->second.rows.find(channel);
        return row == table->second.rows.end() ? nullptr : &row->second;
    }
    static ui::VoiceLibApi api() {
        // Another library function used by the builder needs an entry here as well.
        ui::VoiceLibApi api{};
        api.freeMemory = [](void* pointer) -> unsigned int {
            std::free(pointer);
            return 0;
        };
        api.getChannelList = [](std::uint64_t connection, std::uint64_t** result) -> unsigned int {
            const auto table = current()->by_connection.find(connection);
            if (table == current()->by_connection.end()) return cverr::invalid_handler_id;
            const auto& list = table->second.list;
            // One element more than the list holds: calloc leaves it 0, which ends the list for
            // the reader. The block goes back through freeMemory, whose free() matches this
            // calloc.
            auto* out = static_cast<std::uint64_t*>(std::calloc(list.size() + 1, sizeof(std::uint64_t)));
            std::memcpy(out, list.data(), list.size() * sizeof(std::uint64_t));
            *result = out;
            return 0;
        };
        api.getParentChannelOfChannel = [](std::uint64_t connection, std::uint64_t channel,
                                           std::uint64_t* result) -> unsigned int {
            const Row* row = find(connection, channel);
            if (!row) return cverr::invalid_channel_id;
            *result = row->parent;
            return 0;
        };
        api.getChannelVariableAsUInt64 = [](std::uint64_t connection, std::uint64_t channel, std::size_t index,
                                            std::uint64_t* result) -> unsigned int {
            const Row* row = find(connection, channel);
            // Index 8 is the order, the one variable these tables hold. Other indexes are refused.
            if (!row || index != 8) return cverr::invalid_channel_id;
            *result = row->order;
            return 0;
        };
        // Refusing the remaining variables keeps the entries small, and a failed read must not
        // cost a channel its place in the tree.
        api.getChannelVariableAsInt = [](std::uint64_t, std::uint64_t, std::size_t, int*) -> unsigned int {
            return cverr::invalid_channel_id;
        };
        api.getChannelVariableAsString = [](std::uint64_t, std::uint64_t, std::size_t, char**) -> unsigned int {
            return cverr::invalid_channel_id;
        };
        return api;
    }
};

// A server may send tens of thousands of channels in any shape: a chain as deep as the list, and a
// level whose display order runs against the list. Each tree is built in one pass; the deadline
// only bounds a hang: a builder that walks the chain once per channel takes tens of minutes at
// this size under the sanitizers, this one seconds.
TEST(ChannelTree, DeepChainsAndLongLevelsAreBuiltWithoutStalling) {
    constexpr std::uint64_t kCount = 50000;
    // Kept alive past a timed-out build, which still reads them.
    auto* tables = new LargeTables;
    // Set before the worker starts, since the worker reads it without a lock.
    LargeTables::current() = tables;
    // Connection 1: channel k under channel k-1, and channel 1 under the last one: one cycle
    // through every channel, cut at the last listed, which heads the chain.
    // Connection 2: all at the top level, each shown below the one listed after it.
    for (std::uint64_t id = 1; id <= kCount; ++id) {
        tables->by_connection[1].list.push_back(id);
        // Channel 1 gets the parent 50000 and any other channel the one before it. With the cut at
        // 50000 the chain runs 50000, 1, 2 and on to 49999.
        tables->by_connection[1].rows[id] = {id == 1 ? kCount : id - 1, 0};
        tables->by_connection[2].list.push_back(id);
        // Channel 50000 has order 0 and comes first, 49999 stands below it, and so on down to 1.
        tables->by_connection[2].rows[id] = {0, id == kCount ? 0 : id + 1};
    }
    struct Builds {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
        ui::PropertyMap chain, level;
    };
    // Shared with the worker, so the results and the mutex stay alive if the test gives up and
    // returns first.
    auto builds = std::make_shared<Builds>();
    std::thread worker([builds] {
        const ui::VoiceLibApi api = LargeTables::api();
        // Built before the lock is taken. A timed wait must get the mutex back before it can
        // return, so building under the lock would defeat the deadline.
        ui::PropertyMap chain = ui::CVBindingBrowserChannel::build_channel_tree(api, 1);
        ui::PropertyMap level = ui::CVBindingBrowserChannel::build_channel_tree(api, 2);
        std::lock_guard<std::mutex> lock(builds->mutex);
        builds->chain = std::move(chain);
        builds->level = std::move(level);
        builds->done = true;
        builds->done_changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(builds->mutex);
        if (!builds->done_changed.wait_for(lock, std::chrono::seconds(180), [&] { return builds->done; })) {
            lock.unlock();
            // Destroying a thread that is still joinable ends the whole process. FAIL then returns
            // from the test and skips the cleanup at its end, which leaves the tables to the
            // running worker.
            worker.detach();
            FAIL() << "the channel trees were not built within 180 s";
        }
    }
    // After the join no other thread uses the results or the tables, so they are read and freed
    // without the lock.
    worker.join();

    EXPECT_EQ(ids_of(builds->chain.at("root_channels")), std::vector<std::string>{std::to_string(kCount)});
    const auto& subs = std::get<ui::PropertyMap>(builds->chain.at("sub_channels").storage());
    // 49999 parents: every channel except 49999, the end of the chain.
    ASSERT_EQ(subs.size(), kCount - 1);
    EXPECT_EQ(ids_of(subs.at(std::to_string(kCount))), std::vector<std::string>{"1"});
    // Stops at 49998, whose child is 49999. ASSERT ends the test at the first wrong link and
    // avoids thousands of failure lines.
    for (std::uint64_t id = 1; id + 1 < kCount; ++id)
        ASSERT_EQ(ids_of(subs.at(std::to_string(id))), std::vector<std::string>{std::to_string(id + 1)}) << id;

    const auto roots = ids_of(builds->level.at("root_channels"));
    ASSERT_EQ(roots.size(), kCount);
    // Position 0 must hold 50000 and position 49999 must hold 1, the reverse of the listed order.
    for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(roots[i], std::to_string(kCount - i)) << i;
    EXPECT_TRUE(std::get<ui::PropertyMap>(builds->level.at("sub_channels").storage()).empty());

    // Cleared first so that the pointer never refers to freed tables.
    LargeTables::current() = nullptr;
    delete tables;
}

}  // namespace
