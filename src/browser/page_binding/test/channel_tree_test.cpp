// The channel tree's nesting and display order, and what it makes of a server's broken lists.
#include <gtest/gtest.h>

#include <map>

#include "captured_app_log.h"
#include "fake_voice_lib.h"
#include "page_binding/binding_families.h"

namespace {

namespace ui = com::corvelant::client::ui;
using Channel = cv_testing::FakeVoiceLib::Channel;

std::vector<std::string> ids_of(const ui::VariantType& list) {
    std::vector<std::string> out;
    for (const auto& entry : std::get<std::vector<ui::PropertyMap>>(list.storage()))
        out.push_back(std::get<std::string>(entry.at("id").storage()));
    return out;
}

TEST(ChannelTree, NestingOrderAndMendedServerLists) {
    struct Case {
        const char* name;
        std::vector<Channel> channels;
        std::vector<std::string> roots;
        std::map<std::string, std::vector<std::string>> subs;
        const char* logged;
    };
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
        CapturedAppLog log;
        cv_testing::FakeVoiceLib fake;
        fake.set_initialised(true);
        fake.add_handler(1, 4);
        fake.set_channels(1, c.channels);
        const ui::PropertyMap tree = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
        EXPECT_EQ(ids_of(tree.at("root_channels")), c.roots) << c.name;
        const auto& subs = std::get<ui::PropertyMap>(tree.at("sub_channels").storage());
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
    fake.set_channels(1, {{18446744073709551615ULL, 0, 0, "Big"}, {5, 18446744073709551615ULL, 0, "Under"}});
    const ui::PropertyMap tree = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
    const auto& root = std::get<std::vector<ui::PropertyMap>>(tree.at("root_channels").storage()).at(0);
    EXPECT_EQ(root.at("id"), ui::VariantType(std::string("18446744073709551615")));
    EXPECT_EQ(root.at("parent_id"), ui::VariantType(std::string("0")));
    EXPECT_EQ(root.at("order"), ui::VariantType(std::string("0")));
    EXPECT_EQ(std::get<ui::PropertyMap>(root.at("variables").storage()).at("0"), ui::VariantType(std::string("Big")));
    const auto& subs = std::get<ui::PropertyMap>(tree.at("sub_channels").storage());
    const auto& child = std::get<std::vector<ui::PropertyMap>>(subs.at("18446744073709551615").storage()).at(0);
    EXPECT_EQ(child.at("parent_id"), ui::VariantType(std::string("18446744073709551615")));

    // A list the library refuses: an empty tree.
    fake.set_result("getChannelList", 1799);
    const ui::PropertyMap refused = ui::CVBindingBrowserChannel::build_channel_tree(cv_testing::FakeVoiceLib::api(), 1);
    EXPECT_TRUE(ids_of(refused.at("root_channels")).empty());
    EXPECT_TRUE(std::get<ui::PropertyMap>(refused.at("sub_channels").storage()).empty());
}

}  // namespace
