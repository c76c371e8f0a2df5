// The voice-event bridge: what the page hears for the library's move, talk, server, message, poke,
// own-variable, log and playback-close reports, and the return codes a server's answer may
// complete.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "connect_test_support.h"

namespace binding_test {
namespace {

// Holds a tag and an entity. Tests expect it back character for character, so the bridge must
// neither escape nor strip text; that is left to the page.
constexpr const char* kMarkup = "<img src=x onerror=alert(1)>&amp;";

// Two connections, both with own client 7. Only connection 1 gets a record, so tests use
// connection 2 for what happens without one.
class VoiceEvents : public ConnectFixture {
public:
    VoiceEvents() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.set_client_id(1, 7);
        v.add_handler(2, 4);
        v.set_client_id(2, 7);
        v.set_channels(1, {{10, 0, 0, "Lobby"}});
        v.add_client(1, 3, 10, "Bob");
        v.add_client(1, 7, 10, "Me");
        // Variables 0 and 1 of the own client are its uid and nickname; the echoed poke takes its
        // invoker from them.
        v.set_client_variable(1, 7, 0, "uid-me");
        v.set_client_variable(1, 7, 1, "Me");
        fakes.voice.fire_status(1, 2, 0);  // the connection's record
        // The report above carried status 2. The fake is now set to 4 without a further report,
        // because at status 3 some subscription moves are held back from the page.
        v.set_status(1, 4);
    }
    const ClientUIFunctions& ui() {
        // Fetched on first use and then kept. Tests call the handlers through this table, the way
        // the voice library would.
        if (!ui_) ui_ = fakes.voice.ui();
        return *ui_;
    }
    const ClientUIFunctionsRare& rare() {
        if (!rare_) rare_ = fakes.voice.rare();
        return *rare_;
    }
    // The events after the fixture's own, optionally of one name.
    std::vector<Event> heard(const std::string& name = {}) const {
        std::vector<Event> out;
        const auto all = events();
        // Starts at the mark, so a test that counts events should call mark() right before the
        // action it looks at.
        for (std::size_t i = baseline_; i < all.size(); ++i)
            if (name.empty() || all[i].name == name) out.push_back(all[i]);
        return out;
    }
    // Only remembers how many events there are; none are removed, so events() can still be indexed
    // from its end across several marks.
    void mark() { baseline_ = events().size(); }
    // The raw argument lists of "cvclient_event" messages named `name`.
    std::vector<CefRefPtr<CefListValue>> lists(const std::string& name) const {
        // Unlike heard(), this ignores the mark and goes through everything the frame was sent.
        // Argument 0 is the event's name, so the values begin at index 1.
        std::vector<CefRefPtr<CefListValue>> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0).ToString() == name)
                out.push_back(sent.arguments);
        return out;
    }
    // Files a completion under `key` for `connection`; answers land in `answers` as "error:message:extra".
    void wait_for(const std::string& key, std::uint64_t connection) {
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_TRUE(binding->returnCodes.add(
            [this, key](ui::uint32 error, ui::string message, ui::PropertyMap extra) {
                const auto found = extra.find("extra_message");
                // "-" stands for a missing "extra_message" and an empty tail for an empty one:
                // "closePlaybackDevice1=0::-" had none, "abcde=768:failed:" had an empty one.
                record(key + "=" + std::to_string(error) + ":" + message + ":" +
                       (found == extra.end() ? "-" : std::get<std::string>(found->second.storage())));
            },
            key, connection));
    }

    std::optional<ClientUIFunctions> ui_;
    std::optional<ClientUIFunctionsRare> rare_;
    // Before the first mark this is 0, so heard() also returns whatever the constructor caused.
    std::size_t baseline_ = 0;
};

