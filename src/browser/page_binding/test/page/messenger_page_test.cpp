// The messenger on a real page: records the messenger's worker hands to the real CVBindingBrowser
// reach the page's "handle_callback" listeners only for events and "js_" return ids, and our
// messenger view (protowire.js, messenger.js) shows the login, the chats with unread counts, one
// chat's events with their send states and inserts every text as text; its send box encodes a
// SendMessageParams that the protobuf library reads back.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding_page_host.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "web_api.pb.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace {

namespace web = com::corvelant::messenger::web;
namespace ui = com::corvelant::client::ui;

// The messenger view's markup as our page has it, with the view's scripts and the test's own.
std::string messenger_page() {
    const std::string page = binding_page::ReadFile(CV_CLIENT_UI_DIR "/index.html");
    const size_t from = page.find("<!-- messenger view -->");
    const size_t to = page.find("<!-- /messenger view -->");
    const std::string view = from == std::string::npos || to == std::string::npos ? "" : page.substr(from, to - from);
    return R"(<!DOCTYPE html><title>messenger</title><script src="/cvclient.js"></script>
<script>window.onerror = function (m) { CVClient.call_method('result', 'page-error', String(m)); };</script>
<script src="/ui.js"></script><script src="/protowire.js"></script><script src="/messenger.js"></script>
)" + view + R"(
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var seen = [];
CVClient.on('handle_callback', function (error, name, rid, payload) {
  seen.push(rid);
  if (name === 'probe') res('seen', seen.join(','));
});
// Reports the text of an element once it satisfies `ok`.
function when(key, read, ok) {
  var value = read();
  if (ok(value)) { res(key, value); return; }
  setTimeout(function () { when(key, read, ok); }, 20);
}
function text(id) { return function () { return document.getElementById(id).textContent; }; }
CVMessengerView.start();
</script><script>res('loaded', 1);</script>)";
}

// The page's calls of "call_method": the page host's results, and the messenger view's web calls.
class Calls {
public:
    explicit Calls(binding_page::PageResults& results) : results_(results) {}
    void call_method(ui::string name, ui::string params, ui::string return_id) {
        if (name == "result") {
            results_.call_method(name, params, return_id);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({name, params, return_id});
    }
    struct Call {
        std::string name, params, return_id;
    };
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    binding_page::PageResults& results_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

std::string b64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class MessengerPageTest : public binding_page::BindingPageHost {
protected:
    void Prepare() override {
        binding->registerBinding("call_method", ui::makeBinding<Calls>("call_method", &Calls::call_method, &calls));
        Serve("/index.html", messenger_page());
        Serve("/ui.js", binding_page::ReadFile(CV_CLIENT_UI_DIR "/ui.js"), "text/javascript");
        Serve("/protowire.js", binding_page::ReadFile(CV_CLIENT_UI_DIR "/protowire.js"), "text/javascript");
        Serve("/messenger.js", binding_page::ReadFile(CV_CLIENT_UI_DIR "/messenger.js"), "text/javascript");
    }
    // As the messenger's worker does: from a thread that is not the UI thread.
    void Record(const std::string& error, const std::string& name, const std::string& return_id,
                const std::string& payload) {
        std::thread worker([&] { binding->handle_callback(error, name, return_id, payload); });
        worker.join();
    }

    Calls calls{results};
};

TEST_F(MessengerPageTest, OnlyEventsAndJsReturnIdsReachThePageAndEveryRecordTheNativeListeners) {
    std::vector<std::string> native;
    binding->messengerCallbacks().add_listener("x", [&](ui::PropertyMap) { native.push_back("x"); });
    Record("", "x", "js_900", "");
    Record("", "x", "native7", "");
    Record("", "x", "", "");
    Record("", "x", "ajs_1", "");
    Record("", "probe", "", "");
    EXPECT_EQ(Result("seen"), "js_900,,");
    EXPECT_EQ(native.size(), 4u);
}

TEST_F(MessengerPageTest, TheViewShowsLoginChatsEventsAndSendStatesAndSendsAMessage) {
    // The view's first call: "ui_loaded" with a "js_" return id.
    ASSERT_TRUE(RunUntil([&] { return !calls.calls().empty(); })) << (results.has("page-error") ? Result("page-error") : "");
    EXPECT_EQ(calls.calls()[0].name, "ui_loaded");
    EXPECT_EQ(calls.calls()[0].return_id.rfind("js_", 0), 0u);

    web::OnLoginReturn login;
    login.set_domain("dc.messenger.test");
    Record("", "on_login", "", b64(login));
    Execute("when('login', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v.indexOf('Signed in') === 0; });");
    EXPECT_EQ(Result("login"), "Signed in|dc.messenger.test");

    web::OnPrivateIdentitiesUpdatedReturn identities;
    identities.add_identities()->mutable_identity_id()->set_identity("me");
    Record("", "on_private_identities_updated", "", b64(identities));
    web::OnChatsChangedReturn chats;
    auto* chat = chats.add_chats();
    chat->mutable_chat_id()->set_id("c1");
    chat->mutable_chat_id()->set_datacenter("dc1");
    chat->set_display_name("<b>Friends</b>");
    Record("", "on_chats_changed", "", b64(chats));

    web::OnChatNewEventReturn incoming;
    *incoming.mutable_chat_id() = chat->chat_id();
    incoming.mutable_event()->mutable_message_id()->set_message_id("m1");
    incoming.mutable_event()->mutable_from()->set_identity("peer");
    incoming.mutable_event()->mutable_message()->mutable_message()->set_text("<img src=x onerror=res('xss',1)>hi");
    Record("", "on_chat_new_event", "", b64(incoming));
    Execute("when('chats', text('messenger-chats'), function (v) { return v.indexOf('1') > 0; });");
    EXPECT_EQ(Result("chats"), "<b>Friends</b>1");

    Execute("document.querySelector('.messenger-chat').click();"
            "when('title', text('messenger-chat-title'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("title"), "<b>Friends</b>");
    Record("", "on_chat_new_event", "", b64(incoming));  // shown now that the chat is open

    web::OnChatNewEventReturn own = incoming;
    own.mutable_event()->mutable_message_id()->set_message_id("m2");
    own.mutable_event()->mutable_from()->set_identity("me");
    own.mutable_event()->mutable_message()->mutable_message()->set_text("mine");
    own.mutable_event()->mutable_message()->set_send_state(web::ONLY_THIS_DEVICE);
    Record("", "on_chat_new_event", "", b64(own));
    Execute("when('events', text('messenger-events'), function (v) { return v.indexOf('unsent') > 0; });");
    EXPECT_EQ(Result("events"), "peer: <img src=x onerror=res('xss',1)>hime: mine (unsent)");

    web::OnChatMessageSendStateChanged sent;
    *sent.mutable_chat_id() = chat->chat_id();
    sent.mutable_subject_message()->set_message_id("m2");
    sent.set_new_state(web::SEND_BY_USER);
    Record("", "on_chat_message_sent_state_changed", "", b64(sent));
    Execute("when('sent', text('messenger-events'), function (v) { return v.indexOf('(sent)') > 0; });");
    EXPECT_EQ(Result("sent"), "peer: <img src=x onerror=res('xss',1)>hime: mine (sent)");

    // A record that is not base64 is shown as unreadable; nothing else changes.
    Record("", "on_chat_new_event", "", "%%%");
    Execute("when('bad', text('messenger-error'), function (v) { return v.length > 0; });");
    EXPECT_NE(Result("bad").find("unreadable"), std::string::npos);

    Execute("document.getElementById('messenger-input').value = 'hello \"there\"';"
            "document.getElementById('messenger-send').click();");
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& call : calls.calls())
            if (call.name == "send_message") return true;
        return false;
    }));
    for (const auto& call : calls.calls()) {
        if (call.name != "send_message") continue;
        const auto bytes = corvenative_crypto::base64_decode(call.params);
        web::SendMessageParams params;
        ASSERT_TRUE(params.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(params.sending_identity().identity(), "me");
        EXPECT_EQ(params.to_chat_id().id(), "c1");
        EXPECT_EQ(params.to_chat_id().datacenter(), "dc1");
        EXPECT_EQ(params.message_to_send().text(), "hello \"there\"");
        EXPECT_EQ(call.return_id.rfind("js_", 0), 0u);
    }
    EXPECT_FALSE(results.has("xss"));
}

