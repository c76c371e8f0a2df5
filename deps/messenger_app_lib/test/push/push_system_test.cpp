// The push system: endpoint text, what a pushed payload becomes for the library, the log lines of
// the stream's callbacks, lifetimes of late callbacks and pending replies, and one run of the real
// gRPC push client against the loopback push service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Log_Capture.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "incoming/Incoming_Messages.h"
#include "messages.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"
#include "messenger_app_lib/src/push/push_system.h"
#include "push_peer/push_peer.h"
#include "root/Client_Root.h"

namespace {

namespace api = com::corvelant::messenger::api;
namespace lib = com::corvelant::messenger::lib;
namespace web = messenger::web;
namespace push = com::corvelant::push;

const char kChannel[] = "Corvelant_Push_System";

// The callbacks a push client was given; shared with the test so that they outlive the client.
struct Installed {
    std::vector<std::string> order;  // setter and start calls, in order
    std::function<void(const std::string&)> on_message;
    std::function<void()> on_connection_changed;
    std::function<void()> on_token_rejected;
    std::function<void(const std::string&)> on_log;
    bool connected = false;
    bool destroyed = false;
};

class Double_Push_Client final : public push::Push_Client {
public:
    explicit Double_Push_Client(std::shared_ptr<Installed> installed) : installed_(std::move(installed)) {}
    ~Double_Push_Client() override { installed_->destroyed = true; }
    bool is_connected() const override { return installed_->connected; }
    void start() override { installed_->order.push_back("start"); }
    void stop() override { installed_->order.push_back("stop"); }
    void set_on_message(std::function<void(const std::string&)> f) override {
        installed_->order.push_back("message");
        installed_->on_message = std::move(f);
    }
    void set_on_connection_changed(std::function<void()> f) override {
        installed_->order.push_back("connection");
        installed_->on_connection_changed = std::move(f);
    }
    void set_on_token_rejected(std::function<void()> f) override {
        installed_->order.push_back("token");
        installed_->on_token_rejected = std::move(f);
    }
    void set_on_log(std::function<void(const std::string&)> f) override {
        installed_->order.push_back("log");
        installed_->on_log = std::move(f);
    }

private:
    std::shared_ptr<Installed> installed_;
};

// Records every command with its reply callable; the test answers them.
class Recording_Client final : public lib::IMessenger_Client {
public:
    int64_t interface_version() override { return 13; }
    void initialise(const std::string&) override {}
    void start() override {}
    void release_work() override {}
    void stop() override {}
    void register_ui_callback(const std::string&, lib::Ui_Callback) override {}
    void send_message(lib::Message_Ptr command, lib::Reply_Callback reply) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::move(command), std::move(reply)});
        changed_.notify_all();
    }

    struct Sent {
        lib::Message_Ptr command;
        lib::Reply_Callback reply;
    };
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Bounds a hang only.
    bool wait_for(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
};

const api::NotifyPriority& notice_of(const lib::Message_Ptr& command) {
    auto* update = dynamic_cast<lib::External_Message_Push_Update*>(command.get());
    if (update == nullptr) throw std::runtime_error("not a push update");
    return update->notification;
}

class PushSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = web::Corvelant_Push_System::create(std::make_unique<Double_Push_Client>(installed), &client);
        system->start();
    }

    messenger_test::Log_Capture log;
    std::shared_ptr<Installed> installed = std::make_shared<Installed>();
    Recording_Client client;
    std::shared_ptr<web::Corvelant_Push_System> system;
};

TEST_F(PushSystemTest, StartInstallsTheFourCallbacksBeforeStartingTheStream) {
    EXPECT_EQ(installed->order, (std::vector<std::string>{"token", "connection", "message", "log", "start"}));
}

