// The program's page with its bookmarks view, on the real binding object and item store in a
// temporary data folder: folders and bookmarks are added, renamed, moved into a folder and deleted
// through the view's own controls, the view draws the tree again from each change the client
// announces, and a batch the client refuses shows its code. What the page shows is read from its
// document; the stored order is read back through "getBookmarks". A page whose later scripts are
// still loading when the client's first answer comes shows its main route, with working controls
// and started views, only once they have run.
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

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace {

// Page script: the tree as text, one line per item in document order, indented by depth.
const char kTreeText[] = R"((function () {
  var out = [];
  (function walk(list, depth) {
    Array.prototype.forEach.call(list.children, function (li) {
      out.push(new Array(depth + 1).join('  ') + li.querySelector('.bookmark-label').textContent);
      var nested = li.querySelector('ul');
      if (nested) walk(nested, depth + 1);
    });
  })(document.getElementById('bookmark-tree'), 0);
  return out.join('|');
})())";

class BookmarksPanelTest : public binding_page::ClientUiPageHost {
protected:
    // Waits until the tree reads `expected`; the tree as it then reads.
    std::string TreeBecomes(const std::string& key, const std::string& expected) {
        return When(key, std::string(kTreeText) + " === '" + expected + "'", kTreeText);
    }
    static std::string Field(const std::string& id, const std::string& value) {
        return "document.getElementById('" + id + "').value = '" + value + "';";
    }
    // Script clicking the button `label` of the row whose text starts with `text`.
    static std::string ClickRow(const std::string& text, const std::string& label) {
        return "Array.prototype.filter.call(Array.prototype.filter.call(document.querySelectorAll('#bookmark-tree li'),"
               "  function (li) { return li.querySelector('.bookmark-label').textContent.indexOf('" + text + "') === 0; })[0]"
               "  .querySelectorAll(':scope > button'), function (b) { return b.textContent === '" + label + "'; })[0].click();";
    }
    // Script answering the open question with its first button (a bookmark's delete asks first).
    static std::string Confirm() { return "document.querySelector('#ask-buttons button').click();"; }
    // Script choosing the folder named `name` (or the top for "") in the folder choice.
    static std::string ChooseFolder(const std::string& name) {
        return "(function () { var s = document.getElementById('bookmark-parent');"
               "  Array.prototype.forEach.call(s.options, function (o) {"
               "    if (o.textContent.trim() === '" + name + "' || (!'" + name + "' && o.value === '')) s.value = o.value; });"
               "})();";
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

TEST_F(BookmarksPanelTest, AddRenameMoveIntoAFolderAndDeleteThroughTheViewsControls) {
    ASSERT_EQ(When("empty", "!document.getElementById('bookmark-empty').hidden", "1"), "1");

    Execute(Field("bookmark-name", "Home") + "document.getElementById('bookmark-add-folder').click();");
    ASSERT_EQ(TreeBecomes("folder", "Home/"), "Home/");
    Execute(Field("bookmark-name", "Alpha") + Field("bookmark-address", "alpha.test") + Field("bookmark-port", "9000") +
            "document.getElementById('bookmark-add').click();");
    ASSERT_EQ(TreeBecomes("alpha", "Home/|Alpha \u2013 alpha.test:9000"), "Home/|Alpha \u2013 alpha.test:9000");
    Execute(Field("bookmark-name", "Beta") + Field("bookmark-address", "beta.test") + Field("bookmark-port", "") +
            "document.getElementById('bookmark-add').click();");
    ASSERT_EQ(TreeBecomes("beta", "Home/|Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987"),
              "Home/|Alpha \u2013 alpha.test:9000|Beta \u2013 beta.test:9987");
    EXPECT_EQ(Stored("stored-added"), "0 Home[],Alpha,Beta");

    // Markup in a name stays text.
    Execute(Field("bookmark-name", "<b>A</b>") + ClickRow("Alpha", "Rename"));
    ASSERT_EQ(TreeBecomes("renamed", "Home/|<b>A</b> \u2013 alpha.test:9000|Beta \u2013 beta.test:9987"),
              "Home/|<b>A</b> \u2013 alpha.test:9000|Beta \u2013 beta.test:9987");
    EXPECT_EQ(When("no-markup", "true", "document.querySelectorAll('#bookmark-tree b').length"), "0");

    Execute(ChooseFolder("Home") + ClickRow("Beta", "Move"));
    ASSERT_EQ(TreeBecomes("moved", "Home/|  Beta \u2013 beta.test:9987|<b>A</b> \u2013 alpha.test:9000"),
              "Home/|  Beta \u2013 beta.test:9987|<b>A</b> \u2013 alpha.test:9000");
    EXPECT_EQ(Stored("stored-moved"), "0 Home[Beta],<b>A</b>");
    // A folder cannot go into itself; the next bookmark goes in after what the folder holds.
    Execute(ClickRow("Home", "Move"));
    EXPECT_EQ(When("into-itself", Status() + " === 'A folder cannot go into itself'", Status()),
              "A folder cannot go into itself");
    Execute(ChooseFolder("Home") + ClickRow("<b>A</b>", "Move"));
    ASSERT_EQ(TreeBecomes("both", "Home/|  Beta \u2013 beta.test:9987|  <b>A</b> \u2013 alpha.test:9000"),
              "Home/|  Beta \u2013 beta.test:9987|  <b>A</b> \u2013 alpha.test:9000");
    EXPECT_EQ(Stored("stored-both"), "0 Home[Beta,<b>A</b>]");

    // A folder with content stays; emptied, it goes.
    Execute(ClickRow("Home", "Delete"));
    EXPECT_EQ(When("not-empty", Status() + " === 'The folder is not empty'", Status()), "The folder is not empty");
    Execute(ClickRow("Beta", "Delete") + Confirm());
    ASSERT_EQ(TreeBecomes("one-left", "Home/|  <b>A</b> \u2013 alpha.test:9000"), "Home/|  <b>A</b> \u2013 alpha.test:9000");
    Execute(ClickRow("<b>A</b>", "Delete") + Confirm());
    ASSERT_EQ(TreeBecomes("folder-only", "Home/"), "Home/");
    Execute(ClickRow("Home", "Delete"));
    EXPECT_EQ(When("gone", "!document.getElementById('bookmark-empty').hidden", kTreeText), "");
    EXPECT_EQ(Stored("stored-none"), "0 ");
}

// Another writer deletes a bookmark; the view still shows it when its rename goes out, and the
// client's refusal is shown with its code. The change then reaches the view.
TEST_F(BookmarksPanelTest, ARefusedBatchShowsItsCode) {
    Execute(Field("bookmark-name", "Gamma") + Field("bookmark-address", "gamma.test") +
            "document.getElementById('bookmark-add').click();");
    ASSERT_EQ(TreeBecomes("added", "Gamma \u2013 gamma.test:9987"), "Gamma \u2013 gamma.test:9987");
    // Both calls leave in this order before any event is pumped into the page.
    Execute("(function () {"
            "  var li = document.querySelector('#bookmark-tree li');"
            "  CVClient.applySyncableItemActions([{action: 0, object_type: 0,"
            "    object: {uuid: li.getAttribute('data-uuid'), sort_order: ''}}]);"
            "  document.getElementById('bookmark-name').value = 'Delta';"
            "  Array.prototype.filter.call(li.querySelectorAll(':scope > button'),"
            "    function (b) { return b.textContent === 'Rename'; })[0].click();"
            "})();");
    EXPECT_EQ(When("refused", Status() + ".indexOf('Error') === 0", Status()), "Error 1538: invalid parameter");
    EXPECT_EQ(When("emptied", "!document.getElementById('bookmark-empty').hidden", kTreeText), "");
}

// The page's files, with one script held back: its request waits until the test releases it, so
// the client's first answers reach the page while the scripts after it have not run.
class HeldScriptPages : public CefSchemeHandlerFactory {
public:
    HeldScriptPages(const std::string& folder, std::string held) : held_(std::move(held)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            const std::string mime = ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : "text/html";
            if (ext == ".html" || ext == ".js" || ext == ".css")
                pages_["/app/" + entry.path().filename().string()] = {binding_page::ReadFile(entry.path().string()), mime};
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
        // The first answers arrive and are handled while the held script has not run.
        ASSERT_EQ(When("answered", "document.getElementById('update-phase').textContent !== 'unknown'",
                       "document.readyState + ' ' + document.title"),
                  "loading Corvelant #/loading");
        pages->release();
        ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    }
    void TearDown() override {
        if (pages) pages->release();  // a failed set-up may leave the script held
        BookmarksPanelTest::TearDown();
    }

    CefRefPtr<HeldScriptPages> pages;
    PageCommands commands{results};
};

// The main route's controls work and the views loaded after the first answer start.
TEST_P(LateScriptTest, TheMainRouteShowsOnceEveryScriptHasRun) {
    EXPECT_TRUE(RunUntil([&] { return commands.has("ui_loaded"); })) << "the messenger view did not start";
    Execute(Field("bookmark-name", "Gamma") + Field("bookmark-address", "gamma.test") +
            "document.getElementById('bookmark-add').click();");
    EXPECT_EQ(TreeBecomes("added", "Gamma \u2013 gamma.test:9987"), "Gamma \u2013 gamma.test:9987");
}

INSTANTIATE_TEST_SUITE_P(HeldScripts, LateScriptTest, ::testing::Values("bookmarks.js", "messenger.js"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
