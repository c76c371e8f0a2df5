// The return-code registry and the random return codes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_binding/return_codes.h"

namespace {

namespace ui = com::corvelant::client::ui;
using ui::PropertyMap;
using ui::ReturnCodeManager;

struct Recorded {
    std::string who;
    ui::uint32 error;
    std::string message;
    PropertyMap extra;
};

ReturnCodeManager::Function recorder(std::vector<Recorded>& into, std::string who) {
    return [&into, who](ui::uint32 error, ui::string message, PropertyMap extra) {
        into.push_back({who, error, message, extra});
    };
}

TEST(ReturnCodes, OneAnswerCompletesEveryWaiterInFilingOrderOnce) {
    ReturnCodeManager codes;
    std::vector<Recorded> calls;
    EXPECT_TRUE(codes.add(recorder(calls, "first"), "stopConnection5", 5));
    EXPECT_FALSE(codes.add(recorder(calls, "second"), "stopConnection5", 5));
    EXPECT_TRUE(codes.add(recorder(calls, "other"), "abcde", 5));

    PropertyMap extra{{"extra_message", ui::VariantType(std::string("x"))}};
    codes.invoke("stopConnection5", 0, "", extra);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].who, "first");
    EXPECT_EQ(calls[1].who, "second");
    EXPECT_EQ(calls[1].extra, extra);
    EXPECT_FALSE(codes.contains("stopConnection5"));
    EXPECT_TRUE(codes.contains("abcde"));  // another code keeps waiting

    codes.invoke("stopConnection5", 0, "", {});  // a second answer finds nobody
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(codes.add(recorder(calls, "again"), "stopConnection5", 5));
}

TEST(ReturnCodes, EachWaiterGetsItsOwnCopyOfTheTextAndMap) {
    ReturnCodeManager codes;
    std::vector<Recorded> calls;
    (void)codes.add([](ui::uint32, ui::string message, PropertyMap extra) {
        message += "changed";
        extra["added"] = ui::VariantType(true);
    }, "k");
    (void)codes.add(recorder(calls, "second"), "k");
    codes.invoke("k", 7, "text", {{"a", ui::VariantType(std::string("b"))}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "text");
    EXPECT_EQ(calls[0].extra.size(), 1u);
    EXPECT_EQ(calls[0].error, 7u);
}

TEST(ReturnCodes, UnknownEmptyAndClearedCodesCallNothing) {
    ReturnCodeManager codes;
    std::vector<Recorded> calls;
    EXPECT_FALSE(codes.add(recorder(calls, "empty key"), ""));
    EXPECT_FALSE(codes.add(ReturnCodeManager::Function(), "k"));
    EXPECT_EQ(codes.size(), 0u);
    (void)codes.add(recorder(calls, "waits"), "k");
    codes.invoke("", 0, "", {});
    codes.invoke("unknown", 0, "", {});
    EXPECT_EQ(codes.size(), 1u);
    codes.clear();
    codes.invoke("k", 0, "", {});
    EXPECT_TRUE(calls.empty());
}

TEST(ReturnCodes, DestroyingTheRegistryCallsNoWaiter) {
    std::vector<Recorded> calls;
    {
        ReturnCodeManager codes;
        (void)codes.add(recorder(calls, "never"), "k");
    }
    EXPECT_TRUE(calls.empty());
}

TEST(ReturnCodes, AConnectionThatDropsCompletesOnlyItsOwnEntries) {
    ReturnCodeManager codes;
    std::vector<Recorded> calls;
    (void)codes.add(recorder(calls, "a1"), "aaaaa", 1);
    (void)codes.add(recorder(calls, "b2"), "bbbbb", 2);
    (void)codes.add(recorder(calls, "c1"), "fileList:1:0", 1);
    codes.invoke_connection(1, 1794);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.who[1], '1');
        EXPECT_EQ(call.error, 1794u);
    }
    EXPECT_TRUE(codes.contains("bbbbb"));
    EXPECT_EQ(codes.size(), 1u);
}

TEST(ReturnCodes, AWaiterMayFileANewCodeWhileBeingCompleted) {
    ReturnCodeManager codes;
    std::vector<Recorded> calls;
    (void)codes.add([&](ui::uint32, ui::string, PropertyMap) { (void)codes.add(recorder(calls, "next"), "next"); }, "k");
    codes.invoke("k", 0, "", {});
    codes.invoke("next", 3, "", {});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, 3u);
}

// Two library threads answering the same code at once: the waiter runs exactly once, and filing
// from another thread meanwhile loses nothing.
TEST(ReturnCodes, ConcurrentAnswersCompleteEachEntryOnce) {
    ReturnCodeManager codes;
    constexpr int kCodes = 2000;
    std::atomic<int> completed{0};
    std::thread filer([&] {
        for (int i = 0; i < kCodes; ++i)
            (void)codes.add([&](ui::uint32, ui::string, PropertyMap) { ++completed; }, std::to_string(i));
    });
    auto answer = [&] {
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kCodes; ++i) codes.invoke(std::to_string(i), 0, "", {});
    };
    std::thread first(answer), second(answer);
    filer.join();
    first.join();
    second.join();
    for (int i = 0; i < kCodes; ++i) codes.invoke(std::to_string(i), 0, "", {});
    EXPECT_EQ(completed.load(), kCodes);
    EXPECT_EQ(codes.size(), 0u);
}

class CountingSource final : public ui::RandomIdSource {
public:
    std::uint32_t next() override { return value_++ * 2654435761u; }

private:
    std::uint32_t value_ = 0;
};

TEST(RandomId, LengthAndAlphabetAndEveryCharacterOccurs) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    EXPECT_EQ(ui::make_random_id(0), "");
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = ui::make_random_id(5);
        ASSERT_EQ(id.size(), 5u);
        for (char c : id) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << id;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 62u);
    CountingSource source;
    EXPECT_EQ(ui::make_random_id(12, source).size(), 12u);
}

// A fixed seed would give every run the same codes; each seeded source draws its own.
TEST(RandomId, FreshSourcesDrawDifferentSequences) {
    auto first = ui::make_seeded_random_id_source();
    auto second = ui::make_seeded_random_id_source();
    EXPECT_NE(ui::make_random_id(20, *first), ui::make_random_id(20, *second));
}

}  // namespace
