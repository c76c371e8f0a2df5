// The messenger on a real page: records the messenger's worker hands to the real CVBindingBrowser
// reach the page's "handle_callback" listeners only for events and "js_" return ids, and our
// messenger view (protowire.js, messenger.js) shows the login, the chats with unread counts, one
// chat's events with their send states and inserts every text as text; its send box encodes a
// SendMessageParams that the protobuf library reads back. A file attached through the real file
// dialog is uploaded with its progress shown and sent as a file message to the open chat; file
// messages show their name, size and an https download link, nothing else as a link.
#include <gtk/gtk.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding_page_host.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "web_api.pb.h"
#include "web_api_kept_files.pb.h"
#include "shown_file_dialog.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace web = com::corvelant::messenger::web;
namespace ui = com::corvelant::client::ui;

// The messenger view's markup as our page has it, with the view's scripts and the test's own.
std::string messenger_page() {
    const std::string page = binding_page::ReadFile(CV_CLIENT_UI_DIR "/index.html");
    const size_t from = page.find("<!-- messenger view -->");
    const size_t to = page.find("<!-- /messenger view -->");
    const std::string view = from == std::string::npos || to == std::string::npos ? "" : page.substr(from, to - from);
    // The files dialog too: its script, which the view's file sizes come from, wants its markup.
    const size_t files = page.find("<div id=\"files-dialog\"");
    size_t end = files, depth = 0;
    while (end != std::string::npos) {
        const size_t open = page.find("<div", end + 1), close = page.find("</div>", end + 1);
        if (close == std::string::npos) { end = close; break; }
        if (open < close) { ++depth; end = open; continue; }
        end = close;
        if (depth-- == 0) break;
    }
    const std::string files_view = files == std::string::npos || end == std::string::npos ? "" : page.substr(files, end + 6 - files);
    return R"(<!DOCTYPE html><title>messenger</title><script src="/cvclient.js"></script>
<script>window.onerror = function (m) { CVClient.call_method('result', 'page-error', String(m)); };</script>
)" + files_view + R"(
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
</script>
<script type="module">
import {CVMessengerView} from '/app/messenger/messenger.js';
CVMessengerView.start();
res('loaded', 1);
</script>)";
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
        ServeOurPage();
    }
    // As the messenger's worker does: from a thread that is not the UI thread.
    void Record(const std::string& error, const std::string& name, const std::string& return_id,
                const std::string& payload) {
        std::thread worker([&] { binding->handle_callback(error, name, return_id, payload); });
        worker.join();
    }

    // The view's calls of `name` so far.
    std::vector<Calls::Call> CallsOf(const std::string& name) {
        std::vector<Calls::Call> found;
        for (const auto& call : calls.calls())
            if (call.name == name) found.push_back(call);
        return found;
    }
    template <typename Message>
    static Message Params(const Calls::Call& call) {
        const auto bytes = corvenative_crypto::base64_decode(call.params);
        Message params;
        EXPECT_TRUE(params.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) << call.name;
        return params;
    }

    // Once the view asked its first call: signed in to "dc.messenger.test" as "me".
    void SignIn() {
        ASSERT_TRUE(RunUntil([&] { return !calls.calls().empty(); })) << (results.has("page-error") ? Result("page-error") : "");
        web::OnLoginReturn login;
        login.set_domain("dc.messenger.test");
        Record("", "on_login", "", b64(login));
        web::OnPrivateIdentitiesUpdatedReturn identities;
        identities.add_identities()->mutable_identity_id()->set_identity("me");
        Record("", "on_private_identities_updated", "", b64(identities));
    }
    // The chat `id`@"dc1" named `name`, as the back end announces it.
    web::Chat AddChat(const std::string& name, const std::string& id = "c1") {
        web::OnChatsChangedReturn chats;
        auto* chat = chats.add_chats();
        chat->mutable_chat_id()->set_id(id);
        chat->mutable_chat_id()->set_datacenter("dc1");
        chat->set_display_name(name);
        Record("", "on_chats_changed", "", b64(chats));
        return *chat;
    }

    // Signs in as "me" and opens the chat `id` (named `name`).
    void OpenChat(const std::string& name = "Friends", const std::string& id = "c1") {
        SignIn();
        if (HasFatalFailure()) return;
        AddChat(name, id);
        Execute("when('chat', text('messenger-chats'), function (v) { return v.length > 0; });");
        ASSERT_EQ(Result("chat"), name);
        results.take("chat");
        Execute("document.querySelector('.messenger-chat').click();"
                "when('title', text('messenger-chat-title'), function (v) { return v.length > 0; });");
        ASSERT_EQ(Result("title"), name);
        results.take("title");
    }
    // The events of one chat, as the back end answers "get_chat_events": `text` from "peer".
    static web::GetChatEventsReturn EventsSaying(const std::string& key, const std::string& text) {
        web::GetChatEventsReturn answer;
        auto* event = answer.add_chat_events();
        event->mutable_message_id()->set_message_id(key);
        event->mutable_from()->set_identity("peer");
        event->mutable_message()->mutable_message()->set_text(text);
        return answer;
    }

    // The file dialog the page opened, once it shows; answered with `path`, or cancelled when empty.
    static bool AnswerFileDialog(const std::string& path) {
        GtkFileChooser* dialog = nullptr;
        RunUntil([&] {
            return (dialog = binding_page::ShownFileDialog()) != nullptr;
        });
        if (!dialog) return false;
        if (path.empty()) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return true;
        }
        const std::string folder = path.substr(0, path.rfind('/'));
        gtk_file_chooser_set_current_folder(dialog, folder.c_str());
        const bool selected = RunUntil([&] {
            gtk_file_chooser_select_filename(dialog, path.c_str());
            gchar* name = gtk_file_chooser_get_filename(dialog);
            const bool same = name && path == name;
            g_free(name);
            return same;
        });
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return selected;
    }

    Calls calls{results};
};