TEST_F(VoiceEvents, MovesCarryTypeMessageInvokerAndBanTime) {
    // The largest 64-bit channel id. A double holds whole numbers exactly only up to 2^53, so the
    // ids are expected as decimal strings.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::function<void(VoiceEvents&)> fire;
        int type;
        const char* old_channel;
        const char* new_channel;
        const char* message;  // nullptr: no "message"
        int invoker;          // 0: no "invoker"
        double time;          // -1: no "time"
    };
    // Every callback ends in the same page event, told apart by "type" from 0 to 6. An empty
    // message is still sent as a key, only the subscription has none; an invoker id of 0 means no
    // "invoker", even when a name such as "Server" came with it.
    const Case cases[] = {
        {"plain move", [](VoiceEvents& t) { t.ui().onClientMoveEvent(1, 3, 10, kTop, 1, kMarkup); }, 1, "10",
         "18446744073709551615", kMarkup, 0, -1},
        {"subscription", [](VoiceEvents& t) { t.ui().onClientMoveSubscriptionEvent(1, 3, 0, 12, 0); }, 0, "0", "12",
         nullptr, 0, -1},
        {"time-out", [](VoiceEvents& t) { t.ui().onClientMoveTimeoutEvent(1, 3, 10, 0, 2, "gone"); }, 3, "10", "0",
         "gone", 0, -1},
        {"moved by", [](VoiceEvents& t) { t.ui().onClientMoveMovedEvent(1, 3, 10, 11, 1, 5, "Mo", "uid-mo", ""); },
         2, "10", "11", "", 5, -1},
        {"channel kick", [](VoiceEvents& t) { t.ui().onClientKickFromChannelEvent(1, 3, 10, 11, 1, 5, kMarkup, "u", "out"); },
         4, "10", "11", "out", 5, -1},
        {"server kick by the server",
         [](VoiceEvents& t) { t.ui().onClientKickFromServerEvent(1, 3, 10, 0, 2, 0, "Server", "", "bye"); }, 5, "10",
         "0", "bye", 0, -1},
        {"ban, time 0", [](VoiceEvents& t) { t.rare().onClientBanFromServerEvent(1, 3, 10, 0, 2, 5, "Mo", "u", 0, "b"); },
         6, "10", "0", "b", 5, 0},
        {"ban, time 600",
         [](VoiceEvents& t) { t.rare().onClientBanFromServerEvent(1, 3, 10, 0, 2, 5, nullptr, "abc", 600, "b"); }, 6,
         "10", "0", "b", 5, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must yield exactly one event after its own mark.
        mark();
        c.fire(*this);
        const auto moves = heard("clientMoveEvent");
        ASSERT_EQ(moves.size(), 1u);
        const auto& e = moves[0].values;
        EXPECT_EQ(number(e, "sc_handler_id"), 1);
        EXPECT_EQ(number(e, "client_id"), 3);
        EXPECT_EQ(number(e, "type"), c.type);
        EXPECT_EQ(e->GetString("old_channel_id").ToString(), c.old_channel);
        EXPECT_EQ(e->GetString("new_channel_id").ToString(), c.new_channel);
        EXPECT_EQ(e->HasKey("message"), c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(e->GetString("message").ToString(), c.message);
        }
        EXPECT_EQ(e->HasKey("invoker"), c.invoker != 0);
        if (c.invoker) {
            EXPECT_EQ(number(e->GetDictionary("invoker"), "id"), c.invoker);
        }
        // Covers both situations: the cases without a time expect -1 and the ban of time 0 expects
        // 0, so a time of 0 must be sent and not dropped.
        EXPECT_EQ(number(e, "time"), c.time);
    }
    // The invoker carries exactly what the library passed: a null name leaves "nickname" out.
    const auto ban = heard("clientMoveEvent").back().values->GetDictionary("invoker");
    // This is the last case, the ban of 600, whose invoker name was null.
    EXPECT_FALSE(ban->HasKey("nickname"));
    EXPECT_EQ(ban->GetString("uid").ToString(), "abc");
    // Counted from the end: the two bans are last and second to last, the server kick is third and
    // the channel kick fourth. Adding a case after the channel kick shifts this index.
    const auto kick = events()[events().size() - 4].values->GetDictionary("invoker");
    EXPECT_EQ(kick->GetString("nickname").ToString(), kMarkup);
}

