// The program's page with its bookmarks manager, on the real binding object and item store in a
// temporary data folder, driven as a person does: folders and bookmarks are added, renamed in the
// editor, moved up and down, into a folder through the folder choice and by drag and drop, and
// deleted after the question; every field a bookmark holds is edited, stored, shown again and used
// when the bookmark connects from the toolbar's menu in one click (the loopback voice peer sees
// them); a batch the client refuses says why. The tree is read from the document, the stored order
// through "getBookmarks". A page whose later scripts are still loading when the client's first
// answer comes shows its main route, with working controls and started views, only once they have
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cef/cef_request.h"
#include "cef/cef_url.h"
#include "client_ui_page_host.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

// Page script: the tree as text, one line per item in document order, indented by depth, a
// folder's name followed by "/".
const char kTreeText[] = R"((function () {
  var out = [];
  (function walk(list, depth) {
    Array.prototype.forEach.call(list.children, function (li) {
      out.push(new Array(depth + 1).join('  ') + li.querySelector('.bookmark-label').textContent +
               (li.classList.contains('bookmark-folder') ? '/' : ''));
      var nested = li.querySelector('ul');
      if (nested) walk(nested, depth + 1);
    });
  })(document.getElementById('bookmark-tree'), 0);
  return out.join('|');
})())";

class BookmarksPanelTest : public binding_page::ClientUiPageHost {
protected:
    void OpenManager() {
        Execute("document.getElementById('toolbar-bookmarks').click();"
                "document.getElementById('bookmarks-menu-manage').click();");
        ASSERT_EQ(When("manager", "!document.getElementById('bookmarks-dialog').hidden", "1"), "1");
        results.take("manager");
    }
    // Two bookmarks made in the open manager, Alpha and Beta.
    void AddAlphaAndBeta() {
        Execute(Click("bookmark-add") + Field("bookmark-name", "Alpha") + Field("bookmark-address", "alpha.test") +
                Click("bookmark-save"));
        ASSERT_EQ(TreeBecomes("alpha", "Alpha \u2013 alpha.test:9987"), "Alpha \u2013 alpha.test:9987");
        Execute(Click("bookmark-add") + Field("bookmark-name", "Beta") + Field("bookmark-address", "beta.test") +
                Click("bookmark-save"));
        ASSERT_EQ(TreeBecomes("beta", "Alpha \u2013 alpha.test:9987|Beta \u2013 beta.test:9987"),
                  "Alpha \u2013 alpha.test:9987|Beta \u2013 beta.test:9987");
    }
    // Waits until the tree reads `expected`; the tree as it then reads.
    std::string TreeBecomes(const std::string& key, const std::string& expected) {
        return When(key, std::string(kTreeText) + " === '" + expected + "'", kTreeText);
    }
    static std::string Field(const std::string& id, const std::string& value) {
        return "document.getElementById('" + id + "').value = '" + value + "';";
    }
    static std::string Click(const std::string& id) { return "document.getElementById('" + id + "').click();"; }
    // Script choosing the item whose text starts with `text`.
    static std::string Choose(const std::string& text) {
        return "Array.prototype.filter.call(document.querySelectorAll('#bookmark-tree li'), function (li) {"
               "  return li.querySelector('.bookmark-label').textContent.indexOf('" + text + "') === 0;"
               "})[0].querySelector('.bookmark-row').click();";
    }
    // Script dragging the item `what` onto the item `onto` (both by the start of their text).
    static std::string Drag(const std::string& what, const std::string& onto) {
        return "(function () {"
               "  function li(text) { return Array.prototype.filter.call(document.querySelectorAll('#bookmark-tree li'),"
               "    function (l) { return l.querySelector('.bookmark-label').textContent.indexOf(text) === 0; })[0]; }"
               "  var from = li('" + what + "'), to = li('" + onto + "');"
               "  from.dispatchEvent(new Event('dragstart', {bubbles: true}));"
               "  to.dispatchEvent(new Event('dragover', {bubbles: true, cancelable: true}));"
               "  to.dispatchEvent(new Event('drop', {bubbles: true, cancelable: true}));"
               "  from.dispatchEvent(new Event('dragend', {bubbles: true}));"
               "})();";
    }
    // Waits for the question, then takes its first button with `text` in its field.
    void Answer(const std::string& key, const std::string& text) {
        ASSERT_EQ(When(key, "!document.getElementById('ask-dialog').hidden", "1"), "1");
        Execute(Field("ask-input", text) + "document.querySelector('#ask-buttons [data-default]').click();");
    }
    static std::string Status() { return Text("bookmark-status"); }
    // The stored bookmarks and folders in sibling order, as "getBookmarks" answers them: each
    // level's names, a folder followed by its content in brackets.
    std::string Stored(const std::string& key) {
        Execute("CVClient.getBookmarks().then(function (reply) {"
                "  var map = reply[1] || {}, all = (map.folders || []).map(function (f) { f.folder = true; return f; })"
                "    .concat(map.bookmarks || []);"
                "  function level(parent) {"
                "    var here = all.filter(function (i) { return (i.parent_id || '') === parent; }), out = [], at = '';"
                "    for (var n = 0; n < here.length; ++n) {"
                "      var next = here.filter(function (i) { return (i.sort_order || '') === at; });"
                "      if (next.length !== 1) return out.concat(['broken']).join(',');"
                "      out.push(next[0].name + (next[0].folder ? '[' + level(next[0].uuid) + ']' : ''));"
                "      at = next[0].uuid;"
                "    }"
                "    return out.join(',');"
                "  }"
                "  CVClient.call_method('result', '" + key + "', reply[0] + ' ' + level(''));"
                "});");
        return Result(key);
    }
};

