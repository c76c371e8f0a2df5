// Decoding of pushed items: which callback runs with what, and the log lines of each road.
#include <gtest/gtest.h>

#include "log_capture/log_capture.h"
#include "mycorvelant_push.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_notification_call.h"

using com::corvelant::push::Push_Notification_Call;
namespace wire = com::corvelant::mycorvelant::proto::push;

namespace {

// Marks the lines that the table test compares; captured lines without it are skipped.
const std::string PREFIX = "process push notification: ";

std::string notification_of(const google::protobuf::Message& inner) {
    wire::PushNotification n;
    // PackFrom stores the inner message's full type name in the Any's type_url next to its bytes,
    // which is what lets a receiver tell the kinds of notification apart.
    n.mutable_payload()->PackFrom(inner);
    return n.SerializeAsString();
}

// Takes a plain int rather than the enum so that the table can also send 0 and 3, the types that
// must reach no callback.
std::string simple(int type, bool relogin) {
    wire::SimpleNotification s;
    s.set_type(static_cast<wire::SimpleNotificationType>(type));
    s.set_relogin_neccessary(relogin);
    return notification_of(s);
}

std::string avatars(const std::vector<std::string>& kids) {
    wire::ContactAvatarChanged c;
    for (const auto& k : kids) c.add_kid(k);
    return notification_of(c);
}

// Fills the Any by hand. PackFrom would write a matching type_url and a value that decodes, so the
// cases with a bad type_url or broken bytes can't be built with it.
std::string raw_any(const std::string& type_url, const std::string& value) {
    wire::PushNotification n;
    n.mutable_payload()->set_type_url(type_url);
    n.mutable_payload()->set_value(value);
    return n.SerializeAsString();
}

// The callbacks' calls as text: "sync:<relogin>", "expired:<relogin>", "avatars:<n>:<kids,>".
struct Recorder {
    std::vector<std::string> calls;
    // The returned handler's lambdas point at this Recorder, which must therefore outlive it.
    Push_Notification_Call handler() {
        Push_Notification_Call h;
        h.on_sync_data_changed = [this](bool relogin) { calls.push_back("sync:" + std::to_string(relogin)); };
        h.on_session_expired = [this](bool relogin) { calls.push_back("expired:" + std::to_string(relogin)); };
        h.on_contact_avatar_changed = [this](std::vector<std::string> kids) {
            std::string text = "avatars:" + std::to_string(kids.size()) + ":";
            // Lists at most three kids to keep the text short; the count before them still shows
            // that all arrived. Ten thousand kids "k" give "avatars:10000:k,k,k,".
            for (size_t i = 0; i < kids.size() && i < 3; ++i) text += kids[i] + ",";
            calls.push_back(text);
        };
        return h;
    }
};

}  // namespace

TEST(PushNotificationCall, EachItemReachesItsCallbackWithItsLogLines) {
    // The same prefix that PackFrom writes, ending in a dot so that a message name can be
    // appended. With it the broken values get past the type check, and it is their decoding that
    // fails.
    const std::string type_url = "type.googleapis.com/com.corvelant.mycorvelant.proto.push.";
    const std::vector<std::string> many(10000, "k");
    // `done` is missing when an item can't be decoded or its type is unknown. A simple
    // notification with type 0 or 3 did decode, so it still ends with `done` after its level 4
    // line.
    const std::string start = "start processing", done = "successfully handled push notification";
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> calls;
        std::vector<std::pair<int, std::string>> logs;  // (level, text after the prefix)
    };
    // An item that is refused at any stage must leave `calls` empty. The level 4 text tells the
    // stages apart: the outer message, the Any's type, the inner message and the simple type.
    const std::vector<Case> cases = {
        {"sync data changed, no relogin", simple(1, false), {"sync:0"}, {{3, start}, {3, done}}},
        {"sync data changed, relogin", simple(1, true), {"sync:1"}, {{3, start}, {3, done}}},
        {"session expired", simple(2, true), {"expired:1"}, {{3, start}, {3, done}}},
        {"simple type 0", simple(0, true), {}, {{3, start}, {4, "invalid generic type"}, {3, done}}},
        {"simple type 3", simple(3, false), {}, {{3, start}, {4, "invalid generic type"}, {3, done}}},
        {"avatars without kid", avatars({}), {"avatars:0:"}, {{3, start}, {3, done}}},
        {"avatars in order", avatars({"b", "a", "c"}), {"avatars:3:b,a,c,"}, {{3, start}, {3, done}}},
        {"ten thousand kids", avatars(many), {"avatars:10000:k,k,k,"}, {{3, start}, {3, done}}},
        {"an Any of another type", notification_of(wire::IntermediateData()), {},
         {{3, start}, {4, "payload unknown"}}},
        {"a type_url without a slash", raw_any("com.corvelant.mycorvelant.proto.push.ContactAvatarChanged", ""), {},
         {{3, start}, {4, "payload unknown"}}},
        {"no Any at all", std::string(), {}, {{3, start}, {4, "payload unknown"}}},
        {"a kid that is not UTF-8", raw_any(type_url + "ContactAvatarChanged", std::string("\x0a\x02\xff\xfe", 4)), {},
         {{3, start}, {4, "payload unknown"}}},
        {"a simple notification that does not decode", raw_any(type_url + "SimpleNotification", "\x08"), {},
         {{3, start}, {4, "generic format invalid"}}},
        {"not a push notification", std::string("\xff\xff\xff", 3), {},
         {{3, start}, {4, "received message has invalid format"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder and capture for each case, so no call or line from one case can count in
        // the next.
        Recorder recorder;
        LogCapture capture;
        // process() has to run its callbacks before it returns: the handler is a temporary that is
        // gone after this statement, and the calls are compared right away.
        recorder.handler().process(c.payload);
        EXPECT_EQ(recorder.calls, c.calls);
        std::vector<std::pair<int, std::string>> logs;
        for (const auto& e : capture.entries()) {
            // rfind with position 0 is a "starts with" test. The remaining lines are compared as a
            // whole sequence, so an extra, missing or reordered line fails the case.
            if (e.message.rfind(PREFIX, 0) != 0) continue;
            EXPECT_EQ(e.channel, "");
            EXPECT_EQ(e.id, 0u);
            logs.emplace_back(e.level, e.message.substr(PREFIX.size()));
        }
        EXPECT_EQ(logs, c.logs);
    }
}

TEST(PushNotificationCall, AnUnsetCallbackDropsTheItem) {
    // None of the three callbacks is set. process() must notice that before calling one: an
    // exception out of either call would fail the test.
    Push_Notification_Call empty;
    LogCapture capture;
    empty.process(simple(1, true));
    empty.process(avatars({"a"}));
    EXPECT_TRUE(capture.contains("no handler installed"));
}
