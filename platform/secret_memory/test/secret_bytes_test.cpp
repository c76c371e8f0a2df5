#include "secret_memory/secret_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace cvplatform {
namespace {

// What the release hook saw: whether every released byte was zero, per release.
std::vector<bool>& releases() {
    static std::vector<bool> seen;
    return seen;
}

void record_release(const uint8_t* data, size_t size) {
    bool zero = true;
    for (size_t i = 0; i < size; ++i) zero = zero && data[i] == 0;
    releases().push_back(zero);
}

class Release_Hook {
public:
    Release_Hook() {
        releases().clear();
        set_secret_release_observer(&record_release);
    }
    ~Release_Hook() { set_secret_release_observer(nullptr); }
};

TEST(Secret_Bytes, PagesAreExcludedFromDumps) {
    const Secret_Bytes secret(std::string_view("correct horse battery staple"));
    EXPECT_TRUE(excluded_from_dumps(secret.data()));
    EXPECT_TRUE(excluded_from_dumps(secret.data() + secret.size() - 1));
    // Ordinary heap memory is dumped: the check tells the two apart.
    const std::string plain(4096, 'x');
    EXPECT_FALSE(excluded_from_dumps(plain.data()));
}

TEST(Secret_Bytes, CopiesAndMovesStayInExcludedMemory) {
    Secret_Bytes original(std::string_view("0123456789abcdef"));
    Secret_Bytes copy = original;
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(excluded_from_dumps(copy.data()));
    EXPECT_EQ(copy, original);

    const uint8_t* const held = original.data();
    Secret_Bytes moved = std::move(original);
    EXPECT_EQ(moved.data(), held);
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty

    Secret_Bytes assigned(std::string_view("other"));
    assigned = copy;
    EXPECT_EQ(assigned.view(), "0123456789abcdef");
    EXPECT_TRUE(excluded_from_dumps(assigned.data()));
}

TEST(Secret_Bytes, BytesAreWipedBeforeTheMemoryIsFreed) {
    Release_Hook hook;
    {
        Secret_Bytes secret(std::string_view("a secret that must not linger"));
        Secret_Bytes replaced(std::string_view("replaced"));
        replaced = secret;  // the old "replaced" bytes go
        ASSERT_EQ(releases().size(), 1u);
    }
    EXPECT_EQ(releases(), (std::vector<bool>{true, true, true}));
}

TEST(Secret_Bytes, EmptyHoldsNoMemory) {
    Release_Hook hook;
    {
        Secret_Bytes none;
        Secret_Bytes zero_length(std::string_view(""));
        EXPECT_EQ(none.data(), nullptr);
        EXPECT_EQ(zero_length.data(), nullptr);
        EXPECT_EQ(none, zero_length);
        EXPECT_TRUE(none.equals(""));
        Secret_Bytes sized(size_t{3});
        EXPECT_EQ(sized.view(), std::string_view("\0\0\0", 3));
    }
    EXPECT_EQ(releases().size(), 1u);
}

TEST(Secret_Bytes, EqualityTable) {
    const Secret_Bytes secret(std::string_view("abcd"));
    struct Case {
        std::string_view other;
        bool equal;
    };
    for (const Case& c :
         {Case{"abcd", true}, Case{"abce", false}, Case{"abc", false}, Case{"abcde", false}, Case{"", false}})
        EXPECT_EQ(secret.equals(c.other), c.equal) << c.other;
}

TEST(Secret_Bytes, WipeZeroesAPlainCopyToItsCapacity) {
    std::string text(100, 's');
    text.resize(10);
    const char* const buffer = text.data();
    wipe(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);  // the same buffer, still owned by `text`
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(buffer[i], '\0') << i;

    std::vector<uint8_t> bytes(64, 0xAB);
    bytes.resize(8);
    const uint8_t* const raw = bytes.data();
    wipe(bytes);
    EXPECT_TRUE(bytes.empty());
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(raw[i], 0) << i;

    std::string first(40, 'a');
    std::string second = "short";
    for (const bool early : {false, true}) {
        first.assign(40, 'a');
        second = "short";
        [&] {
            const Wipe_At_Exit guard{&first, &second};
            if (early) return;
            first += "b";
        }();
        EXPECT_TRUE(first.empty() && second.empty()) << early;
    }
}

}  // namespace
}  // namespace cvplatform