TEST_F(BookmarksPanelTest, AddRenameMoveIntoAFolderAndDeleteThroughTheManager) {
    OpenManager();
    ASSERT_EQ(When("empty", "!document.getElementById('bookmark-empty').hidden", "1"), "1");

    // Added at the top, each after the one chosen before.
    Execute(Click("bookmark-add") + Field("bookmark-name", "Alpha") + Field("bookmark-address", "alpha.test") +
            Field("bookmark-port", "9000") + Click("bookmark-save"));
    ASSERT_EQ(TreeBecomes("alpha", "Alpha \u2013 alpha.test:9000"), "Alpha \u2013 alpha.test:9000");
    Execute(Click("bookmark-add") + Field("bookmark-name", "Beta") + Field("bookmark-address", "beta.test") +
            Click("bookmark-save"));
    ASSERT_EQ(TreeBecomes("beta", "Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987"),
              "Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987");
    Execute(Click("bookmark-add-folder"));
    Answer("folder-name", "Home");
    ASSERT_EQ(TreeBecomes("folder", "Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987|Home/"),
              "Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987|Home/");
    EXPECT_EQ(Stored("stored-added"), "0 Alpha,Beta,Home[]");

    // Up and down within the level.
    Execute(Click("bookmark-up"));  // the new folder is the chosen item
    ASSERT_EQ(TreeBecomes("up", "Alpha \u2013 alpha.test:9000|Home/|Beta \u2013 beta.test:9987"),
              "Alpha \u2013 alpha.test:9000|Home/|Beta \u2013 beta.test:9987");
    Execute(Choose("Alpha") + Click("bookmark-down"));
    ASSERT_EQ(TreeBecomes("down", "Home/|Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987"),
              "Home/|Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987");
    EXPECT_EQ(Stored("stored-arranged"), "0 Home[],Alpha,Beta");

    // Renamed in the editor; markup in a name stays text.
    Execute(Choose("Alpha") + Field("bookmark-name", "<b>A</b>") + Click("bookmark-save"));
    ASSERT_EQ(TreeBecomes("renamed", "Home/|<b>A</b> \u2013 alpha.test:9000|Beta \u2013 beta.test:9987"),
              "Home/|<b>A</b> \u2013 alpha.test:9000|Beta \u2013 beta.test:9987");
    EXPECT_EQ(When("no-markup", "true", "document.querySelectorAll('#bookmark-tree b').length"), "0");

    // Into the folder through the folder choice, then by drag and drop after what it holds.
    Execute(Choose("Beta") + "var s = document.getElementById('bookmark-parent');"
            "s.value = Array.prototype.filter.call(s.options, function (o) { return o.textContent.trim() === 'Home'; })[0].value;"
            "s.dispatchEvent(new Event('change'));");
    ASSERT_EQ(TreeBecomes("moved", "Home/|  Beta \u2013 beta.test:9987|<b>A</b> \u2013 alpha.test:9000"),
              "Home/|  Beta \u2013 beta.test:9987|<b>A</b> \u2013 alpha.test:9000");
    EXPECT_EQ(Stored("stored-moved"), "0 Home[Beta],<b>A</b>");
    Execute(Drag("Home", "Beta"));  // a folder cannot go into itself: nothing moves
    Execute(Drag("<b>A</b>", "Home"));
    ASSERT_EQ(TreeBecomes("dropped", "Home/|  Beta \u2013 beta.test:9987|  <b>A</b> \u2013 alpha.test:9000"),
              "Home/|  Beta \u2013 beta.test:9987|  <b>A</b> \u2013 alpha.test:9000");
    EXPECT_EQ(Stored("stored-both"), "0 Home[Beta,<b>A</b>]");

    // A folder with content stays; each item goes after the question; the emptied folder too.
    Execute(Choose("Home") + Click("bookmark-delete"));
    EXPECT_EQ(When("not-empty", Status() + ".indexOf('not empty') > 0", Status()),
              "The folder is not empty: move or delete what it holds first.");
    Execute(Choose("Beta") + Click("bookmark-delete"));
    ASSERT_EQ(When("question", "!document.getElementById('ask-dialog').hidden", Text("ask-text")),
              "Delete the bookmark \u201cBeta\u201d?");
    Execute("document.querySelector('#ask-buttons [data-default]').click();");
    ASSERT_EQ(TreeBecomes("one-left", "Home/|  <b>A</b> \u2013 alpha.test:9000"), "Home/|  <b>A</b> \u2013 alpha.test:9000");
    Execute(Choose("<b>A</b>") + Click("bookmark-delete"));
    Answer("delete-a", "");
    ASSERT_EQ(TreeBecomes("folder-only", "Home/"), "Home/");
    Execute(Choose("Home") + Click("bookmark-delete"));
    Answer("delete-home", "");
    EXPECT_EQ(When("gone", "!document.getElementById('bookmark-empty').hidden", kTreeText), "");
    EXPECT_EQ(Stored("stored-none"), "0 ");
}

