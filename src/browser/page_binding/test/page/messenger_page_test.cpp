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

const char kIndex[] = R"(<!DOCTYPE html><title>messenger</title><script src="/cvclient.js"></script>
<script src="/protowire.js"></script><script src="/messenger.js"></script>
<p><span id="messenger-state"></span> <span id="messenger-domain"></span></p>
<ul id="messenger-chats"></ul><h3 id="messenger-chat-title"></h3><ul id="messenger-events"></ul>
<form id="messenger-send-form"><input id="messenger-input"><button type="submit" id="messenger-send">Send</button></form>
<p id="messenger-error"></p>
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
        Serve("/index.html", kIndex);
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
    ASSERT_TRUE(RunUntil([&] { return !calls.calls().empty(); }));
    EXPECT_EQ(calls.calls()[0].name, "ui_loaded");
    EXPECT_EQ(calls.calls()[0].return_id.rfind("js_", 0), 0u);

    web::OnLoginReturn login;
    login.set_domain("dc.messenger.test");
    Record("", "on_login", "", b64(login));
    Execute("when('login', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v.indexOf('logged in') === 0; });");
    EXPECT_EQ(Result("login"), "logged in|dc.messenger.test");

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

}  // namespace
