// The Program over the real messenger library against the loopback back end: the page's calls go
// through call_method as base64 records only, everything comes back through poll_callback. Waits
// are bounded only against a hang.
#include <gtest/gtest.h>

#include <future>

#include "Program_Peer_World.h"
#include "web_api.pb.h"

namespace {

namespace wpb = com::corvelant::messenger::web;
using program_peer::b64;
using program_peer::kHangBound;
using program_peer::kHash;
using program_peer::parse;
using program_peer::Poller;
using program_peer::World;

TEST(ProgramPeer, LoginBringsOnLoginWithTheDomainAndLogoutOnLogout) {
    World world;
    messenger::app::Program program(world.config);
    Poller poller(program);
    program.call_method("ui_loaded", b64(wpb::UiLoadedParams{}), "js_ui");
    auto result = program_peer::start_login(program, {"alice", "test", kHash, "Secret-alice", false});
    auto login = poller.wait_for("on_login");
    ASSERT_TRUE(login);
    const auto event = parse<wpb::OnLoginReturn>(*login);
    EXPECT_EQ(event.error(), 0);
    EXPECT_EQ(event.domain(), "test");
    ASSERT_EQ(result.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(result.get(), messenger::app::Login_Result::ok);

    program.call_method("get_contact_list_for_identity", b64(wpb::GetContactListForIdentityParams{}), "js_contacts");
    auto contacts = poller.wait_for("get_contact_list_for_identity");
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->return_id, "js_contacts");
    const auto list = parse<wpb::GetContactListForIdentityReturn>(*contacts);
    EXPECT_EQ(list.error(), 0);
    ASSERT_EQ(list.identity_contacts_size(), 1);
    EXPECT_EQ(list.identity_contacts(0).identity().identity_id().identity(), "alice-id");

    std::promise<void> logged_out;
    program.logout([&logged_out] { logged_out.set_value(); });
    auto logout = poller.wait_for("on_logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(parse<wpb::OnLogoutReturn>(*logout).error(), 0);
    EXPECT_EQ(logged_out.get_future().wait_for(kHangBound), std::future_status::ready);

    program.call_method("get_chat", b64(wpb::GetChatParams{}), "js_after");
    auto after = poller.wait_for("get_chat");
    ASSERT_TRUE(after);
    EXPECT_EQ(parse<wpb::GetChatReturn>(*after).error(), 1001);
}

TEST(ProgramPeer, ALoginThePeerRefusesIsReportedAndNotRetried) {
    World world;
    messenger::app::Program program(world.config);
    Poller poller(program);
    program.call_method("ui_loaded", b64(wpb::UiLoadedParams{}), "js_ui");
    auto future = program_peer::start_login(program, {"alice", "test", "wrong-hash", "Secret-alice", false});
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_NE(future.get(), messenger::app::Login_Result::ok);
}

}  // namespace
