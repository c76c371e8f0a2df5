// The channel password cache: the row text rules, and the moves that use and keep it.
#include <gtest/gtest.h>

#include <tuple>

#include "page_binding/channel_password_cache.h"
#include "server_requests_test_support.h"
#include "settings_values/settings_values.h"

namespace binding_test {
namespace {

namespace cache = ui::channel_password_cache;
using Row = std::optional<std::string>;

// Checks the password cache at two levels. The first test treats the row functions as plain text
// transforms: stored JSON in, password or new JSON out. The ChannelMoves tests then send
// requestClientMove calls from the page, let a fake server accept or refuse them, and compare the
// password that went out and the stored row afterwards. The row belongs to the server identity
// seen at the handshake, so the fixture has to set that identity before it fires the status.
TEST(ChannelPasswordCacheRows, ReadRemoveAndSetKeepTheRestOfTheRow) {
    struct Case {
        const char* what;
        Row row;
        Row password;  // of channel 6
        // No value means that there is nothing to write and the stored row stays as it is.
        Row without;   // the row after removing it
        // Unreadable text is replaced by a fresh row, but readable JSON whose "channels" or
        // channel entry has the wrong type gives no value and is left alone.
        Row with;      // the row after setting "pw"
    };
    // Well-formed JSON, 100000 arrays deep. It must be turned down for its depth and then count as
    // damaged, although a readable password stands in front of it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {
        {"no row", std::nullopt, std::nullopt, std::nullopt, R"({"channels":{"6":{"password":"pw"}}})"},
        {"a password and other members", R"({"a":1,"channels":{"6":{"password":"old","x":true},"7":{}}})", "old",
         R"({"a":1,"channels":{"6":{"x":true},"7":{}}})", R"({"a":1,"channels":{"6":{"password":"pw","x":true},"7":{}}})"},
        {"not JSON", "{channels", std::nullopt, std::nullopt, R"({"channels":{"6":{"password":"pw"}}})"},
        {"not an object", "[1,2]", std::nullopt, std::nullopt, R"({"channels":{"6":{"password":"pw"}}})"},
        {"a password that is no string", R"({"channels":{"6":{"password":5}}})", std::nullopt,
         R"({"channels":{"6":{}}})", R"({"channels":{"6":{"password":"pw"}}})"},
        {"a channel entry that is no object", R"({"channels":{"6":"old"}})", std::nullopt, std::nullopt, std::nullopt},
        {"channels that are no object", R"({"channels":[6]})", std::nullopt, std::nullopt, std::nullopt},
        {"nested too deep, as damaged", R"({"channels":{"6":{"password":"old"}},"x":)" + deep + "}", std::nullopt,
         std::nullopt, R"({"channels":{"6":{"password":"pw"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each function gets the original row, so the three results do not build on one another.
        EXPECT_EQ(cache::password_in(c.row, 6), c.password);
        EXPECT_EQ(cache::row_without_password(c.row, 6), c.without);
        EXPECT_EQ(cache::row_with_password(c.row, 6, "pw"), c.with);
    }
}

class ChannelMoves : public ServerRequestsFixture {
public:
    ChannelMoves() {
        // Has to be set before the status below is fired, because the identity is taken at that
        // moment and not read again for a move.
        fakes.voice.set_value(1, 's', 0, 0, std::string("uid-A"));
        fakes.voice.fire_status(1, 2, 0);  // the server's identity, as its handshake showed it
        fakes.voice.set_status(1, 4);
        fakes.voice.set_value(1, 'h', 6, 12, 1);  // channel 6 has a password
    }
    Row row() { return read_settings_json_blob(settings.database, cache::kTable, "uid-A"); }
    void set_row(const std::string& text) { write_settings_value(settings.database, cache::kTable, "uid-A", text); }
    // Moves client 3 into `channel`; returns the password sent and the answer to `error`.
    std::pair<std::string, int> move(const char* channel, const char* password, bool remember, unsigned int error) {
        call("requestClientMove", args({ids({3}), s(channel), s(password), b(remember)}));
        const std::string sent = calls_of("requestClientMove").back();
        // Read before the server answers.
        const std::string rc = fakes.voice.last_return_code();
        const std::string prefix = std::string("requestClientMove(1,[3],") + channel + ",";
        EXPECT_EQ(sent.rfind(prefix, 0), 0u) << sent;
        // The page gets no reply until the server has answered.
        EXPECT_FALSE(last_reply());
        server_answers(error);
        // The recorded call ends with a comma, the return code and a parenthesis. Cutting off the
        // prefix, the code and those 2 characters leaves the password, for example "secret".
        return {sent.substr(prefix.size(), sent.size() - prefix.size() - rc.size() - 2), code(last_reply())};
    }
};

TEST_F(ChannelMoves, RememberedPasswordsAreUsedUntilTheServerRefusesThem) {
    struct Step {
        const char* what;
        const char* channel;
        const char* password;
        bool remember;
        unsigned int error;
        const char* sent;
        Row row_after;
    };
    const Step steps[] = {
        {"remembered", "6", "secret", true, 0, "secret", R"({"channels":{"6":{"password":"secret"}}})"},
        {"the cache replaces a wrong password", "6", "wrong", false, 0, "secret",
         R"({"channels":{"6":{"password":"secret"}}})"},
        {"a refused cached password is forgotten", "6", "wrong", false, 781, "secret", R"({"channels":{"6":{}}})"},
        {"then the page's password goes", "6", "wrong", false, 781, "wrong", R"({"channels":{"6":{}}})"},
        {"a channel without a password stores nothing", "5", "pw5", true, 0, "pw5", R"({"channels":{"6":{}}})"},
        {"remember with a refused password stores nothing", "6", "bad", true, 781, "bad", R"({"channels":{"6":{}}})"},
    };
    // The steps share one row and depend on their order. Step 1 stores "secret", step 2 sends it
    // in place of the page's "wrong", and the refusal in step 3 removes it. Step 4 therefore finds
    // no cached password and sends "wrong" itself.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto [sent, answer] = move(step.channel, step.password, step.remember, step.error);
        EXPECT_EQ(sent, step.sent);
        EXPECT_EQ(answer, static_cast<int>(step.error));
        EXPECT_EQ(row(), step.row_after);
    }
    // Passwords must not show up in the log.
    EXPECT_FALSE(log.contains("secret"));
}

TEST_F(ChannelMoves, ABrokenRowIsNeverRewrittenIntoSomethingWorse) {
    struct Case {
        const char* what;
        const char* row;
        bool remember;
        unsigned int error;
    };
    // The "not json" row is tried with remember off, since remembering a password would replace
    // that row by a fresh one.
    const Case cases[] = {
        {"a row that is a channel entry of another kind", R"({"channels":{"6":"x"}})", true, 0},
        {"channels of another kind", R"({"channels":[1]})", true, 0},
        {"a password of another kind, refused", R"({"channels":{"6":{"password":7}}})", false, 781},
        {"not JSON, refused", "not json", false, 781},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_row(c.row);
        const auto [sent, answer] = move("6", "page", c.remember, c.error);
        // None of these rows holds a usable password for channel 6, so the page's own goes out.
        EXPECT_EQ(sent, "page");
        EXPECT_EQ(answer, static_cast<int>(c.error));
        // Compared as text, so even a rewrite with the same meaning would fail.
        EXPECT_EQ(row(), Row(c.row));
    }
}

// A server that names itself by another's unique id once connected reads and writes that one's row
// no more than before: the connection's row is the one of the identity its handshake showed.
TEST_F(ChannelMoves, AServerThatClaimsAnothersIdUsesOnlyItsOwnRow) {
    write_settings_value(settings.database, cache::kTable, "uid-B", R"({"channels":{"6":{"password":"theirs"}}})");
    // The handshake is over, so this new name must not change which row is used.
    fakes.voice.set_value(1, 's', 0, 0, std::string("uid-B"));
    auto [sent, answer] = move("6", "mine", false, 0);
    // "theirs" would go out here if the identity were read again for each move.
    EXPECT_EQ(sent, "mine");
    std::tie(sent, answer) = move("6", "mine", true, 0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(row(), Row(R"({"channels":{"6":{"password":"mine"}}})"));
    EXPECT_EQ(read_settings_json_blob(settings.database, cache::kTable, "uid-B"),
              Row(R"({"channels":{"6":{"password":"theirs"}}})"));
}

TEST_F(ChannelMoves, WithoutAServerIdentifierTheCacheIsLeftAlone) {
    // A handshake that gave no identifier readable as text.
    fakes.voice.fire_status(1, 0, 0);
    // A number where the text is expected, so the handshake fired next yields no identity.
    fakes.voice.set_value(1, 's', 0, 0, 5);
    fakes.voice.fire_status(1, 2, 0);
    fakes.voice.set_status(1, 4);
    // The identifier becomes readable too late. The move still works with the page's password, but
    // nothing is stored under "uid-A".
    fakes.voice.set_value(1, 's', 0, 0, std::string("uid-A"));
    const auto [sent, answer] = move("6", "pw", true, 0);
    EXPECT_EQ(sent, "pw");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(row(), std::nullopt);
}

}  // namespace
}  // namespace binding_test
