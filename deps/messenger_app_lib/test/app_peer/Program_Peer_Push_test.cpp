// The Program over the real messenger library against the loopback back end, with the push system
// the factory makes: its notices come from the back end's push port through the real push client.
// A second library client shares a chat with it. Waits are bounded only against a hang; the
// delayed client shutdown runs on a clock stepped by hand.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "../app/app_test_support.h"
#include "account/Account_Messages.h"
#include "app/Program.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
#include "encryption/base64.h"
#include "incoming/Incoming_Messages.h"
#include "messenger_peer/messenger_peer.h"
#include "push/push_system.h"
#include "root/Client_Root.h"
#include "root/Services.h"
#include "rpc/Backend_Endpoints.h"
#include "tempdir/temp_dir.h"
#include "messages.pb.h"
#include "user_notification.pb.h"
#include "web_api.pb.h"

namespace {

namespace wpb = com::corvelant::messenger::web;
namespace api = com::corvelant::messenger::api;
namespace lib = com::corvelant::messenger::lib;
using namespace std::chrono_literals;
constexpr auto kHangBound = 120s;
const std::string kHash = "PwHash-9f3kQ";

std::string b64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

template <typename T>
T parse(const messenger::web::Callback_Data& record) {
    const auto bytes = corvenative_crypto::base64_decode(record.payload);
    T message;
    EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return message;
}

template <typename F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The UI side's polling worker, recording every record.
class Poller {
public:
    explicit Poller(messenger::app::Program& program) : program_(program), thread_([this] { run(); }) {}
    ~Poller() {
        stop_ = true;
        program_.interrupt_poll();
        thread_.join();
    }
    // The first record accepted by `match` (a record of `name`), waiting for it against a hang only.
    std::optional<messenger::web::Callback_Data> wait_for(
        const std::string& name, const std::function<bool(const messenger::web::Callback_Data&)>& match = {}) {
        std::unique_lock lock(mutex_);
        std::optional<messenger::web::Callback_Data> found;
        cv_.wait_for(lock, kHangBound, [&] {
            for (const auto& r : records_) {
                if (r.name == name && (!match || match(r))) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_) n += r.name == name ? 1 : 0;
        return n;
    }

private:
    void run() {
        while (!stop_) {
            messenger::web::Callback_Data record;
            program_.poll_callback(record, &stop_);
            if (!record.valid) continue;
            std::lock_guard lock(mutex_);
            records_.push_back(record);
            cv_.notify_all();
        }
    }
    messenger::app::Program& program_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<messenger::web::Callback_Data> records_;
    std::thread thread_;
};

// A bare library client ("bob") in plain text to the peer. A forwarding thread hands it the
// notices the peer sends to its devices, so it needs no push system of its own.
class Library_Client {
public:
    Library_Client(messenger_peer::Peer& peer, const std::string& folder) : peer_(peer) {
        lib::Backend_Endpoints endpoints;
        endpoints.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints.resolve["dc1.test:9000"] = peer.address();
        root_ = std::make_unique<lib::Client_Root>(folder + "/data", folder, true, "", lib::Client_Root::Service_Factory{},
                                                   endpoints);
        root_->initialise("system");
        root_->register_ui_callback("chat_new_event", [this](lib::Message_Ptr m) {
            const auto* event = dynamic_cast<const lib::External_Message_UI_Chat_New_Event*>(m.get());
            if (!event) return;
            const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event->event.content);
            if (!content) return;
            std::lock_guard lock(mutex_);
            shown_.push_back(content->text);
        });
        root_->start();
    }
    ~Library_Client() {
        stop_ = true;
        if (forwarder_.joinable()) forwarder_.join();
        root_.reset();
    }

    lib::Message_Ptr command(lib::Message_Ptr message) {
        auto promise = std::make_shared<std::promise<lib::Message_Ptr>>();
        auto future = promise->get_future();
        root_->send_message(std::move(message), [promise](lib::Message_Ptr reply) { promise->set_value(reply); });
        if (future.wait_for(kHangBound) != std::future_status::ready) return nullptr;
        return future.get();
    }
    // Logs in and starts handing over the notices; the error, 0 on success.
    int login() {
        for (const lib::Message_Ptr& message :
             {lib::Message_Ptr(std::make_shared<lib::External_Message_Login>("bob", kHash, "test", "Secret-bob", false)),
              lib::Message_Ptr(std::make_shared<lib::External_Message_Set_MyCorvelantID>("cv-bob"))}) {
            const lib::Message_Ptr reply = command(message);
            auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
            if (!empty) return -1;
            if (empty->error) return empty->error.value();
        }
        forwarder_ = std::thread([this] { forward(); });
        return 0;
    }
    // Runs a chats-service operation on the worker; its completion's error.
    std::error_code run(std::function<void(lib::chats::Chats_Service&, lib::Done_Callback)> operation) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        boost::asio::post(*root_->io_context(), [this, operation, done, calls] {
            operation(root_->get_chats_service(), [done, calls](std::error_code e) {
                if (calls->fetch_add(1) == 0) done->set_value(e);
            });
        });
        auto future = done->get_future();
        if (future.wait_for(kHangBound) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
        return future.get();
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    const lib::identity::Id id{"bob-id", "dc1.test"};

private:
    void forward() {
        std::map<std::string, size_t> seen;  // per push token
        while (!stop_) {
            for (const std::string& token : peer_.push_tokens("bob")) {
                const auto notices = peer_.notices(token);
                for (size_t& next = seen[token]; next < notices.size(); ++next) {
                    api::NotifyPriority notice;
                    if (!notice.ParseFromString(notices[next])) continue;
                    root_->send_message(std::make_shared<lib::External_Message_Push_Update>(notice),
                                        [](lib::Message_Ptr) {});
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    messenger_peer::Peer& peer_;
    std::unique_ptr<lib::Client_Root> root_;
    std::atomic<bool> stop_{false};
    std::thread forwarder_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

// The library's client under the Program, counting its own end.
class Counted_Client final : public lib::IMessenger_Client {
public:
    Counted_Client(std::unique_ptr<lib::IMessenger_Client> inner, std::shared_ptr<std::atomic<int>> ended)
        : inner_(std::move(inner)), ended_(std::move(ended)) {}
    ~Counted_Client() override {
        inner_.reset();
        ended_->fetch_add(1);
    }
    int64_t interface_version() override { return inner_->interface_version(); }
    void initialise(const std::string& system_identity_id) override { inner_->initialise(system_identity_id); }
    void start() override { inner_->start(); }
    void release_work() override { inner_->release_work(); }
    void stop() override { inner_->stop(); }
    void register_ui_callback(const std::string& event_name, lib::Ui_Callback callback) override {
        inner_->register_ui_callback(event_name, std::move(callback));
    }
    void send_message(lib::Message_Ptr command, lib::Reply_Callback reply) override {
        inner_->send_message(std::move(command), std::move(reply));
    }

private:
    std::unique_ptr<lib::IMessenger_Client> inner_;
    std::shared_ptr<std::atomic<int>> ended_;
};

struct World {
    World() {
        for (const char* name : {"alice", "bob"}) {
            peer.add_account({name, kHash, "dc1.test", {{std::string(name) + "-id", name}}});
            peer.set_lookup(name, 1, "dc1.test");
        }
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
        config.app_data_folder = folder.file("data");
        config.executable_folder = folder.path();
        config.logs_folder = folder.path();
        config.flag = true;  // plain text to the loopback peer
        config.system_identity_id = "554ddc28-1c62-4389-b044-e33a7c326596";
        config.resolve["messenger-lookup.test:9200"] = peer.address();
        config.resolve["dc1.test:9000"] = peer.address();
        config.resolve["dc1.test:9100"] = peer.push_address();
        config.push_system_factory = messenger::web::corvelant_push_system_factory();
    }
    // Logs the Program in as alice; the login's result.
    messenger::app::Login_Result log_in(messenger::app::Program& program) {
        program.set_account_service_id("cv-alice");
        program.call_method("ui_loaded", b64(wpb::UiLoadedParams{}), "js_ui");
        auto result = std::make_shared<std::promise<messenger::app::Login_Result>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto future = result->get_future();
        program.login({"alice", "test", kHash, "Secret-alice", false}, [result, answered](messenger::app::Login_Result r) {
            if (!answered->exchange(true)) result->set_value(r);
        });
        if (future.wait_for(kHangBound) != std::future_status::ready) return messenger::app::Login_Result::failed;
        return future.get();
    }
    messenger_peer::Peer peer;
    cvtest::TempDir folder;
    messenger::web::Program_Config config;
};

api::ChatId chat_id_of(const lib::chat::Id& id) {
    api::ChatId out;
    out.set_id(id.id);
    out.set_datacenter(id.datacenter);
    return out;
}

TEST(ProgramPeer, MessagesGoBothWaysAndNoticesArriveThroughThePushPort) {
    World world;
    cvtest::TempDir bob_folder;
    Library_Client bob(world.peer, bob_folder.path());
    ASSERT_EQ(bob.login(), 0);

    messenger::app::Program program(world.config);
    Poller poller(program);
    ASSERT_EQ(world.log_in(program), messenger::app::Login_Result::ok);
    // The push system dialled the peer's push port (through the redirect of "dc1.test:9100").
    ASSERT_TRUE(world.peer.wait_for_push_streams(1, kHangBound));

    // Alice's chat with bob, made through the page's call; bob joins through his library.
    wpb::CreateNewChatParams create;
    create.mutable_creating_identity()->set_identity("alice-id");
    create.mutable_creating_identity()->set_datacenter("dc1.test");
    create.set_name("Team");
    auto* invitee = create.add_invitees();
    invitee->mutable_identity_id()->set_identity("bob-id");
    invitee->mutable_identity_id()->set_datacenter("dc1.test");
    invitee->set_display_name("bob");
    program.call_method("create_new_chat", b64(create), "js_create");
    auto created = poller.wait_for("create_new_chat");
    ASSERT_TRUE(created);
    const auto made = parse<wpb::CreateNewChatReturn>(*created);
    ASSERT_EQ(made.error(), 0);
    const lib::chat::Id chat{made.chat_id().id(), made.chat_id().datacenter()};
    ASSERT_FALSE(chat.id.empty());
    EXPECT_EQ(created->return_id, "js_create");

    ASSERT_FALSE(bob.run([](auto& chats, auto done) { chats.on_chat_invites_changed(done); }));
    ASSERT_FALSE(bob.run([&](auto& chats, auto done) { chats.accept_chat_invite(bob.id, chat, done); }));
    ASSERT_FALSE(bob.run([](auto& chats, auto done) { chats.on_chats_changed(done); }));
    ASSERT_FALSE(bob.run([](auto& chats, auto done) { chats.on_chat_contacts_changed(done); }));
    // Alice learns of bob's joining only from the notice on her push stream.
    auto joined = poller.wait_for("on_chats_changed", [&](const messenger::web::Callback_Data& r) {
        const auto changed = parse<wpb::OnChatsChangedReturn>(r);
        for (const auto& c : changed.chats())
            for (const auto& contact : c.contacts())
                if (c.chat_id().id() == chat.id && contact.identity().identity_id().identity() == "bob-id") return true;
        return false;
    });
    ASSERT_TRUE(joined);

    // Bob to alice: the MESSAGE notice reaches her library only through her push stream.
    ASSERT_FALSE(bob.run([&](auto& chats, auto done) {
        api::ChatMessageExtraContent extra;
        extra.set_message_text("hello \"alice\"");
        chats.send_message(bob.id, chat, "hello \"alice\"", extra, done);
    }));
    auto incoming = poller.wait_for("on_chat_new_event", [&](const messenger::web::Callback_Data& r) {
        const auto e = parse<wpb::OnChatNewEventReturn>(r);
        return e.chat_id().id() == chat.id && e.event().has_message() &&
               e.event().message().message().text() == "hello \"alice\"";
    });
    ASSERT_TRUE(incoming);
    const auto in_event = parse<wpb::OnChatNewEventReturn>(*incoming).event();
    EXPECT_EQ(in_event.from().identity(), "bob-id");
    EXPECT_FALSE(in_event.message_id().message_id().empty());

    // Alice to bob through "send_message": answered once, its state changes reach the queue and
    // bob's library shows the text.
    wpb::SendMessageParams send;
    send.mutable_sending_identity()->set_identity("alice-id");
    send.mutable_sending_identity()->set_datacenter("dc1.test");
    *send.mutable_to_chat_id() = chat_id_of(chat);
    send.mutable_message_to_send()->set_text("hi bob");
    program.call_method("send_message", b64(send), "js_send");
    auto sent = poller.wait_for("send_message");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->return_id, "js_send");
    EXPECT_EQ(parse<wpb::SendMessageReturn>(*sent).error(), 0);
    auto own = poller.wait_for("on_chat_new_event", [&](const messenger::web::Callback_Data& r) {
        const auto e = parse<wpb::OnChatNewEventReturn>(r);
        return e.event().has_message() && e.event().message().message().text() == "hi bob";
    });
    ASSERT_TRUE(own);
    const std::string own_id = parse<wpb::OnChatNewEventReturn>(*own).event().message_id().message_id();
    auto state = poller.wait_for("on_chat_message_sent_state_changed", [&](const messenger::web::Callback_Data& r) {
        const auto s = parse<wpb::OnChatMessageSendStateChanged>(r);
        return s.subject_message().message_id() == own_id && s.new_state() >= wpb::SEND_BY_USER;
    });
    ASSERT_TRUE(state);
    EXPECT_EQ(parse<wpb::OnChatMessageSendStateChanged>(*state).chat_id().id(), chat.id);
    ASSERT_TRUE(eventually([&] {
        const auto shown = bob.shown();
        return std::find(shown.begin(), shown.end(), "hi bob") != shown.end();
    }));

    // The chat's events through "get_chat_events": both messages, each with its sender.
    wpb::GetChatEventsParams get;
    *get.mutable_chat_id() = chat_id_of(chat);
    program.call_method("get_chat_events", b64(get), "js_events");
    auto events = poller.wait_for("get_chat_events");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->return_id, "js_events");
    const auto list = parse<wpb::GetChatEventsReturn>(*events);
    EXPECT_EQ(list.error(), 0);
    std::map<std::string, std::string> sender_of;
    for (const auto& e : list.chat_events())
        if (e.has_message()) sender_of[e.message().message().text()] = e.from().identity();
    EXPECT_EQ(sender_of, (std::map<std::string, std::string>{{"hello \"alice\"", "bob-id"}, {"hi bob", "alice-id"}}));
    EXPECT_EQ(poller.count("send_message"), 1u);
    EXPECT_EQ(poller.count("get_chat_events"), 1u);
}

TEST(ProgramPeer, RefusedCredentialsLogOutWith1003AndTheClientGoesOneSecondLater) {
    World world;
    auto clock = std::make_shared<app_test::Manual_Clock>(/*auto_advance=*/false);
    auto ended = std::make_shared<std::atomic<int>>(0);
    world.config.clock = clock;
    world.config.client_factory = [ended](std::string_view data, std::string_view program, bool flag,
                                          const std::string& certificate, const lib::Backend_Endpoints& endpoints) {
        return std::unique_ptr<lib::IMessenger_Client>(std::make_unique<Counted_Client>(
            lib::create_messenger_client(data, program, flag, certificate, endpoints), ended));
    };
    messenger::app::Program program(world.config);
    Poller poller(program);
    ASSERT_EQ(world.log_in(program), messenger::app::Login_Result::ok);

    // The peer now refuses the stored credentials: the tokens lapse and the password changed.
    world.peer.add_account({"alice", "another-hash", "dc1.test", {{"alice-id", "alice"}}});
    world.peer.expire_tokens();
    wpb::CreateNewChatParams create;
    create.mutable_creating_identity()->set_identity("alice-id");
    create.mutable_creating_identity()->set_datacenter("dc1.test");
    create.set_name("Refused");
    program.call_method("create_new_chat", b64(create), "js_create");

    auto logout = poller.wait_for("on_logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(parse<wpb::OnLogoutReturn>(*logout).error(), 1003);
    auto created = poller.wait_for("create_new_chat");
    ASSERT_TRUE(created);
    EXPECT_NE(parse<wpb::CreateNewChatReturn>(*created).error(), 0);

    // The client goes after one second on the injected clock, not before.
    ASSERT_TRUE(clock->wait_for_waits(1, kHangBound));
    const auto waits = clock->waits();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 1000ms), waits.end());
    EXPECT_EQ(ended->load(), 0);
    clock->advance(1000ms);
    ASSERT_TRUE(eventually([&] { return ended->load() == 1; }));

    // Without a client a page call is answered with the illegal-state error.
    program.call_method("get_chat", b64(wpb::GetChatParams{}), "js_after");
    auto after = poller.wait_for("get_chat");
    ASSERT_TRUE(after);
    EXPECT_EQ(parse<wpb::GetChatReturn>(*after).error(), 1001);
    EXPECT_EQ(poller.count("on_logout"), 1u);
    EXPECT_GE(world.peer.count("login", "unauthenticated"), 1u);
}

}  // namespace
