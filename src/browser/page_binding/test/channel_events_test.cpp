// The channel and client change events, the created-channel queue and the subscription lists.
#include <gtest/gtest.h>

#include <limits>

#include "server_requests_test_support.h"

namespace binding_test {
namespace {

// Fires the voice library's callbacks by hand and checks which "cvclient_event" messages reach the
// page's frame. A test calls mark() to remember how many messages were already sent, fires a
// callback through ui() or rare(), and reads what came since with heard() or only(). Some events
// are passed on at once, while channel subscriptions are collected per connection until a
// finishing callback sends them as one list. The tests also cover connections that have no record
// and values that cannot be read.
class ChannelEvents : public ServerRequestsFixture {
public:
    // Leaves out what the base fixture's own setup sent, so a test that never calls mark() still
    // starts from an empty list.
    ChannelEvents() { mark(); }
    // The callback table is fetched on first use and kept, so later calls in a test go through the
    // same copy.
    const ClientUIFunctions& ui() {
        if (!ui_) ui_ = fakes.voice.ui();
        return *ui_;
    }
    const ClientUIFunctionsRare& rare() {
        if (!rare_) rare_ = fakes.voice.rare();
        return *rare_;
    }
    // The frame's list is not cleared, the start index just moves, so mark() must come before the
    // callback whose event is to be read.
    void mark() { baseline_ = frame->sent().size(); }
    // The "cvclient_event" argument lists since mark().
    std::vector<CefRefPtr<CefListValue>> heard() const {
        std::vector<CefRefPtr<CefListValue>> out;
        const auto sent = frame->sent();
        for (std::size_t i = baseline_; i < sent.size(); ++i)
            if (sent[i].name == "cvclient_event") out.push_back(sent[i].arguments);
        return out;
    }
    // Gives null when the number of events is not one or when argument 1 is no dictionary. Callers
    // that go on to read several keys assert the result first.
    CefRefPtr<CefDictionaryValue> only(const std::string& name) const {
        const auto events = heard();
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1) return nullptr;
        EXPECT_EQ(events[0]->GetString(0).ToString(), name);
        return events[0]->GetType(1) == VTYPE_DICTIONARY ? events[0]->GetDictionary(1) : nullptr;
    }
    static std::vector<std::string> texts(const CefRefPtr<CefListValue>& list) {
        std::vector<std::string> out;
        // A null list reads as an empty one.
        for (std::size_t i = 0; list && i < list->GetSize(); ++i) out.push_back(list->GetString(i).ToString());
        return out;
    }
    std::optional<ClientUIFunctions> ui_;
    std::optional<ClientUIFunctionsRare> rare_;
    std::size_t baseline_ = 0;
};

// The largest 64-bit id. A double holds whole numbers exactly only up to 2^53, so the events are
// expected to carry such an id as decimal text.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

TEST_F(ChannelEvents, DictionaryEventsCarryTheirKeysAndAnInvokerOnlyWhenThereIsOne) {
    // Gives channel 5 the order 6, which the move callback does not pass on and the binding has to
    // look up. Channel 99 gets no value, so its row expects the order "0" and a logged error.
    fakes.voice.set_value(1, 'h', 5, 8, std::uint64_t{6});
    struct Case {
        const char* what;
        // Takes the fixture as its argument, so the lambdas of the static-like table need no
        // capture.
        std::function<void(ChannelEvents&)> fire;
        const char* event;
        std::vector<std::pair<std::string, std::string>> texts;  // text keys and values
        // The id expected under "invoker". An event fired with invoker id 0 must not have the key
        // at all, even when a name such as "Server" came with it.
        int invoker;                                              // 0: no "invoker"
        bool properties;
    };
    const Case cases[] = {
        {"deleted by the server", [](ChannelEvents& t) { t.ui().onDelChannelEvent(1, kTop, 0, "Server", ""); },
         "delChannelEvent", {{"channel_id", "18446744073709551615"}}, 0, false},
        {"deleted by a client", [](ChannelEvents& t) { t.ui().onDelChannelEvent(1, 6, 3, "<b>Bob</b>", nullptr); },
         "delChannelEvent", {{"channel_id", "6"}}, 3, false},
        {"moved", [](ChannelEvents& t) { t.ui().onChannelMoveEvent(1, 5, 6, 3, "Bob", "u"); }, "channelMoveEvent",
         {{"channel_id", "5"}, {"new_parent_channel_id", "6"}, {"order", "6"}}, 3, false},
        {"moved, order unreadable", [](ChannelEvents& t) { t.ui().onChannelMoveEvent(1, 99, 0, 0, nullptr, nullptr); },
         "channelMoveEvent", {{"channel_id", "99"}, {"new_parent_channel_id", "0"}, {"order", "0"}}, 0, false},
        {"updated", [](ChannelEvents& t) { t.ui().onUpdateChannelEvent(1, 5); }, "updateChannelEvent",
         {{"channel_id", "5"}}, 0, true},
        {"edited", [](ChannelEvents& t) { t.ui().onChannelEditedEvent(1, 5, 3, "Bob", "u"); }, "channelEditedEvent",
         {{"channel_id", "5"}}, 3, true},
        {"client updated", [](ChannelEvents& t) { t.ui().onUpdateClientEvent(1, 3, 0, nullptr, nullptr); },
         "updateClientEvent", {}, 0, true},
        {"channel group", [](ChannelEvents& t) { t.rare().onClientChannelGroupChangedEvent(1, 8, 6, 3, 7, "Me", "u"); },
         "clientChannelGroupChangedEvent",
         {{"channel_id", "6"}, {"channel_group_id", "8"}, {"channel_group_inherited_channel_id", "6"}}, 7, false},
        {"server group removed",
         [](ChannelEvents& t) { t.rare().onServerGroupClientDeletedEvent(1, 3, "Bob", "u3", kTop, 0, nullptr, nullptr); },
         "serverGroupClientDeletedEvent",
         {{"client_name", "Bob"}, {"client_unique_id", "u3"}, {"server_group_id", "18446744073709551615"}}, 0, false},
        {"channel hints", [](ChannelEvents& t) { t.rare().onChannelPermissionHintsEvent(1, 6, 12); },
         "channelPermissionHintsEvent", {{"channel_id", "6"}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moved for each row, since only() would otherwise count the events of the rows before it.
        mark();
        c.fire(*this);
        const auto e = only(c.event);
        ASSERT_TRUE(e);
        EXPECT_EQ(number(e, "sc_handler_id"), 1);
        for (const auto& [key, value] : c.texts) EXPECT_EQ(e->GetString(key).ToString(), value) << key;
        // Checked in both directions: a key that is present without a reason fails as well as a
        // missing one.
        EXPECT_EQ(e->HasKey("invoker"), c.invoker != 0);
        if (c.invoker) {
            EXPECT_EQ(number(e->GetDictionary("invoker"), "id"), c.invoker);
        }
        EXPECT_EQ(e->HasKey("properties"), c.properties);
    }
    // Comes from the row that moves channel 99.
    EXPECT_TRUE(log.contains("onChannelMoveEvent: Couldn't get channel order."));

    mark();
    // With this value readable, the inherited channel is 5. In the table above it was not set, and
    // the event fell back to the channel the callback named, 6.
    fakes.voice.set_value(1, 'c', 3, 59, std::uint64_t{5});
    rare().onClientChannelGroupChangedEvent(1, 8, 6, 3, 0, nullptr, nullptr);
    EXPECT_EQ(only("clientChannelGroupChangedEvent")->GetString("channel_group_inherited_channel_id").ToString(), "5");
    mark();
    rare().onServerGroupClientAddedEvent(1, 3, "Bob", "u3", 9, 0, nullptr, nullptr);
    // The added event sends the group id as a double, even for a small id like 9, while the
    // deleted event above sends it as text. The page has to deal with both types under one key.
    EXPECT_EQ(only("serverGroupClientAddedEvent")->GetType("server_group_id"), VTYPE_DOUBLE);
    mark();
    rare().onClientPermissionHintsEvent(1, 3, 5);
    EXPECT_EQ(number(only("clientPermissionHintsEvent"), "flags"), 5);
}

// A number of a positional event (written as an integer or a double, as its size needs).
double number_at(const CefRefPtr<CefListValue>& list, std::size_t index) {
    return list->GetType(index) == VTYPE_INT ? list->GetInt(index) : list->GetDouble(index);
}

TEST_F(ChannelEvents, PositionalEventsCarryTheirValuesInOrder) {
    // Argument 0 is the event's name, so the callback's values start at index 1.
    rare().onClientChatClosedEvent(1, 3, "u3");
    rare().onClientChatComposingEvent(1, 3, nullptr);
    rare().onClientUIDfromClientIDEvent(1, 3, "u3", "<i>Bob</i>");
    ui().onChannelPasswordChangedEvent(1, kTop);
    const auto events = heard();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]->GetString(0).ToString(), "clientChatClosedEvent");
    EXPECT_EQ(events[0]->GetSize(), 4u);
    EXPECT_EQ(events[0]->GetString(2).ToString(), "u3");
    EXPECT_EQ(number_at(events[0], 3), 1);  // the connection, last
    // Event names are not uniform: this one keeps its "on" prefix and the next begins with a
    // capital. They are compared literally because a page would match them by their exact text.
    EXPECT_EQ(events[1]->GetString(0).ToString(), "onClientChatComposingEvent");
    EXPECT_EQ(events[1]->GetSize(), 4u);
    // A null unique id becomes an empty string and keeps its place, so the list still has four
    // entries. It is the last value here, whereas the closed event has it at index 2.
    EXPECT_EQ(events[1]->GetString(3).ToString(), "");
    EXPECT_EQ(events[2]->GetString(0).ToString(), "ClientUIDfromClientIDEvent");
    // The nickname reaches the page as the server sent it, with its markup unescaped.
    EXPECT_EQ(events[2]->GetDictionary(2)->GetString("nickname").ToString(), "<i>Bob</i>");
    EXPECT_EQ(events[3]->GetString(0).ToString(), "channelPasswordChangedEvent");
    EXPECT_EQ(events[3]->GetString(2).ToString(), "18446744073709551615");
}

TEST_F(ChannelEvents, CreatedChannelsAreAnnouncedSubscribedAndQueuedOnlyWhenOurs) {
    // Client 3 is not the own client, which is 7 here. The channel is announced and subscribed all
    // the same, but not queued.
    ui().onChannelCreatedEvent(1, 40, 5, 3, "Bob", "u3");
    auto e = only("channelCreatedEvent");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetString("channel_id").ToString(), "40");
    EXPECT_EQ(e->GetString("channel_parent_id").ToString(), "5");
    EXPECT_EQ(number(e->GetDictionary("invoker"), "id"), 3);
    EXPECT_EQ(calls_of("requestChannelSubscribe").back(), "requestChannelSubscribe(1,[40],<null>)");
    const auto record = binding->connection(1);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->take_created_channel());

    // A server naming the own client as creator of many channels grows the queue to 64 only.
    for (std::uint64_t id = 100; id < 170; ++id) ui().onChannelCreatedEvent(1, id, 0, 7, "Me", "u7");
    std::vector<std::uint64_t> queued;
    while (const auto id = record->take_created_channel()) queued.push_back(*id);
    ASSERT_EQ(queued.size(), 64u);
    EXPECT_EQ(queued.front(), 106u);
    EXPECT_EQ(queued.back(), 169u);

    // Without a record the page still hears it; the queue's loss is logged.
    fakes.voice.add_handler(2, 4);
    // Client 7 is the own client on this connection too, so the binding tries to queue the channel
    // and finds no record to hold it.
    fakes.voice.set_client_id(2, 7);
    mark();
    // The refused subscription is logged and does not keep the event from the page.
    fakes.voice.set_result("requestChannelSubscribe", 1794);
    ui().onChannelCreatedEvent(2, 41, 0, 7, "Me", "u7");
    EXPECT_TRUE(only("channelCreatedEvent"));
    EXPECT_TRUE(log.contains("onNewChannelCreatedEvent: 2, invalid unordered_map<K, T> key"));
    EXPECT_TRUE(log.contains("Couldn't subscribe to channel."));
}