TEST_F(MessengerPageTest, ContactsShowTheirPresenceAndAnInvitationIsAcceptedInOneClick) {
    ASSERT_TRUE(RunUntil([&] { return !calls.calls().empty(); }));
    web::OnLoginReturn login;
    login.set_domain("dc.messenger.test");
    Record("", "on_login", "", b64(login));
    web::OnPrivateIdentitiesUpdatedReturn identities;
    identities.add_identities()->mutable_identity_id()->set_identity("me");
    Record("", "on_private_identities_updated", "", b64(identities));

    web::OnContactsChangedReturn contacts;
    auto* bob = contacts.add_contacts();
    bob->mutable_identity()->mutable_identity_id()->set_identity("bob-id");
    bob->mutable_identity()->set_display_name("Bob <i>B</i>");
    bob->set_contact_state(com::corvelant::messenger::api::ACCEPTED);
    Record("", "on_contacts_changed", "", b64(contacts));
    web::OnPresenceChangedReturn online;
    online.mutable_contact_presence()->mutable_identity_id()->set_identity("bob-id");
    online.mutable_contact_presence()->mutable_presence()->set_state(com::corvelant::messenger::api::PRESENCE_STATE_AWAY);
    online.mutable_contact_presence()->mutable_presence()->set_custom_message("lunch");
    Record("", "on_presence_changed", "", b64(online));
    Execute("when('contacts', text('messenger-contacts'), function (v) { return v.indexOf('away') > 0; });");
    EXPECT_EQ(Result("contacts"), "Bob <i>B</i>away: lunchChat");

    web::OnChatInvitesChangedReturn invites;
    auto* invite = invites.add_pending_chat_invites();
    invite->mutable_chat_id()->set_id("c9");
    invite->mutable_chat_id()->set_datacenter("dc1");
    invite->mutable_invited_identity()->set_identity("me");
    invite->set_chat_name("Weekend");
    invite->set_inviter_name("Bob");
    Record("", "on_chat_invites_changed", "", b64(invites));
    Execute("when('invite', text('messenger-invites'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("invite"), "Weekend from BobAcceptDecline");
    Execute("document.querySelector('#messenger-invites .primary').click();");
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& call : calls.calls())
            if (call.name == "respond_to_chat_invite") return true;
        return false;
    }));
    for (const auto& call : calls.calls()) {
        if (call.name != "respond_to_chat_invite") continue;
        const auto bytes = corvenative_crypto::base64_decode(call.params);
        web::RespondChatInviteParams params;
        ASSERT_TRUE(params.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(params.chat_id().id(), "c9");
        EXPECT_EQ(params.responding_identity().identity(), "me");
        EXPECT_EQ(params.action(), web::ACCEPT);
    }
    EXPECT_FALSE(results.has("xss"));
}

}  // namespace