// The account files the messenger kept aside are listed with their size, each removable; the box
// goes once none is left. A kept file whose messages could not be carried is told of in words.
TEST_F(MessengerPageTest, KeptAccountFilesAreListedWithTheirSizeAndRemovedOnRequest) {
    ASSERT_TRUE(RunUntil([&] { return !CallsOf("get_kept_files").empty(); }));
    web::GetKeptFilesReturn kept;
    auto* file = kept.add_files();
    file->set_name("acc.db.replaced-1700000000");
    file->set_size_bytes(4096);
    file->set_kept_at(1700000000);
    Record("", "get_kept_files", CallsOf("get_kept_files")[0].return_id, b64(kept));
    // The box is made with the first answer.
    Execute("when('kept', function () { var l = document.getElementById('messenger-kept'); return l ? l.textContent : ''; },"
            " function (v) { return v.length > 0; });");
    const std::string listed = Result("kept");
    EXPECT_EQ(listed.rfind("Replaced on ", 0), 0u) << listed;
    EXPECT_NE(listed.find(", 4.0 KB"), std::string::npos) << listed;

    Execute("document.querySelector('#messenger-kept button').click();");
    ASSERT_TRUE(RunUntil([&] { return !CallsOf("remove_kept_file").empty(); }));
    const auto remove = CallsOf("remove_kept_file")[0];
    EXPECT_EQ(Params<web::RemoveKeptFileParams>(remove).name(), "acc.db.replaced-1700000000");
    Record("", "remove_kept_file", remove.return_id, b64(web::RemoveKeptFileReturn()));
    ASSERT_TRUE(RunUntil([&] { return CallsOf("get_kept_files").size() == 2; }));
    Record("", "get_kept_files", CallsOf("get_kept_files")[1].return_id, b64(web::GetKeptFilesReturn()));
    Execute("when('gone', function () { return String(document.getElementById('messenger-kept-box').hidden); },"
            " function (v) { return v === 'true'; });");
    EXPECT_EQ(Result("gone"), "true");

    web::OnUnsentMessagesNotCarriedReturn notice;
    notice.set_kept_file("acc.db.replaced-1700000000");
    notice.set_tried_again(true);
    Record("", "on_unsent_messages_not_carried", "", b64(notice));
    Execute("when('notice', text('messenger-error'), function (v) { return v.length > 0; });");
    EXPECT_NE(Result("notice").find("the next sign-in tries again"), std::string::npos) << Result("notice");
}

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
    SignIn();
    if (HasFatalFailure()) return;
    // The view's first call: "ui_loaded" with a "js_" return id.
    EXPECT_EQ(calls.calls()[0].name, "ui_loaded");
    EXPECT_EQ(calls.calls()[0].return_id.rfind("js_", 0), 0u);
    Execute("when('login', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v.indexOf('Signed in') === 0; });");
    EXPECT_EQ(Result("login"), "Signed in|dc.messenger.test");

    const web::Chat chat = AddChat("<b>Friends</b>");

    web::OnChatNewEventReturn incoming;
    *incoming.mutable_chat_id() = chat.chat_id();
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
    *sent.mutable_chat_id() = chat.chat_id();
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
    SignIn();
    if (HasFatalFailure()) return;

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