// Every field is stored as typed, shown again in the editor, and used by a connect from the
// toolbar's bookmark menu in one click.
TEST_F(BookmarksPanelTest, EveryFieldIsStoredShownAgainAndUsedByAOneClickConnect) {
    voice_script::PeerServer server;
    binding->identitySync().ensure_default_items("Page", [] {});
    const ui::VoiceLibApi& api = binding->voiceLib();
    char* made = nullptr;
    ASSERT_EQ(api.createIdentity(&made), 0u);
    ui::IdentityRecord chosen;
    chosen.identity = made;
    api.freeMemory(made);
    chosen.name = "Chosen";
    chosen.nickname = "chosen one";
    chosen.uuid = binding->identitySync().add(chosen);
    ASSERT_FALSE(chosen.uuid.empty());
    const std::string chosen_id = UniqueId(chosen.identity);
    ASSERT_FALSE(chosen_id.empty());

    OpenManager();
    Execute(Click("bookmark-add"));
    ASSERT_EQ(When("offered", "document.querySelector('#bookmark-identity option[value=\"" + chosen.uuid + "\"]')",
                   "document.getElementById('bookmark-password').type + ' ' + document.getElementById('bookmark-channel-password').type"),
              "password password");
    Execute(Field("bookmark-name", "Voice") + Field("bookmark-address", "127.0.0.1") +
            Field("bookmark-port", std::to_string(server.port())) + Field("bookmark-nickname", "Marker") +
            Field("bookmark-password", "secret word") + Field("bookmark-identity", chosen.uuid) +
            Field("bookmark-channel", "Lobby") + Field("bookmark-channel-password", "door key") +
            "document.getElementById('bookmark-autoconnect').checked = true;" + Click("bookmark-save"));
    ASSERT_EQ(When("saved", Status() + ".indexOf('added') > 0", Status()), "Bookmark \u201cVoice\u201d added.");
    Execute("CVClient.getBookmarks().then(function (reply) { var b = reply[1].bookmarks[0];"
            "  CVClient.call_method('result', 'fields', [b.name, b.address, b.port, b.nickname, b.server_password,"
            "    b.identity, b.default_channel, b.default_channel_password, b.autoconnect].join('|')); });");
    EXPECT_EQ(Result("fields"), "Voice|127.0.0.1|" + std::to_string(server.port()) + "|Marker|secret word|" + chosen.uuid +
                                    "|Lobby|door key|true");

    // Chosen again after the dialog was closed and opened, the editor shows what is stored.
    Execute("CVUI.closeDialog('bookmarks-dialog');");
    OpenManager();
    Execute(Choose("Voice"));
    EXPECT_EQ(When("shown", "document.getElementById('bookmark-identity').value === '" + chosen.uuid + "'",
                   "['name', 'address', 'port', 'nickname', 'password', 'channel', 'channel-password'].map(function (f) {"
                   "  return document.getElementById('bookmark-' + f).value; }).join('|') + '|' +"
                   "document.getElementById('bookmark-autoconnect').checked"),
              "Voice|127.0.0.1|" + std::to_string(server.port()) + "|Marker|secret word|Lobby|door key|true");

    // One click in the toolbar's bookmark menu connects with all of it.
    Execute("CVUI.closeDialog('bookmarks-dialog');" + Click("toolbar-bookmarks") +
            "Array.prototype.filter.call(document.querySelectorAll('.menu__item'), function (i) {"
            "  return i.textContent.trim() === 'Voice'; })[0].click();");
    ASSERT_TRUE(RunUntil([&] { return !server.script().lastClientUniqueId().empty(); }));
    EXPECT_EQ(server.script().lastClientUniqueId(), chosen_id);
    const std::string init = server.script().lastClientInit();
    EXPECT_NE(init.find("client_nickname=Marker"), std::string::npos) << init;
    EXPECT_NE(init.find("client_default_channel=Lobby"), std::string::npos) << init;
    // Passwords travel as base64 of their SHA-1.
    EXPECT_NE(init.find("client_server_password=PDUC6jG3V40qqE4XqHRFLkyoMVM="), std::string::npos) << init;
    EXPECT_NE(init.find("client_default_channel_password=JBqHZJxdkZ7CBtww4R7icMIOJ3Q="), std::string::npos) << init;
}