TEST_F(ChannelEvents, SubscriptionListsAreCollectedUntilTheirEnd) {
    ui().onChannelSubscribeEvent(1, 5);
    ui().onChannelSubscribeEvent(1, kTop);
    // Clients seen through a subscription are collected as well, next to the channel ids.
    ui().onClientMoveSubscriptionEvent(1, 3, 0, 6, 0);
    ui().onClientMoveSubscriptionEvent(1, 4, 0, 6, 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Drops earlier port calls, so the check below sees just the one made by the finishing
        // callback.
        ports.clear();
    }
    mark();
    ui().onChannelSubscribeFinishedEvent(1);
    auto events = heard();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->GetString(0).ToString(), "channelsSubscribeEvent");
    EXPECT_EQ(texts(events[0]->GetList(1)), (std::vector<std::string>{"5", "18446744073709551615"}));
    ASSERT_EQ(events[0]->GetSize(), 3u);
    EXPECT_EQ(number_at(events[0], 2), 1);  // the connection, after the list
    // Both clients are handled in a single call, not one call per client.
    EXPECT_EQ(port_calls(), (std::vector<std::string>{"apply_client_volume_settings(1,3,4)"}));

    mark();
    // The first finish emptied the lists, so a second one sends an empty list instead of repeating
    // 5 and the large id.
    ui().onChannelSubscribeFinishedEvent(1);
    ui().onChannelUnsubscribeEvent(1, 6);
    ui().onChannelUnsubscribeFinishedEvent(1);
    ui().onChannelUnsubscribeFinishedEvent(1);
    events = heard();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(texts(events[0]->GetList(1)), std::vector<std::string>{});
    EXPECT_EQ(events[1]->GetString(0).ToString(), "channelsUnsubscribeEvent");
    EXPECT_EQ(texts(events[1]->GetList(1)), std::vector<std::string>{"6"});
    ASSERT_EQ(events[1]->GetSize(), 3u);
    EXPECT_EQ(number_at(events[1], 2), 1);
    EXPECT_EQ(texts(events[2]->GetList(1)), std::vector<std::string>{});
    // Still the one call from before: finishing with no collected clients does not apply volume
    // settings.
    EXPECT_EQ(port_calls().size(), 1u);

    // A connection without a record: one error line per report, nothing else.
    mark();
    ui().onChannelSubscribeEvent(2, 5);
    ui().onChannelSubscribeFinishedEvent(2);
    ui().onChannelUnsubscribeEvent(2, 5);
    ui().onChannelUnsubscribeFinishedEvent(2);
    EXPECT_TRUE(heard().empty());
    for (const char* name : {"onChannelSubscribeEvent", "onChannelSubscribeFinishedEvent", "onChannelUnsubscribeEvent",
                             "onChannelUnsubscribeFinishedEvent"})
        EXPECT_TRUE(log.contains(std::string(name) + ": 2, invalid unordered_map<K, T> key")) << name;
}

TEST_F(ChannelEvents, ADescriptionChangeIsReadAndSent) {
    fakes.voice.set_value(1, 'h', 5, 2, std::string("<script>x</script>"));
    ui().onChannelDescriptionUpdateEvent(1, 5);
    const auto e = only("channelDescriptionUpdateEvent");
    ASSERT_TRUE(e);
    // The text is passed on unescaped, like the nickname above.
    EXPECT_EQ(e->GetString("description").ToString(), "<script>x</script>");
    // Besides sending the text it can read, the binding asks the server for the description of the
    // same channel.
    EXPECT_EQ(calls_of("requestChannelDescription").back(), "requestChannelDescription(1,5,<null>)");
    mark();
    ui().onChannelDescriptionUpdateEvent(1, 6);  // unreadable: nothing
    EXPECT_TRUE(heard().empty());
}

}  // namespace
}  // namespace binding_test