TEST_F(PushSystemTest, EachPayloadBecomesOneUpdateOrIsLoggedAndDropped) {
    api::NotifyPriority chat_invites;
    chat_invites.set_notify_type(api::CHAT_INVITES);
    chat_invites.set_ref_id("ref-7");
    chat_invites.set_context_id("ctx");
    chat_invites.set_custom_message("not carried");
    chat_invites.set_wake_up_device(true);
    chat_invites.set_interactive(true);

    api::NotifyPriority unknown_kind;
    unknown_kind.set_notify_type(static_cast<api::NotificationType>(99));
    unknown_kind.set_error(2006);
    api::MessageId packed;
    packed.set_message_id("m1");
    unknown_kind.mutable_extra_content()->PackFrom(packed);

    struct Case {
        const char* what;
        std::string payload;
        bool forwarded;
    };
    const Case cases[] = {
        {"a chat-invites notice", chat_invites.SerializeAsString(), true},
        {"an unknown kind with extra content", unknown_kind.SerializeAsString(), true},
        {"an empty payload is the default notice", "", true},
        {"bytes that are no notice", std::string("\xff\xff\xff", 3), false},
        {"a truncated notice", chat_invites.SerializeAsString().substr(0, 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.clear();
        const size_t warnings = log.count(kChannel, "failed parsing of incoming push message");
        installed->on_message(c.payload);
        ASSERT_EQ(client.sent().size(), c.forwarded ? 1u : 0u);
        EXPECT_EQ(log.count(kChannel, "failed parsing of incoming push message"), warnings + (c.forwarded ? 0 : 1));
    }

    client.clear();
    installed->on_message(chat_invites.SerializeAsString());
    installed->on_message(unknown_kind.SerializeAsString());
    const auto sent = client.sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& first = notice_of(sent[0].command);
    EXPECT_EQ(first.notify_type(), api::CHAT_INVITES);
    EXPECT_EQ(first.ref_id(), "ref-7");
    EXPECT_EQ(first.error(), 0);
    EXPECT_FALSE(first.has_extra_content());
    EXPECT_EQ(first.context_id(), "");
    EXPECT_EQ(first.custom_message(), "");
    EXPECT_FALSE(first.wake_up_device());
    EXPECT_FALSE(first.interactive());
    const auto& second = notice_of(sent[1].command);
    EXPECT_EQ(static_cast<int>(second.notify_type()), 99);
    EXPECT_EQ(second.error(), 2006);
    api::MessageId unpacked;
    ASSERT_TRUE(second.extra_content().UnpackTo(&unpacked));
    EXPECT_EQ(unpacked.message_id(), "m1");
}

TEST_F(PushSystemTest, TheLibrarysRefusalIsLoggedWithItsTextAndOtherRepliesAreHarmless) {
    for (int i = 0; i < 3; ++i) installed->on_message("");
    const auto sent = client.sent();
    ASSERT_EQ(sent.size(), 3u);
    sent[0].reply(std::make_shared<lib::External_Message_Empty>(lib::make_client_error_code(1000)));
    sent[1].reply(std::make_shared<lib::External_Message_Empty>());
    sent[2].reply(std::make_shared<lib::External_Message_Network_State>(true));
    EXPECT_EQ(log.count(kChannel, "error during handling of incoming push message: "), 1u);
    const std::string text = lib::make_client_error_code(1000).message();
    EXPECT_EQ(log.count(kChannel, "error during handling of incoming push message: " + text), 1u);
    EXPECT_EQ(log.count(kChannel, "unexpected reply to an incoming push message"), 1u);
}

TEST_F(PushSystemTest, CallbacksLogTheStreamStateTheRejectionAndTheClientsLines) {
    installed->connected = true;
    installed->on_connection_changed();
    installed->connected = false;
    installed->on_connection_changed();
    installed->on_token_rejected();
    installed->on_log("stream line 1");
    EXPECT_EQ(log.count(kChannel, "connected to push system."), 1u);
    EXPECT_EQ(log.count(kChannel, "disconnected from push system."), 1u);
    EXPECT_EQ(log.count(kChannel, "push token has been rejected. No more push messages will be received."), 1u);
    EXPECT_EQ(log.count(kChannel, "stream line 1"), 1u);
}

// Stopped, the system stops its stream and hands nothing more to the client (which may go next);
// a pending reply keeps the system, and late callbacks of a released one do nothing.
TEST_F(PushSystemTest, AStoppedSystemReachesTheClientNoMoreAndAPendingReplyKeepsIt) {
    installed->on_message("");
    ASSERT_EQ(client.sent().size(), 1u);
    system->stop();
    EXPECT_EQ(installed->order.back(), "stop");
    installed->on_message("");  // delivered by the stream after the stop began
    EXPECT_EQ(client.sent().size(), 1u);
    EXPECT_EQ(log.count(kChannel, "push message dropped: the push system is stopped"), 1u);
    system.reset();
    EXPECT_FALSE(installed->destroyed);  // the reply still holds it
    auto reply = client.sent()[0].reply;
    client.clear();
    reply(std::make_shared<lib::External_Message_Empty>());
    reply = nullptr;
    EXPECT_TRUE(installed->destroyed);

    const auto before = log.records().size();
    installed->on_token_rejected();
    installed->on_connection_changed();
    installed->on_message("");
    installed->on_log("late");
    EXPECT_EQ(log.records().size(), before);
    EXPECT_TRUE(client.sent().empty());
}

TEST(PushSystemGrpc, NoticesFromThePushServiceReachTheLibrary) {
    cvtest::push::Push_Peer peer;
    peer.add_token("device-token");
    Recording_Client client;
    auto system = web::Corvelant_Push_System::create(peer.target(), &client, "device-token");
    system->start();
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    EXPECT_EQ(peer.authorizations().at(0), "device-token");

    api::NotifyPriority message;
    message.set_notify_type(api::MESSAGE);
    message.set_ref_id("inbox");
    ASSERT_TRUE(peer.send("device-token", message.SerializeAsString()));
    ASSERT_TRUE(client.wait_for(1));
    EXPECT_EQ(notice_of(client.sent()[0].command).notify_type(), api::MESSAGE);
    EXPECT_EQ(notice_of(client.sent()[0].command).ref_id(), "inbox");

    // The web functions' factory makes the same push system.
    auto made = web::corvelant_push_system_factory()(peer.target(), &client, "device-token");
    ASSERT_NE(dynamic_cast<web::Corvelant_Push_System*>(made.get()), nullptr);
    made.reset();

    // Releasing it stops the stream; the pending reply's reference goes with the client's record.
    client.clear();
    system.reset();
    EXPECT_TRUE(peer.wait_for_open_streams(0));
}

}  // namespace
