// The Program over the real messenger library against the loopback back end, with the push system
// the factory makes: its notices come from the back end's push port through the real push client.
// A second library client shares a chat with it. Waits are bounded only against a hang; the
// delayed client shutdown runs on a clock stepped by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>

#include "../app/app_test_support.h"
#include "Chat_Pair.h"
#include "Program_Peer_World.h"
#include "app/Program.h"
#include "chats/Chats_Service.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "messenger_peer/messenger_peer.h"
#include "messenger_app_lib/src/push/push_system.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "tempdir/temp_dir.h"
#include "messages.pb.h"
#include "user_notification.pb.h"
#include "web_api.pb.h"

namespace {

namespace wpb = com::corvelant::messenger::web;
namespace api = com::corvelant::messenger::api;
namespace lib = com::corvelant::messenger::lib;
using namespace std::chrono_literals;
using program_peer::b64;
using program_peer::kHangBound;
using program_peer::kHash;
using program_peer::parse;
using program_peer::Poller;

// Alice (the Program) and bob (a library client) on the back end; the Program with the push system.
struct World : program_peer::World {
    World() : program_peer::World({"alice", "bob"}, /*push=*/true) {}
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

api::ChatId chat_id_of(const lib::chat::Id& id) {
    api::ChatId out;
    out.set_id(id.id);
    out.set_datacenter(id.datacenter);
    return out;
}

TEST(ProgramPeer, MessagesGoBothWaysAndNoticesArriveThroughThePushPort) {
    World world;
    cvtest::TempDir bob_folder;
    // Bob in plain text, with the library's own timers and call deadline; the forwarder hands him
    // the notices the peer sends to his devices, so he needs no push system of his own.
    e2e::Chat_Client bob(world.peer, "bob", /*ca_pem=*/"", bob_folder.path(), /*short_timers=*/false,
                         /*call_deadline=*/10s);
    bob.open();
    ASSERT_EQ(bob.login(), 0);
    e2e::Push_Forwarder forwarder(world.peer, {&bob});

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

    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chat_invites_changed(done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().accept_chat_invite(bob.id, chat, done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chats_changed(done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chat_contacts_changed(done); }));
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
    ASSERT_EQ(bob.send(chat, "hello \"alice\""), 0);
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
    ASSERT_TRUE(e2e::eventually([&] {
        const auto shown = bob.shown();
        return std::any_of(shown.begin(), shown.end(), [](const e2e::Shown& s) { return s.text == "hi bob"; });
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
    ASSERT_TRUE(e2e::eventually([&] { return ended->load() == 1; }));

    // Without a client a page call is answered with the illegal-state error.
    program.call_method("get_chat", b64(wpb::GetChatParams{}), "js_after");
    auto after = poller.wait_for("get_chat");
    ASSERT_TRUE(after);
    EXPECT_EQ(parse<wpb::GetChatReturn>(*after).error(), 1001);
    EXPECT_EQ(poller.count("on_logout"), 1u);
    EXPECT_GE(world.peer.count("login", "unauthenticated"), 1u);
}

}  // namespace