// A person on a contact's "Chat" button, or on a chat in the list, while presences and lines come
// in: the lists are changed in place, and the focus stays on the button it was on (the same one).
TEST_F(MessengerPageTest, PresencesAndLinesComingInLeaveTheFocusWhereItIs) {
    SignIn();
    if (HasFatalFailure()) return;
    AddChat("Friends");
    web::OnContactsChangedReturn contacts;
    auto* bob = contacts.add_contacts();
    bob->mutable_identity()->mutable_identity_id()->set_identity("bob-id");
    bob->mutable_identity()->set_display_name("Bob");
    bob->set_contact_state(com::corvelant::messenger::api::ACCEPTED);
    Record("", "on_contacts_changed", "", b64(contacts));
    Execute("when('contacts', text('messenger-contacts'), function (v) { return v.indexOf('Chat') > 0; });");
    ASSERT_EQ(Result("contacts"), "BobofflineChat");
    auto presence = [&](int state) {
        web::OnPresenceChangedReturn change;
        change.mutable_contact_presence()->mutable_identity_id()->set_identity("bob-id");
        change.mutable_contact_presence()->mutable_presence()->set_state(
            static_cast<com::corvelant::messenger::api::PresenceState>(state));
        Record("", "on_presence_changed", "", b64(change));
    };

    // The view as the window shows it (its dialog open), the focus on the contact's button.
    Execute("document.getElementById('messenger-dialog').hidden = false;"
            "window.button = document.querySelector('#messenger-contacts .link-button'); button.focus();"
            "res('focused', String(document.activeElement === button));");
    ASSERT_EQ(Result("focused"), "true");
    for (int i = 0; i < 30; ++i) presence(i % 2 ? com::corvelant::messenger::api::PRESENCE_STATE_AWAY
                                                : com::corvelant::messenger::api::PRESENCE_STATE_ONLINE);
    presence(com::corvelant::messenger::api::PRESENCE_STATE_ONLINE);
    Execute("when('online', text('messenger-contacts'), function (v) { return v === 'BobonlineChat'; });");
    ASSERT_EQ(Result("online"), "BobonlineChat");
    Execute("res('focus', String(document.activeElement === button));");
    EXPECT_EQ(Result("focus"), "true") << "the focused button was drawn anew";

    Execute("window.chat = document.querySelector('.messenger-chat'); chat.focus();"
            "res('chat focused', String(document.activeElement === chat));");
    ASSERT_EQ(Result("chat focused"), "true");
    web::OnChatNewEventReturn line;
    line.mutable_chat_id()->set_id("c1");
    line.mutable_chat_id()->set_datacenter("dc1");
    line.mutable_event()->mutable_message_id()->set_message_id("m1");
    line.mutable_event()->mutable_from()->set_identity("peer");
    line.mutable_event()->mutable_message()->mutable_message()->set_text("hi");
    Record("", "on_chat_new_event", "", b64(line));
    Execute("when('unread', text('messenger-chats'), function (v) { return v === 'Friends1'; });");
    ASSERT_EQ(Result("unread"), "Friends1");
    Execute("res('chat focus', String(document.activeElement === chat));");
    EXPECT_EQ(Result("chat focus"), "true");
}