// At status 3 a client that appears from channel 0 is not sent to the page, while one that leaves
// channel 10 is; at status 4 the appearing client is sent too.
TEST_F(VoiceEvents, SubscriptionMovesWhileConnectingAreLeftToTheStatusHandler) {
    struct Case {
        int status;
        std::uint64_t old_channel;
        int visibility;
        bool sent;
    };
    const Case cases[] = {{3, 0, 0, false}, {3, 10, 2, true}, {4, 0, 0, true}};
    std::vector<std::uint16_t> expected;
    std::uint16_t client = 20;
    for (const Case& c : cases) {
        // Gives each case its own number in a failure: 300, 310 and 400.
        SCOPED_TRACE(c.status * 100 + static_cast<int>(c.old_channel));
        fakes.voice.set_status(1, c.status);
        mark();
        // The other channel follows from the old one: a client from 0 enters 10, a client from 10
        // goes to 0.
        ui().onClientMoveSubscriptionEvent(1, client, c.old_channel, c.old_channel ? 0 : 10, c.visibility);
        EXPECT_EQ(heard("clientMoveEvent").size(), c.sent ? 1u : 0u);
        // Clients are numbered from 20 and the first case is held back, so the record should list
        // 21 and 22.
        if (c.sent) expected.push_back(client);
        ++client;
    }
    const auto record = binding->connection(1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->take_subscription().clients, expected);

    // A connection without a record still tells the page, and the missing record is logged.
    mark();
    // The missing record costs only the bookkeeping: the event goes out and the failed lookup is
    // logged.
    ui().onClientMoveSubscriptionEvent(2, 30, 10, 0, 2);
    EXPECT_EQ(heard("clientMoveEvent").size(), 1u);
    EXPECT_TRUE(log.contains("onClientMoveSubscriptionEvent: 2, invalid unordered_map<K, T> key"));
}

TEST_F(VoiceEvents, ServerErrorsCompleteTheirOwnConnectionsCallsOrReachThePage) {
    struct Case {
        const char* what;
        std::uint64_t connection;
        unsigned int error;
        const char* return_code;
        const char* extra;
        std::vector<std::string> events;   // summary of what the page hears
        std::vector<std::string> answers;  // completions
    };
    // The order matters. "fghij" is first named by connection 2, which must neither complete nor
    // remove it, and then by connection 1, which completes it. Without a code, 768 gives only the
    // error event, 519 also a status change, and 1028 only the status change.
    const Case cases[] = {
        {"0 with an unknown code", 1, 0, "nobody", nullptr, {}, {}},
        {"768 with a waiting code", 1, 768, "abcde", nullptr, {}, {"abcde=768:failed:"}},
        {"the same code from another connection", 2, 0, "fghij", "x", {}, {}},
        {"then from its own", 1, 0, "fghij", "more", {}, {"fghij=0:failed:more"}},
        {"768 without a code", 1, 768, nullptr, nullptr, {"serverErrorEvent"}, {}},
        {"519 without a code", 2, 519, nullptr, nullptr, {"serverErrorEvent", "status 0/519"}, {}},
        {"1028 without a code", 2, 1028, nullptr, nullptr, {"status 0/1028"}, {}},
    };
    // Both codes are filed for connection 1 before any case runs, and each should be used up by
    // exactly one of them.
    wait_for("abcde", 1);
    wait_for("fghij", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mark();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Emptied under the lock in every round, so port_calls() below shows only this case's
            // completions.
            ports.clear();
        }
        ui().onServerErrorEvent(c.connection, "failed", c.error, c.return_code, c.extra);
        std::vector<std::string> summary;
        // A status change is folded into "status new/error", for example "status 0/519"; other
        // events appear by name, which lets one list check both kind and order.
        for (const Event& e : heard())
            summary.push_back(e.name == "connectStatusChangeEvent"
                                  ? "status " + std::to_string(static_cast<int>(number(e.values, "new_status"))) +
                                        "/" + std::to_string(static_cast<int>(number(e.values, "error")))
                                  : e.name);
        EXPECT_EQ(summary, c.events);
        EXPECT_EQ(port_calls(), c.answers);
        // These cases pass a null return code and a null extra text, which reach the page as empty
        // strings and not as missing keys.
        if (!c.events.empty() && c.events[0] == "serverErrorEvent") {
            const auto e = heard("serverErrorEvent")[0].values;
            EXPECT_EQ(number(e, "error"), c.error);
            EXPECT_EQ(e->GetString("error_message").ToString(), "failed");
            EXPECT_EQ(e->GetString("return_code").ToString(), "");
            EXPECT_EQ(e->GetString("extra_message").ToString(), "");
        }
    }
    EXPECT_TRUE(log.contains("connection 2: an answer named a call of another connection"));
    // Nothing is left waiting: each code was removed by its own answer.
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