// Another writer deletes a bookmark; the manager still shows it when its edit goes out, and the
// client's refusal is said in words. The change then reaches the manager.
TEST_F(BookmarksPanelTest, ARefusedBatchSaysWhy) {
    OpenManager();
    Execute(Click("bookmark-add") + Field("bookmark-name", "Gamma") + Field("bookmark-address", "gamma.test") +
            Click("bookmark-save"));
    ASSERT_EQ(TreeBecomes("added", "Gamma \u2013 gamma.test:9987"), "Gamma \u2013 gamma.test:9987");
    // Both calls leave in this order before any event is pumped into the page.
    Execute("(function () {"
            "  var li = document.querySelector('#bookmark-tree li');"
            "  li.querySelector('.bookmark-row').click();"
            "  CVClient.applySyncableItemActions([{action: 0, object_type: 0,"
            "    object: {uuid: li.getAttribute('data-uuid'), sort_order: ''}}]);"
            "  document.getElementById('bookmark-name').value = 'Delta';"
            "  document.getElementById('bookmark-save').click();"
            "})();");
    EXPECT_EQ(When("refused", Status() + ".indexOf('(1538)') > 0", Status()), "Not saved: invalid parameter (1538)");
    EXPECT_EQ(When("emptied", "!document.getElementById('bookmark-empty').hidden", kTreeText), "");
}

// Another writer's batch (another page, a synchronisation): the bookmark named `name` with
// `field` set to `value`, or a new bookmark when no bookmark has that name.
std::string ChangeElsewhere(const std::string& name, const std::string& field, const std::string& value) {
    return "CVClient.getBookmarks().then(function (reply) {"
           "  var b = (reply[1].bookmarks || []).filter(function (x) { return x.name === '" + name + "'; })[0];"
           "  var all = reply[1].bookmarks || [], last = all.filter(function (x) {"
           "    return !all.some(function (y) { return y.sort_order === x.uuid; }); })[0];"
           "  var o = b ? JSON.parse(JSON.stringify(b)) : {name: '" + name + "', address: 'new.test', port: 9987,"
           "    parent_id: '', sort_order: last ? last.uuid : ''};"
           "  delete o.is_remote;"
           "  o['" + field + "'] = " + value + ";"
           "  CVClient.applySyncableItemActions([{action: b ? 2 : 1, object_type: 0, object: o}]);"
           "});";
}