// What a person does: "Attach file", a file chosen in the dialog, its line with the progress the
// back end reports, and the file message sent to the open chat once the upload ended; the file
// messages show as files. A cancelled dialog does nothing; a file refused as too large says so.
TEST_F(MessengerPageTest, AFileChosenInTheDialogIsUploadedWithItsProgressAndSentAsAFileMessage) {
    OpenChat();
    if (HasFatalFailure()) return;
    const std::string path = folder.write("notes <1>.txt", std::string(2500, 'n'));

    Execute("document.getElementById('messenger-attach').click();");
    ASSERT_TRUE(AnswerFileDialog(""));
    Execute("document.getElementById('messenger-attach').click();");
    ASSERT_TRUE(AnswerFileDialog(path));
    ASSERT_TRUE(RunUntil([&] { return !CallsOf("upload_file").empty(); }))
        << (results.has("page-error") ? Result("page-error") : "");
    ASSERT_EQ(CallsOf("upload_file").size(), 1u);  // the cancelled dialog asked for nothing
    const auto upload = CallsOf("upload_file")[0];
    const auto params = Params<web::UploadFileParams>(upload);
    EXPECT_EQ(params.sending_identity().identity(), "me");
    EXPECT_EQ(params.source_name(), path);

    // The back end's first progress comes before its answer; the line shows the name at once.
    web::OnUploadProgressUpdatedReturn progress;
    progress.mutable_file_id()->set_id("f1");
    progress.set_bytes_total(2500);
    Record("", "on_upload_progress_updated", "", b64(progress));
    web::UploadFileReturn announced;
    announced.mutable_file_id()->set_id("f1");
    Record("", "upload_file", upload.return_id, b64(announced));
    progress.set_bytes_uploaded(1000);
    Record("", "on_upload_progress_updated", "", b64(progress));
    Execute("function bar() { var p = document.querySelector('#messenger-uploads progress');"
            "  return text('messenger-uploads')() + '|' + (p ? p.value + '/' + p.max : '-'); }"
            "when('progress', bar, function (v) { return v.indexOf('1000/') > 0; });");
    const std::string line = Result("progress");
    EXPECT_NE(line.find("notes <1>.txt"), std::string::npos) << line;
    EXPECT_NE(line.find("|1000/2500"), std::string::npos) << line;
    // Progress of a file the view did not upload changes nothing.
    web::OnUploadProgressUpdatedReturn stranger;
    stranger.mutable_file_id()->set_id("other");
    stranger.set_bytes_uploaded(5);
    stranger.set_bytes_total(9);
    Record("", "on_upload_progress_updated", "", b64(stranger));

    web::OnUploadCompletedReturn completed;
    completed.mutable_file_id()->set_id("f1");
    Record("", "on_upload_completed", "", b64(completed));
    ASSERT_TRUE(RunUntil([&] { return !CallsOf("send_upload_message").empty(); }));
    const auto sent = Params<web::SendUploadMessageParams>(CallsOf("send_upload_message")[0]);
    EXPECT_EQ(sent.sending_identity().identity(), "me");
    EXPECT_EQ(sent.to_chat_id().id(), "c1");
    EXPECT_EQ(sent.to_chat_id().datacenter(), "dc1");
    EXPECT_EQ(sent.file_id().id(), "f1");
    EXPECT_EQ(sent.message_to_send().text(), "notes <1>.txt");
    Execute("when('done', bar, function (v) { return v === '|-'; });");
    EXPECT_EQ(Result("done"), "|-");

    // The file messages: an https address is the download link; any other address is no link.
    web::OnChatNewEventReturn mine;
    mine.mutable_chat_id()->set_id("c1");
    mine.mutable_chat_id()->set_datacenter("dc1");
    mine.mutable_event()->mutable_message_id()->set_message_id("m1");
    mine.mutable_event()->mutable_from()->set_identity("me");
    auto* file = mine.mutable_event()->mutable_message()->mutable_message();
    file->set_text("notes <1>.txt");
    file->mutable_file()->set_url("https://localhost:4433/files/f1?s=\"a\"&t=<b>");
    file->mutable_file()->set_content_size(2516582);
    Record("", "on_chat_new_event", "", b64(mine));
    web::OnChatNewEventReturn theirs = mine;
    theirs.mutable_event()->mutable_message_id()->set_message_id("m2");
    theirs.mutable_event()->mutable_from()->set_identity("peer");
    theirs.mutable_event()->mutable_message()->mutable_message()->set_text("<img src=x onerror=res('xss',1)>");
    theirs.mutable_event()->mutable_message()->mutable_message()->mutable_file()->set_url("javascript:res('xss',1)");
    theirs.mutable_event()->mutable_message()->mutable_message()->mutable_file()->set_content_size(-7);
    Record("", "on_chat_new_event", "", b64(theirs));
    Execute("function files() { var out = [];"
            "  document.querySelectorAll('#messenger-events li').forEach(function (li) {"
            "    var a = li.querySelectorAll('a');"
            "    out.push(li.querySelector('.messenger-event__line').textContent + '=' + a.length + (a.length ? ' ' + a[0].href : ''));"
            "  }); return out.join('\\n'); }"
            "when('files', files, function (v) { return v.split('\\n').length === 2; });");
    EXPECT_EQ(Result("files"),
              "me: notes <1>.txt 2.4 MB Download=1 https://localhost:4433/files/f1?s=%22a%22&t=%3Cb%3E\n"
              "peer: <img src=x onerror=res('xss',1)>=0");

    // A file of 10 MB or more is refused by the back end; the view says so and keeps no line.
    Execute("document.getElementById('messenger-attach').click();");
    ASSERT_TRUE(AnswerFileDialog(path));
    ASSERT_TRUE(RunUntil([&] { return CallsOf("upload_file").size() == 2; }));
    web::UploadFileReturn refused;
    refused.set_error(1250);
    Record("", "upload_file", CallsOf("upload_file")[1].return_id, b64(refused));
    Execute("when('refused', function () { var e = text('messenger-error')(); return e ? e + bar() : ''; },"
            "     function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("refused"), "The file is too large to send (10 MB at most).|-");
    EXPECT_EQ(CallsOf("send_upload_message").size(), 1u);
    EXPECT_FALSE(results.has("xss"));
    EXPECT_FALSE(results.has("page-error")) << Result("page-error");
}

// A person adds a contact by the user name the account service knows: the name as typed (trimmed)
// goes to "request_add_contact" with the messenger's domain and the own identity; the answer is
// said in words, and every refusal of the back end too (the name stays in the field to be mended).
TEST_F(MessengerPageTest, AContactIsAddedByTheirUserNameAndEveryRefusalIsSaidInWords) {
    SignIn();
    if (HasFatalFailure()) return;
    Execute("when('form', function () { var f = document.getElementById('messenger-add-contact');"
            "  return f ? String(f.hidden) + '|' + document.querySelector('label[for=messenger-add-name]').textContent : 'none'; },"
            "  function (v) { return v !== 'none' && v.indexOf('true') !== 0; });");
    ASSERT_EQ(Result("form", 10), "false|Their user name");
    // Nothing typed: nothing asked, and the view says what to do.
    Execute("document.getElementById('messenger-add-submit').click();"
            "when('empty', text('messenger-add-status'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("empty"), "Type the user name of the person to add.");
    EXPECT_TRUE(CallsOf("request_add_contact").empty());

    struct Case {
        int error;
        std::string said;
    };
    const Case cases[] = {
        {0, "An invitation was sent to bob. They are a contact once they accept it."},
        {1003, "No one with the user name bob has a messenger account. Check the name and try again."},
        {1100, "bob is a contact already, or was invited already."},
        {2011, "bob is a contact already, or was invited already."},
        {2004, "bob does not take invitations from you."},
        {1001, "The messenger is not signed in, so no one can be added now."},
        {2006, "The messenger service cannot be reached. Try again in a moment."},
    };
    size_t asked = 0;
    for (const Case& c : cases) {
        Execute("document.getElementById('messenger-add-status').textContent = '';"
                "document.getElementById('messenger-add-name').value = '  bob ';"
                "document.getElementById('messenger-add-submit').click();");
        ASSERT_TRUE(RunUntil([&] { return CallsOf("request_add_contact").size() == asked + 1; })) << c.error;
        const auto call = CallsOf("request_add_contact")[asked++];
        const auto params = Params<web::RequestAddContactParams>(call);
        EXPECT_EQ(params.invitee_name(), "bob");
        EXPECT_EQ(params.invitee_domain(), "dc.messenger.test");
        EXPECT_EQ(params.inviter_identity_id().identity(), "me");
        web::RequestAddContactReturn answer;
        answer.set_error(c.error);
        Record("", "request_add_contact", call.return_id, b64(answer));
        Execute("when('said', function () { return text('messenger-add-status')() + '|' +"
                "  document.getElementById('messenger-add-name').value; },"
                "  function (v) { return v.charAt(0) !== '|' && v.indexOf('Inviting') !== 0; });");
        EXPECT_EQ(Result("said"), c.said + "|" + (c.error ? "  bob " : "")) << c.error;
        results.take("said");
    }
    // A name with characters that steer or hide is shown with them made visible, and one that looks
    // like a pattern of the sentence's filling in is shown as typed.
    Execute("document.getElementById('messenger-add-name').value = 'ev\\u202e$&il';"
            "document.getElementById('messenger-add-submit').click();");
    ASSERT_TRUE(RunUntil([&] { return CallsOf("request_add_contact").size() == asked + 1; }));
    web::RequestAddContactReturn unknown;
    unknown.set_error(1003);
    Record("", "request_add_contact", CallsOf("request_add_contact")[asked].return_id, b64(unknown));
    Execute("when('hostile', text('messenger-add-status'), function (v) { return v.indexOf('No one') === 0; });");
    EXPECT_EQ(Result("hostile"), "No one with the user name ev\u27e8U+202E\u27e9$&il has a messenger account. Check the name and try again.");
    EXPECT_FALSE(results.has("page-error")) << Result("page-error");
}

// Contact invitations both ways: one received shows its sender with Accept and Decline, each
// answering "respond_to_contact_invite"; one sent shows as sent until the other side answers. A
// sent one the other side declined says so; an accepted contact starts a chat with them. Names
// from the other side show what steers or hides in them.
TEST_F(MessengerPageTest, InvitationsSentAndReceivedShowTheirStateAndAreAnsweredAndAContactStartsAChat) {
    SignIn();
    if (HasFatalFailure()) return;
    namespace api = com::corvelant::messenger::api;
    auto contact = [](web::OnContactsChangedReturn& list, const std::string& id, const std::string& name,
                      api::ContactState state) {
        auto* c = list.add_contacts();
        c->mutable_identity()->mutable_identity_id()->set_identity(id);
        c->mutable_identity()->mutable_identity_id()->set_datacenter("dc1");
        c->mutable_identity()->set_display_name(name);
        c->set_contact_state(state);
    };
    web::OnContactsChangedReturn contacts;
    contact(contacts, "ann-id", "Ann\u200b", api::PENDING);
    contact(contacts, "cat-id", "Cat", api::OUTGOING_PENDING);
    contact(contacts, "dan-id", "Dan", api::OUTGOING_PENDING);
    Record("", "on_contacts_changed", "", b64(contacts));
    Execute("function rows() { return Array.prototype.map.call(document.querySelectorAll('#messenger-contacts li'),"
            "  function (li) { return li.textContent; }).join('|'); }"
            "when('rows', rows, function (v) { return v.split('|').length === 3; });");
    EXPECT_EQ(Result("rows"), "Ann\u27e8U+200B\u27e9invites youAcceptDecline|Catinvitation sent|Daninvitation sent");

    Execute("document.querySelector('[aria-label=\"Decline Ann\u27e8U+200B\u27e9\"]').click();");
    ASSERT_TRUE(RunUntil([&] { return CallsOf("respond_to_contact_invite").size() == 1; }));
    auto declined = Params<web::RespondToContactInviteParams>(CallsOf("respond_to_contact_invite")[0]);
    EXPECT_EQ(declined.private_identity_id().identity(), "me");
    EXPECT_EQ(declined.contact_identity_id().identity(), "ann-id");
    EXPECT_EQ(declined.contact_identity_id().datacenter(), "dc1");
    EXPECT_EQ(declined.accept_reject(), web::REJECT);
    Execute("document.querySelector('[aria-label=\"Accept Ann\u27e8U+200B\u27e9 as a contact\"]').click();");
    ASSERT_TRUE(RunUntil([&] { return CallsOf("respond_to_contact_invite").size() == 2; }));
    EXPECT_EQ(Params<web::RespondToContactInviteParams>(CallsOf("respond_to_contact_invite")[1]).accept_reject(),
              web::ACCEPT);
    // A refusal of the answer is said in words.
    web::RespondToContactInviteReturn stale;
    stale.set_error(2009);
    Record("", "respond_to_contact_invite", CallsOf("respond_to_contact_invite")[1].return_id, b64(stale));
    Execute("when('stale', text('messenger-error'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("stale"), "This invitation was withdrawn or sent anew; the list shows it as it is now.");

    // Cat accepted; Dan declined: their invitation goes, and the view says so once.
    web::OnContactsChangedReturn answered;
    contact(answered, "cat-id", "Cat", api::ACCEPTED);
    auto* dan = answered.add_removed_contacts();
    dan->set_identity("dan-id");
    dan->set_datacenter("dc1");
    Record("", "on_contacts_changed", "", b64(answered));
    Execute("when('answered', function () { return rows() + '/' + text('messenger-contacts-note')(); },"
            "     function () { return rows().indexOf('Dan') < 0; });");
    EXPECT_EQ(Result("answered"), "Ann\u27e8U+200B\u27e9invites youAcceptDecline|CatofflineChat/"
                                  "Dan did not accept your invitation.");

    Execute("document.querySelector('[aria-label=\"Chat with Cat\"]').click();");
    ASSERT_TRUE(RunUntil([&] { return CallsOf("create_new_chat").size() == 1; }));
    const auto create = CallsOf("create_new_chat")[0];
    const auto made = Params<web::CreateNewChatParams>(create);
    EXPECT_EQ(made.creating_identity().identity(), "me");
    ASSERT_EQ(made.invitees_size(), 1);
    EXPECT_EQ(made.invitees(0).identity_id().identity(), "cat-id");
    // No name of its own: the other side shows it by the maker's name, not by its own.
    EXPECT_EQ(made.name(), "");
    web::CreateNewChatReturn chat;
    chat.mutable_chat_id()->set_id("c7");
    chat.mutable_chat_id()->set_datacenter("dc1");
    Record("", "create_new_chat", create.return_id, b64(chat));
    Execute("when('opened', text('messenger-chat-title'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("opened"), "Cat");
    ASSERT_TRUE(RunUntil([&] { return CallsOf("get_chat_events").size() == 1; }));
    EXPECT_EQ(Params<web::GetChatEventsParams>(CallsOf("get_chat_events")[0]).chat_id().id(), "c7");
    EXPECT_FALSE(results.has("page-error")) << Result("page-error");
}

// While the program makes the messenger account of a first sign-in, the messenger answers each
// turn of its login with "not found": the view says the account is being set up, once, not that it
// could not sign in at each turn (nor asks again for what it keeps at each turn).
TEST_F(MessengerPageTest, AFirstSignInSaysTheAccountIsBeingSetUpAndDrawsTheHeaderOnceForAllItsTurns) {
    ASSERT_TRUE(RunUntil([&] { return !CallsOf("get_kept_files").empty(); }));
    Execute("window.drawn = 0; new MutationObserver(function (m) { window.drawn += m.length; })"
            "  .observe(document.querySelector('.messenger__account'), {childList: true, subtree: true, characterData: true, attributes: true});");
    web::OnLoginReturn turn;
    turn.set_error(1003);
    Record("", "on_login", "", b64(turn));
    Execute("when('setting up', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v !== 'Signed out|'; });");
    EXPECT_EQ(Result("setting up"), "Setting up your messenger account\u2026|");
    const size_t kept = CallsOf("get_kept_files").size();
    Execute("setTimeout(function () { res('first', window.drawn); }, 100);");
    const std::string first = Result("first");
    for (int i = 0; i < 40; ++i) Record("", "on_login", "", b64(turn));
    Execute("setTimeout(function () { res('after', window.drawn + '|' + text('messenger-state')() + '|' + text('messenger-domain')()); }, 100);");
    EXPECT_EQ(Result("after"), first + "|Setting up your messenger account\u2026|");
    EXPECT_EQ(CallsOf("get_kept_files").size(), kept);

    // The set-up gave up (no account appeared): said in words, with what to do.
    web::OnLoginReturn failed;
    failed.set_error(100);
    Record("", "on_login", "", b64(failed));
    Execute("when('failed', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v.indexOf('Setting up') !== 0; });");
    EXPECT_EQ(Result("failed"), "Not signed in|The messenger could not sign in: your messenger account could not be set up "
                                "(the account service did not make it, or it never appeared). Sign out of your account "
                                "and in again to try once more. (100)");

    // Another set-up ended: signed in.
    web::OnLoginReturn done;
    done.set_domain("dc.messenger.test");
    Record("", "on_login", "", b64(done));
    Execute("when('signed in', function () { return text('messenger-state')() + '|' + text('messenger-domain')(); },"
            "     function (v) { return v.indexOf('Signed in') === 0; });");
    EXPECT_EQ(Result("signed in"), "Signed in|dc.messenger.test");
    EXPECT_FALSE(results.has("page-error")) << Result("page-error");
}

// What a person did: opened "Friends", reloaded the window while its messages were on their way,
// then opened "Family". The answer for "Friends" arrives after the reload: it belongs to no call of
// the new page and is not shown in "Family", nor is an answer under another method's name.
TEST_F(MessengerPageTest, AnAnswerAskedBeforeAReloadIsNotShownInTheChatOpenedAfterIt) {
    OpenChat("Friends", "c1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] { return CallsOf("get_chat_events").size() == 1; }));
    const std::string before = CallsOf("get_chat_events")[0].return_id;
    EXPECT_EQ(Params<web::GetChatEventsParams>(CallsOf("get_chat_events")[0]).chat_id().id(), "c1");

    results.take("loaded");
    Execute("location.reload();");
    ASSERT_EQ(Result("loaded"), "1");
    ASSERT_EQ(CallsOf("ui_loaded").size(), 2u);  // the new page started its view
    OpenChat("Family", "c2");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] { return CallsOf("get_chat_events").size() == 2; }));
    const auto family = CallsOf("get_chat_events")[1];
    EXPECT_EQ(Params<web::GetChatEventsParams>(family).chat_id().id(), "c2");
    EXPECT_NE(family.return_id, before);
    EXPECT_EQ(family.return_id.rfind("js_", 0), 0u);

    Record("", "get_chat_events", before, b64(EventsSaying("m1", "meant for Friends only")));
    Record("", "get_chat_invite_list", family.return_id, b64(EventsSaying("m2", "not an answer to this call")));
    Record("", "get_chat_events", family.return_id, b64(EventsSaying("m3", "for the family")));
    Execute("when('family', text('messenger-events'), function (v) { return v.length > 0; });");
    EXPECT_EQ(Result("family"), "peer: for the family");
    EXPECT_FALSE(results.has("page-error")) << Result("page-error");
}

}  // namespace