// Four reports: another client, the own client whispering, the own client with a status above the
// signed range, and the own client at connection status 0. The page hears all four, the listener
// only the middle two.
TEST_F(VoiceEvents, TalkStatusReachesThePageAndTheListenerOnlyForTheOwnClient) {
    std::vector<std::string> told;
    binding->setTalkStatusListener([&](std::uint64_t id, int status) {
        told.push_back(std::to_string(id) + ":" + std::to_string(status));
    });
    ui().onTalkStatusChangeEvent(1, 1, 0, 3);
    ui().onTalkStatusChangeEvent(1, 1, 1, 7);
    // 0x80000000 does not fit a signed int as a positive number; the same bits read as
    // -2147483648, which both the page and the listener should see.
    ui().onTalkStatusChangeEvent(1, static_cast<int>(0x80000000u), 0, 7);
    // From here the connection reports status 0. The talk event still reaches the page, but the
    // listener is no longer told.
    fakes.voice.set_status(1, 0);
    ui().onTalkStatusChangeEvent(1, 0, 0, 7);
    // The listener holds a reference to the local `told`, so it is taken off before the test ends.
    binding->setTalkStatusListener(nullptr);

    const auto talk = lists("talkStatusChangeEvent");
    ASSERT_EQ(talk.size(), 4u);
    const auto first = talk[0]->GetDictionary(1), second = talk[1]->GetDictionary(1);
    EXPECT_EQ(number(first, "client_id"), 3);
    EXPECT_EQ(number(first, "status"), 1);
    EXPECT_FALSE(first->GetBool("is_whisper"));
    EXPECT_TRUE(second->GetBool("is_whisper"));
    // An unsigned 32-bit value keeps its bits.
    EXPECT_EQ(talk[2]->GetDictionary(1)->GetInt("status"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(told, (std::vector<std::string>{"1:1", "1:-2147483648"}));
}

TEST_F(VoiceEvents, MessagesPokesServerNoticesAndLogLinesKeepTheirValues) {
    // 1 << 20 is 1,048,576 characters, enough to show a message being cut short by a fixed buffer
    // on the way.
    const std::string big(1 << 20, 'x');
    mark();
    // Sender id 0 is the server itself, so the page gets no "invoker" although a name is passed.
    ui().onTextMessageEvent(1, 2, 7, 0, "Server", "", kMarkup);
    ui().onTextMessageEvent(1, 3, 0, 3, "Bob", "uid-bob", big.c_str());
    rare().onClientPokeEvent(1, 3, "Bob", "uid-bob", "wake up");
    ui().onServerEditedEvent(1, 0, "Server", "");
    // A null uid leaves the key out of the invoker, where an empty string would have kept it.
    ui().onServerEditedEvent(1, 3, "Bob", nullptr);
    ui().onServerStopEvent(1, kMarkup);
    ui().onUserLoggingMessageEvent("line", 6, "Net", 1, "12:00", "12:00 Net line");
    rare().onClientSelfVariableUpdateEvent(1, static_cast<int>(0x80000001u), "old", kMarkup);

    const auto text = heard("textMessageEvent");
    // Two text messages and the poke, in the order they were fired.
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(number(text[0].values, "target_mode"), 2);
    EXPECT_EQ(text[0].values->GetString("message").ToString(), kMarkup);
    EXPECT_FALSE(text[0].values->HasKey("invoker"));
    EXPECT_EQ(text[1].values->GetString("message").ToString().size(), big.size());
    EXPECT_EQ(text[1].values->GetDictionary("invoker")->GetString("uid").ToString(), "uid-bob");
    // A poke is a text message of mode 4 to the own client.
    EXPECT_EQ(number(text[2].values, "target_mode"), 4);
    // The poke callback names no receiver; 7 is the own client's id, filled in by the bridge.
    EXPECT_EQ(number(text[2].values, "to"), 7);
    EXPECT_EQ(text[2].values->GetDictionary("invoker")->GetString("nickname").ToString(), "Bob");

    const auto edited = heard("serverEditedEvent");
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_FALSE(edited[0].values->HasKey("invoker"));
    EXPECT_TRUE(edited[0].values->HasKey("properties"));
    EXPECT_EQ(number(edited[1].values->GetDictionary("invoker"), "id"), 3);
    EXPECT_FALSE(edited[1].values->GetDictionary("invoker")->HasKey("uid"));
    EXPECT_EQ(heard("serverStopEvent").at(0).values->GetString("message").ToString(), kMarkup);

    const auto line = heard("log").at(0).values;
    EXPECT_EQ(number(line, "level"), 6);
    EXPECT_EQ(line->GetString("message").ToString(), "line");
    EXPECT_EQ(line->GetString("channel").ToString(), "Net");
    EXPECT_EQ(number(line, "id"), 1);
    EXPECT_EQ(line->GetString("time").ToString(), "12:00");
    EXPECT_EQ(line->GetString("complete").ToString(), "12:00 Net line");
    EXPECT_FALSE(log.contains("line"));  // level 6 has no application log level

    const auto own = lists("onClientSelfVariableUpdateEvent");
    ASSERT_EQ(own.size(), 1u);
    // This event carries its values directly in the list and not in a dictionary: the name, the
    // connection, the flag, the old and the new value.
    ASSERT_EQ(own[0]->GetSize(), 5u);
    EXPECT_EQ(own[0]->GetDouble(1), 1.0);
    // The flag has its top bit set and comes through as the negative int with the same bits,
    // -2147483647.
    EXPECT_EQ(own[0]->GetInt(2), static_cast<int>(0x80000001u));
    EXPECT_EQ(own[0]->GetString(3).ToString(), "old");
    EXPECT_EQ(own[0]->GetString(4).ToString(), kMarkup);
}

TEST_F(VoiceEvents, IgnoredWhispersFollowTheReceiveModeAndNeedARecord) {
    const auto record = binding->connection(1);
    ASSERT_TRUE(record);
    // Mode 1 admits nobody: the page is told. Mode 2 admits everybody: nothing to tell.
    record->whisper_receive.set_mode(1);
    ui().onIgnoredWhisperEvent(1, 3);
    record->whisper_receive.set_mode(2);
    ui().onIgnoredWhisperEvent(1, 4);
    // One event from two reports: only client 3, ignored in mode 1, is named to the page; client 4
    // came under mode 2.
    ASSERT_EQ(lists("ignoredWhisperEvent").size(), 1u);
    EXPECT_EQ(lists("ignoredWhisperEvent")[0]->GetDictionary(1)->GetInt("client_id"), 3);
    // Back to the mode that does tell the page, so the silence that follows can only come from
    // connection 2 having no record.
    record->whisper_receive.set_mode(1);
    ui().onIgnoredWhisperEvent(2, 3);
    EXPECT_EQ(lists("ignoredWhisperEvent").size(), 1u);
    EXPECT_TRUE(log.contains("onIgnoredWhisperEvent: 2, invalid unordered_map<K, T> key"));
}

// A waiting close is filed under "closePlaybackDevice" followed by the connection's id, and the
// library's report must complete that one key and no other.
TEST_F(VoiceEvents, PlaybackCloseCompletesOnlyItsOwnConnectionsWaitingClose) {
    ui().onPlaybackShutdownFinishedEvent(1);  // nothing waits: nothing happens
    EXPECT_TRUE(port_calls().empty());
    wait_for("closePlaybackDevice1", 1);
    wait_for("closePlaybackDevice2", 2);
    ui().onPlaybackShutdownFinishedEvent(1);
    // Completed with error 0, an empty message and no extra text. The close of connection 2 keeps
    // waiting.
    EXPECT_EQ(port_calls(), (std::vector<std::string>{"closePlaybackDevice1=0::-"}));
    EXPECT_TRUE(binding->returnCodes.contains("closePlaybackDevice2"));
    // Another connection's answer naming the key completes nothing either.
    ui().onServerErrorEvent(1, "ok", 0, "closePlaybackDevice2", nullptr);
    EXPECT_TRUE(binding->returnCodes.contains("closePlaybackDevice2"));
}

// The library does not report the own poke in this test, so the event must come from the binding
// itself when the page sends one.
TEST_F(VoiceEvents, TheOwnPokeIsEchoedAsATextMessage) {
    mark();
    // The arguments are the connection 1, the text, the receiver 9, true for a poke, and 5 as the
    // last value.
    send(page_call("CVClient.requestSendPrivateTextMsg", [](CefListValue& l) {
        l.SetInt(0, 1);
        l.SetString(1, kMarkup);
        l.SetInt(2, 9);
        l.SetBool(3, true);
        l.SetInt(4, 5);
    }));
    drain();
    const auto text = heard("textMessageEvent");
    ASSERT_EQ(text.size(), 1u);
    // The echo has the shape of a received poke, mode 4, but with the receiver 9 in "to" and the
    // own client as invoker.
    EXPECT_EQ(number(text[0].values, "target_mode"), 4);
    EXPECT_EQ(number(text[0].values, "to"), 9);
    EXPECT_EQ(text[0].values->GetString("message").ToString(), kMarkup);
    const auto invoker = text[0].values->GetDictionary("invoker");
    EXPECT_EQ(number(invoker, "id"), 7);
    // Nickname and uid are the own client's variables set in the fixture's constructor.
    EXPECT_EQ(invoker->GetString("nickname").ToString(), "Me");
    EXPECT_EQ(invoker->GetString("uid").ToString(), "uid-me");
}

// An exception must not leave the callback, because its caller is the voice library's function
// table. It is caught there and logged with the callback's name.
TEST_F(VoiceEvents, AHandlerThatThrowsIsLoggedAndTheNextCallIsServed) {
    binding->setTalkStatusListener([](std::uint64_t, int) { throw std::runtime_error("listener broke"); });
    ui().onTalkStatusChangeEvent(1, 1, 0, 7);
    EXPECT_TRUE(log.contains("[error] onTalkStatusChangeEvent: the voice library's callback failed: listener broke"));
    // The throwing listener is removed so that the second report shows the handler still working.
    binding->setTalkStatusListener(nullptr);
    ui().onTalkStatusChangeEvent(1, 0, 0, 7);
    // Two events from two reports: the first one reached the page as well, although its listener
    // threw.
    EXPECT_EQ(lists("talkStatusChangeEvent").size(), 2u);
}

}  // namespace
}  // namespace binding_test