// What a person does: chooses a bookmark, types a new name, and before saving a change made
// elsewhere reaches the manager (a bookmark added by another page, then the edited bookmark itself
// changed). The tree shows both; the typing stays, the editor says the bookmark changed, and Save
// stores what was typed. A bookmark not being edited shows the other writer's change at once.
TEST_F(BookmarksPanelTest, TypingInTheEditorIsKeptWhenBookmarksChangeElsewhere) {
    OpenManager();
    AddAlphaAndBeta();
    if (HasFatalFailure()) return;

    // Typed as keys do: the value changes and an input event tells the form.
    Execute(Choose("Alpha") + Field("bookmark-name", "Alpha typed") +
            "document.getElementById('bookmark-name').dispatchEvent(new InputEvent('input', {bubbles: true,"
            "  inputType: 'insertText', data: 'd'}));");
    const std::string name = "document.getElementById('bookmark-name').value";
    Execute(ChangeElsewhere("Gamma", "address", "'gamma.test'"));
    EXPECT_EQ(When("gamma", std::string(kTreeText) + ".indexOf('Gamma') >= 0", name), "Alpha typed");

    Execute(ChangeElsewhere("Alpha", "port", "9001"));
    EXPECT_EQ(When("changed", std::string(kTreeText) + ".indexOf('alpha.test:9001') >= 0",
                   name + " + '|' + document.getElementById('bookmark-port').value + '|' +"
                   "(document.getElementById('bookmark-form').textContent.indexOf('changed elsewhere') >= 0)"),
              "Alpha typed|9987|true");
    Execute(Click("bookmark-save"));
    EXPECT_EQ(When("saved", Status() + ".indexOf('saved') > 0", Status()), "Bookmark \u201cAlpha typed\u201d saved.");
    EXPECT_EQ(Stored("stored"), "0 Alpha typed,Beta,Gamma");
    EXPECT_EQ(When("note-gone", "document.getElementById('bookmark-form').textContent.indexOf('changed elsewhere') < 0",
                   name), "Alpha typed");

    // Nothing typed: the editor follows the other writer.
    Execute(Choose("Beta"));
    Execute(ChangeElsewhere("Beta", "address", "'beta2.test'"));
    EXPECT_EQ(When("followed", "document.getElementById('bookmark-address').value === 'beta2.test'",
                   "document.getElementById('bookmark-name').value"), "Beta");
}

// A person on a bookmark while the bookmarks change elsewhere (one added, the focused one edited):
// the tree is changed in place, and the focus stays on the item it was on, the same element.
TEST_F(BookmarksPanelTest, TheFocusedItemKeepsTheFocusWhenBookmarksChangeElsewhere) {
    OpenManager();
    AddAlphaAndBeta();
    if (HasFatalFailure()) return;
    Execute(Choose("Beta") + "window.was = document.activeElement;");
    EXPECT_EQ(When("focused", "true", "window.was.getAttribute('aria-selected') + '|' + window.was.tagName"), "true|LI");

    Execute(ChangeElsewhere("Gamma", "address", "'gamma.test'"));
    EXPECT_EQ(When("gamma", std::string(kTreeText) + ".indexOf('Gamma') >= 0", "String(document.activeElement === window.was)"),
              "true");
    Execute(ChangeElsewhere("Beta", "port", "9001"));
    EXPECT_EQ(When("edited", std::string(kTreeText) + ".indexOf('beta.test:9001') >= 0",
                   "String(document.activeElement === window.was)"),
              "true");
}

// The page's files, with one script held back: its request waits until the test releases it, so
// the client's first answers reach the page while the scripts after it have not run.
class HeldScriptPages : public CefSchemeHandlerFactory {
public:
    HeldScriptPages(const std::string& folder, std::string held) : held_(std::move(held)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            const std::string mime = ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : "text/html";
            if (ext == ".html" || ext == ".js" || ext == ".css")
                pages_["/app/" + entry.path().lexically_relative(folder).generic_string()] = {
                    binding_page::ReadFile(entry.path().string()), mime};
        }
    }
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest> request) override {
        CefURLParts parts;
        CefParseURL(request->GetURL(), parts);
        const std::string path = parts.path.ToString();
        auto it = pages_.find(path);
        if (it == pages_.end()) return nullptr;
        return new Body(it->second.first, it->second.second, path == "/app/" + held_ ? this : nullptr);
    }
    // UI thread, like the requests.
    bool asked() const { return asked_; }
    void release() {
        if (waiting_) waiting_->Continue();
        waiting_ = nullptr;
    }

private:
    class Body : public CefResourceHandler {
    public:
        Body(std::string body, std::string mime, HeldScriptPages* holder)
            : body_(std::move(body)), mime_(std::move(mime)), holder_(holder) {}
        bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
            handle_request = holder_ == nullptr;
            if (holder_) {
                holder_->asked_ = true;
                holder_->waiting_ = callback;
            }
            return true;
        }
        void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
            response->SetStatus(200);
            response->SetMimeType(mime_);
            length = static_cast<int64_t>(body_.size());
        }
        bool Read(void* out, int to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
            const size_t n = std::min(body_.size() - offset_, static_cast<size_t>(to_read));
            std::memcpy(out, body_.data() + offset_, n);
            offset_ += n;
            bytes_read = static_cast<int>(n);
            return n > 0;
        }
        void Cancel() override {}

    private:
        std::string body_, mime_;
        HeldScriptPages* holder_;
        size_t offset_ = 0;
        IMPLEMENT_REFCOUNTING(Body);
    };

    std::string held_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;
    bool asked_ = false;
    CefRefPtr<CefCallback> waiting_;
    IMPLEMENT_REFCOUNTING(HeldScriptPages);
};

// The commands the page sends through "call_method" besides the test's results.
class PageCommands {
public:
    explicit PageCommands(binding_page::PageResults& results) : results_(results) {}
    void call_method(binding_page::ui::string command, binding_page::ui::string key, binding_page::ui::string value) {
        if (command == "result") return results_.call_method(command, key, value);
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.insert(command);
    }
    bool has(const std::string& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_.count(command) > 0;
    }

private:
    binding_page::PageResults& results_;
    std::mutex mutex_;
    std::set<std::string> commands_;
};

class LateScriptTest : public BookmarksPanelTest, public ::testing::WithParamInterface<const char*> {
protected:
    void Prepare() override {
        BookmarksPanelTest::Prepare();
        binding->registerBinding("call_method", binding_page::ui::makeBinding<PageCommands>(
                                                    "call_method", &PageCommands::call_method, &commands));
        pages = new HeldScriptPages(std::filesystem::path(CV_CVCLIENT_JS).parent_path().string(), GetParam());
        ASSERT_TRUE(CefRegisterSchemeHandlerFactory("cvpage", "app", pages));
    }
    void SetUp() override {
        BindingPageHost::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(RunUntil([&] { return pages->asked(); }));
        // The module comes late; the window starts once it is there.
        pages->release();
        ASSERT_EQ(When("answered", "document.getElementById('update-phase').textContent !== 'unknown'",
                       "document.title"),
                  "Corvelant #/main");
    }
    void TearDown() override {
        if (pages) pages->release();  // a failed set-up may leave the script held
        BookmarksPanelTest::TearDown();
    }

    CefRefPtr<HeldScriptPages> pages;
    PageCommands commands{results};
};

// A module of the page's own (the chat markup, the shown names) may come late: the window starts
// once it is there, and its controls work.
TEST_P(LateScriptTest, TheWindowStartsWhileAModuleOfItsOwnIsOnItsWay) {
    EXPECT_TRUE(RunUntil([&] { return commands.has("ui_loaded"); })) << "the messenger view did not start";
    OpenManager();
    Execute(Click("bookmark-add") + Field("bookmark-name", "Gamma") + Field("bookmark-address", "gamma.test") +
            Click("bookmark-save"));
    EXPECT_EQ(TreeBecomes("added", "Gamma \u2013 gamma.test:9987"), "Gamma \u2013 gamma.test:9987");
}

INSTANTIATE_TEST_SUITE_P(HeldScripts, LateScriptTest, ::testing::Values("chat/markup.js", "chat/names.js"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(name.find('/') + 1);
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
