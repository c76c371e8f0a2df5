// A real page with the real voice library against the loopback voice peer over UDP and its TCP
// file endpoint: a channel's file list, a 4 MB download into the download folder, a server image
// through "cv3image" (fetched once, then served from disk), another client's avatar, and the
// program's channel file browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "avatar/test/image_fixtures.h"
#include "clientlib_api/cv3client.h"
#include "file_endpoint.h"
#include "page_binding/test/page/binding_page_host.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "server_images/server_image_handler.h"
#include "voice_lib/bind_helpers.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;
namespace fs = std::filesystem;
using cv_testing::kPageOrigin;

const char kIndex[] = R"(<!DOCTYPE html><title>files</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function connect(key, port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Page'}).then(function (id) { res(key, id); },
                                                                   function (e) { res(key, 'failed ' + e.code); });
}
function list(key, channel, path) {
  CVClient.requestFileList(1, channel, '', path).then(function (r) {
    var names = Object.keys(r[1]).sort().map(function (n) { return n + ':' + r[1][n].size; });
    res(key, r[0].error + '|' + names.join(','));
  });
}
function download(key, channel, path) {
  var reports = 0, last = [];
  CVClient.downloadFile(1, channel, path, function (size, done, start, at) {
    reports++; last = [size, done, start > 0, at >= start];
  }).then(function (r) { res(key, r[0] + '|' + (r[1] > 0) + '|' + (reports > 0) + '|' + last.join(',')); });
}
function image(key, url) {
  var im = new Image();
  im.onload = function () { res(key, im.naturalWidth + 'x' + im.naturalHeight); };
  im.onerror = function () { res(key, 'error'); };
  im.src = url;
}
function avatar(key, client) {
  CVClient.requestAvatar(1, client).then(function (r) { res(key, r[0] + '|' + r[1]); });
}
</script><script>res('loaded', 1);</script>)";

class FilesPageTest : public binding_page::BindingPageHost {
protected:
    // Connects the page to the test's server through the connect form and waits for it.
    void ConnectPage() {
        ReportWhen("established", "document.getElementById('status-text').textContent === 'Connected to Loopback Server'", "1");
        Execute("document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(Result("established"), "1");
    }
    // Connects the page and opens channel 1's files from its menu, as a person does; the rows
    // are then reported as "listed" once `listed` holds (window.rows() gives "name:size,...").
    void ConnectAndOpenFiles(const std::string& listed) {
        ConnectPage();
        if (HasFatalFailure()) return;
        Execute("window.rows = function () {"
                "  return Array.prototype.map.call(document.querySelectorAll('#files-rows .files__row'), function (r) {"
                "    return r.getAttribute('data-name') + ':' + r.querySelector('.files__size').textContent; }).join(',');"
                "};");
        ReportWhen("listed", listed, "rows()");
        Execute("var item = document.querySelector('#channel-tree [data-key=\"channel:1\"]');"
                "item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));"
                "Array.prototype.filter.call(document.querySelectorAll('.menu__item'), function (m) {"
                "  return m.textContent === 'Files\u2026'; })[0].click();");
    }
    FilesPageTest() {
        // HOME (and so the download folder) in the test's folder, set before anything reads it.
        setenv("HOME", folder.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1);
    }

    void Configure(ui::BindingSetup& setup) override { setup.folders.data = data(); }
    void Prepare() override {
        index = std::make_shared<ui::ImageIndex>(data() / "cache" / "images");
        CefRefPtr<ui::CVBindingBrowser> owner = binding;
        ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
            "cv3image", "", ui::make_server_image_factory(folder.path(), data() / "cache", [owner] { return owner; },
                                                          index)));
        Serve("/index.html", kIndex);
        ServeOurPage();
    }
    // The start page's "loaded" is taken here, so that a page opened later reports its own.
    bool StartPageReportsLoaded() const override { return false; }
    void SetUp() override {
        BindingPageHost::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Result("loaded"), "1");
        storage.port = endpoint.port();
    }
    void TearDown() override {
        CefRegisterSchemeHandlerFactory("cv3image", "", nullptr);
        BindingPageHost::TearDown();
    }

    fs::path data() const { return fs::path(folder.path()) / "data"; }
    void OpenPage(const std::string& page = "/index.html") {
        Open(std::string(kPageOrigin) + page);
        ASSERT_TRUE(RunUntil([&] { return browser() != nullptr; }));
        binding->addBrowser(browser());
        if (page == "/index.html") {
            ASSERT_EQ(Result("loaded"), "1");
        }
    }
    // Reports `key` once `condition` (script) holds, with the value of `value` (script).
    void ReportWhen(const std::string& key, const std::string& condition, const std::string& value) {
        Execute("(function poll() {"
                "  if (" + condition + ") { CVClient.call_method('result', '" + key + "', String(" + value + ")); }"
                "  else { setTimeout(poll, 20); }"
                "})();");
    }
    std::string Result(const std::string& key) {
        EXPECT_TRUE(RunUntil([&] { return results.has(key); }, 60)) << "no result " << key;
        return results.take(key);
    }
    // A file of the server's storage, streamed by the file endpoint under its own key.
    void Offer(const std::string& remote_path, std::string bytes) {
        Offer(remote_path, cvtest::FileJob::sending(std::move(bytes)));
    }
    void Offer(const std::string& remote_path, cvtest::FileJob job) {
        const std::string key = "key" + std::to_string(storage.files.size());
        storage.files[remote_path] = voice_script::ScriptFile{job.data.size(), key};
        endpoint.offer(key, std::move(job));
        server.script().setFileStorage(storage);
    }
    void Connect() {
        Execute("connect('connected', " + std::to_string(server.port()) + ");");
        ASSERT_EQ(Result("connected"), "1");
    }

    voice_script::PeerServer server;
    cvtest::FileEndpoint endpoint;
    voice_script::FileStorage storage;
    std::shared_ptr<ui::ImageIndex> index;
};

TEST_F(FilesPageTest, AChannelsListAndA4MegabyteDownloadReachThePageAndTheDownloadFolder) {
    std::string big(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    Offer("/docs/big.bin", big);
    Offer("/docs/a.txt", "hello");
    Connect();

    Execute("list('list', '1', '/docs');");
    EXPECT_EQ(Result("list"), "0|a.txt:5,big.bin:4194304");

    Execute("download('download', '1', '/docs/big.bin');");
    EXPECT_EQ(Result("download"), "0|true|true|4194304,4194304,true,true");
    EXPECT_EQ(binding_page::ReadFile(fs::path(folder.path()) / "Downloads" / "big.bin"), big);
    EXPECT_NE(server.script().lastFileRequest().find("name=\\/docs\\/big.bin"), std::string::npos)
        << server.script().lastFileRequest();

    // A second download of the name keeps the first file and lands beside it.
    Execute("download('again', '1', '/docs/big.bin');");
    EXPECT_EQ(Result("again").substr(0, 2), "0|");
    EXPECT_EQ(binding_page::ReadFile(fs::path(folder.path()) / "Downloads" / "big (1).bin"), big);
}

TEST_F(FilesPageTest, AServerImageIsFetchedOnceAndAnAvatarMatchesItsFlag) {
    Offer("/icons/icon_42", cvtest::images::png(40, 30));
    server.script().setAnnounceUniqueIds(true);
    Connect();
    const std::string url = "cv3image://icon_42?server=1&channel=1&path=/icons";
    Execute("image('first', '" + url + "');");
    EXPECT_EQ(Result("first"), "40x30");
    EXPECT_EQ(endpoint.connections(), 1);
    const auto entries = index->entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string cached = entries.begin()->first;
    const std::int64_t first_time = entries.begin()->second;
    EXPECT_NE(cached.find("/cache/images/"), std::string::npos) << cached;

    // A new view; the URL differs in a part the handler ignores, so no engine cache can answer it.
    binding->removeBrowser(browser());
    CloseAndWait();
    OpenPage();
    Execute("image('second', '" + url + "&view=2');");
    EXPECT_EQ(Result("second"), "40x30");
    EXPECT_EQ(endpoint.connections(), 1);  // served from disk
    EXPECT_GT(index->entries().at(cached), first_time);

    // The peer's second client: another connection of the same library with an avatar flag.
    const ui::VoiceLibApi& api = binding->voiceLib();
    const std::string picture = cvtest::images::png(8, 8);
    const std::string flag = ui::bind_helpers::md5_hex_of_string(picture);
    char* identity = nullptr;
    ASSERT_EQ(api.createIdentity(&identity), 0u);
    const std::string other_identity = identity;
    api.freeMemory(identity);
    std::uint64_t other = 0;
    ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
    const char* path[] = {""};
    ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1", "Other",
                                  path, 0, "", "", ""),
              0u);
    ASSERT_TRUE(RunUntil([&] {
        int status = 0;
        return api.getConnectionStatus(other, &status) == 0 && status == 4;
    }));
    std::uint16_t other_id = 0;
    ASSERT_EQ(api.getClientID(other, &other_id), 0u);
    ASSERT_EQ(cv3client_setClientSelfVariableAsString(other, 41, flag.c_str()), 0u);
    ASSERT_EQ(cv3client_flushClientSelfUpdates(other, nullptr), 0u);
    const auto seen = [&](std::size_t property) { return ui::bind_helpers::get_client_variable_as_string(api, 1, other_id, property); };
    ASSERT_TRUE(RunUntil([&] { return seen(41).text == flag; })) << seen(41).text;
    char* name = nullptr;
    ASSERT_EQ(cv3client_uniqueIdentifierToFileName(seen(0).text.c_str(), &name), 0u) << "[" << seen(0).text << "] " << seen(0).error;
    Offer("/avatar_" + std::string(name), picture);
    api.freeMemory(name);

    Execute("avatar('avatar', " + std::to_string(other_id) + ");");
    const std::string answer = Result("avatar");
    ASSERT_EQ(answer.substr(0, 2), "0|") << answer;
    const fs::path file = data() / "cache" / answer.substr(2);
    EXPECT_EQ(ui::bind_helpers::md5_hex_of_file(file), flag);
    // Fresh now: a second request is answered from the cache without a transfer.
    const int connections = endpoint.connections();
    Execute("avatar('again', " + std::to_string(other_id) + ");");
    EXPECT_EQ(Result("again"), answer);
    EXPECT_EQ(endpoint.connections(), connections);
    (void)api.stopConnection(other, "");
    (void)api.destroyServerConnectionHandler(other);
}

// The program's page: a channel's "Files…" opens its file browser, which lists folders and files
// with their sizes and dates, sorts by a column, enters a folder and goes back up, and downloads a
// file with its progress shown to a clear end: "Done" with the same bytes in the download folder,
// or the error in words when the server goes away mid-way.
TEST_F(FilesPageTest, TheChannelsFileBrowserListsSortsEntersFoldersAndDownloadsWithProgress) {
    binding->removeBrowser(browser());
    CloseAndWait();
    OpenPage("/app/index.html");
    ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    std::string big(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 11);
    Offer("/readme.txt", "read me");
    Offer("/docs/a.txt", "hello");
    Offer("/docs/big.bin", big);
    cvtest::FileJob stalling = cvtest::FileJob::sending(std::string(2 * 1024 * 1024, 'x'));
    stalling.stallAfterBytes = 1024 * 1024;
    Offer("/docs/stalled.bin", stalling);
    storage.folders.insert("/empty");
    server.script().setFileStorage(storage);

    ConnectPage();
    if (HasFatalFailure()) return;

    // The rows as "name:kind:size", and every detail text a download showed.
    Execute("window.rows = function () {"
            "  return Array.prototype.map.call(document.querySelectorAll('#files-rows .files__row'), function (r) {"
            "    return r.getAttribute('data-name') + ':' + r.getAttribute('data-kind') + ':' +"
            "      r.querySelector('.files__size').textContent; }).join(',');"
            "};"
            "window.shown = [];"
            "new MutationObserver(function () {"
            "  document.querySelectorAll('.files__transfer-detail').forEach(function (d) {"
            "    if (window.shown.indexOf(d.textContent) < 0) window.shown.push(d.textContent); });"
            "}).observe(document.getElementById('files-transfers'), {subtree: true, childList: true, characterData: true});"
            "window.key = function (name, alt) {"
            "  document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: name, altKey: !!alt, bubbles: true}));"
            "};");
    const std::string listed = "document.getElementById('files-status').textContent.indexOf('file') > 0";
    ReportWhen("root", listed,
               "document.getElementById('files-dialog-title').textContent + '|' + rows() + '|' +"
               "document.querySelector('#files-rows .files__date:not(:empty)').textContent");
    Execute("var item = document.querySelector('#channel-tree [data-key=\"channel:1\"]');"
            "item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));"
            "Array.prototype.filter.call(document.querySelectorAll('.menu__item'), function (m) {"
            "  return m.textContent === 'Files\u2026'; })[0].click();");
    const std::string root = Result("root");
    EXPECT_NE(root.find("|docs:folder:,empty:folder:,readme.txt:file:7 bytes|"), std::string::npos) << root;
    EXPECT_EQ(root.rfind("Files of \u201c", 0), 0u) << root;
    EXPECT_TRUE(std::regex_search(root, std::regex("\\|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))) << root;

    // Enter on the selected first row ("docs") enters it; the size column sorts both ways, the name column back.
    ReportWhen("docs", listed + " && rows().indexOf('big.bin') >= 0",
               "rows() + '|' + document.getElementById('files-path-bar').textContent + '|' +"
               "document.activeElement.getAttribute('data-name')");
    Execute("key('Enter');");
    EXPECT_EQ(Result("docs"), "a.txt:file:5 bytes,big.bin:file:3.0 MB,stalled.bin:file:2.0 MB|Lobby/docs|a.txt")
        << "the path bar names the channel, then the folder; the keyboard focus follows into it";
    Execute("var size = document.querySelector('#files-table th[data-sort=size] button'); size.click();"
            "var once = rows() + '|' + size.parentNode.getAttribute('aria-sort'); size.click();"
            "var twice = rows() + '|' + size.parentNode.getAttribute('aria-sort');"
            "document.querySelector('#files-table th[data-sort=name] button').click();"
            "CVClient.call_method('result', 'sorted', once + '|' + twice + '|' + rows());");
    EXPECT_EQ(Result("sorted"),
              "a.txt:file:5 bytes,stalled.bin:file:2.0 MB,big.bin:file:3.0 MB|ascending|"
              "big.bin:file:3.0 MB,stalled.bin:file:2.0 MB,a.txt:file:5 bytes|descending|"
              "a.txt:file:5 bytes,big.bin:file:3.0 MB,stalled.bin:file:2.0 MB");

    // Up through the path bar: the folder we came from is selected again.
    ReportWhen("up", listed + " && rows().indexOf('readme') >= 0",
               "document.querySelector('#files-rows [aria-selected=true]').getAttribute('data-name')");
    Execute("document.querySelector('#files-path-bar .files__crumb').click();");
    EXPECT_EQ(Result("up"), "docs");

    // Alt+Up on a row goes up a folder as the path bar does (Up alone moves among the rows).
    ReportWhen("into", listed + " && rows().indexOf('big.bin') >= 0", "document.activeElement.getAttribute('data-name')");
    Execute("document.querySelector('#files-rows [aria-selected=true]').focus(); key('Enter');");
    ASSERT_EQ(Result("into"), "a.txt");
    ReportWhen("alt-up", listed + " && rows().indexOf('readme') >= 0",
               "document.querySelector('#files-rows [aria-selected=true]').getAttribute('data-name') + '|' +"
               "document.getElementById('files-path-bar').textContent");
    Execute("key('ArrowDown'); key('ArrowUp', true);");
    EXPECT_EQ(Result("alt-up"), "docs|Lobby");

    // A double-click enters the folder; the arrow keys choose "big.bin", Download fetches it.
    ReportWhen("again", listed + " && rows().indexOf('big.bin') >= 0", "1");
    Execute("document.querySelector('#files-rows [data-name=docs]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
    ASSERT_EQ(Result("again"), "1");
    ReportWhen("done", "document.querySelector('.files__transfer--done')",
               "document.querySelector('.files__transfer-name').textContent + '|' +"
               "document.querySelector('.files__transfer progress').value + '/' +"
               "document.querySelector('.files__transfer progress').max + '|' +"
               "document.querySelector('.files__transfer-detail').textContent.replace(/ \\(.*\\)$/, '') + '|' +"
               "(window.shown.filter(function (t) { return / of 3\\.0 MB/.test(t); }).length > 0)");
    Execute("document.querySelector('#files-rows [aria-selected=true]').focus(); key('ArrowDown');"
            "document.getElementById('files-download').click();");
    EXPECT_EQ(Result("done"), "big.bin|3145728/3145728|Done \u2014 saved in your download folder|true");
    const std::string landed = binding_page::ReadFile(fs::path(folder.path()) / "Downloads" / "big.bin");
    EXPECT_EQ(landed.size(), big.size());
    EXPECT_TRUE(landed == big) << "the downloaded bytes differ";

    // A server that stops sending: the bar shows how far it came; when it goes away, the error in words.
    ReportWhen("stalled", "window.shown.indexOf('1.0 MB of 2.0 MB') >= 0 || "
               "window.shown.some(function (t) { return t.indexOf('1.0 MB of 2.0 MB \u00b7 ') === 0; })",
               "document.querySelector('.files__transfer-name').textContent + '|' +"
               "document.querySelector('.files__transfer progress').value");
    Execute("document.querySelector('#files-rows [data-name=\"stalled.bin\"]').dispatchEvent("
            "  new MouseEvent('dblclick', {bubbles: true}));");
    EXPECT_EQ(Result("stalled"), "stalled.bin|1048576");
    ReportWhen("failed", "document.querySelector('.files__transfer--failed .code')",
               "document.querySelector('.files__transfer-detail').textContent + '|' +"
               "document.getElementById('files-status').textContent");
    endpoint.closeStalled();
    const std::string failed = Result("failed");
    EXPECT_TRUE(std::regex_match(failed, std::regex("Failed: [a-z][a-z ]+ \\(20\\d\\d\\)\\|stalled\\.bin was not "
                                                    "downloaded: [A-Za-z][a-z ]+\\.")))
        << failed;
    EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "Downloads" / "stalled.bin"));
}

// A file that changed on the server since the list was shown (another size): its download ends
// with a sentence saying so and what to do, the list is fetched anew with the new size, and the
// second try brings the file as it is now.
TEST_F(FilesPageTest, AFileChangedSinceTheListingIsToldOfAndListedAnew) {
    binding->removeBrowser(browser());
    CloseAndWait();
    OpenPage("/app/index.html");
    ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    Offer("/changed.bin", std::string(1000, 'a'));
    ConnectAndOpenFiles("rows() !== ''");
    if (HasFatalFailure()) return;
    ASSERT_EQ(Result("listed"), "changed.bin:1000 bytes");

    const std::string now(2048, 'b');
    Offer("/changed.bin", now);
    ReportWhen("failed", "document.querySelector('.files__transfer--failed .code') && rows().indexOf('2.0 KB') >= 0",
               "document.querySelector('.files__transfer-detail').textContent + '|' + rows()");
    Execute("document.querySelector('#files-rows [data-name=\"changed.bin\"]').dispatchEvent("
            "  new MouseEvent('dblclick', {bubbles: true}));");
    EXPECT_EQ(Result("failed"),
              "Failed: the file changed on the server since the list was shown; the list is shown anew, download it "
              "from there again. (2057)|changed.bin:2.0 KB");

    ReportWhen("done", "document.querySelector('.files__transfer--done')", "1");
    Execute("document.querySelector('#files-rows [data-name=\"changed.bin\"]').dispatchEvent("
            "  new MouseEvent('dblclick', {bubbles: true}));");
    ASSERT_EQ(Result("done"), "1");
    EXPECT_EQ(binding_page::ReadFile(fs::path(folder.path()) / "Downloads" / "changed.bin"), now);
}

// The list read again (Refresh) leaves the rows that stay as they were: the focused row is the
// same element, still focused, and a row that went takes only itself along.
TEST_F(FilesPageTest, RefreshKeepsTheFocusedRowAndChangesOnlyWhatChanged) {
    binding->removeBrowser(browser());
    CloseAndWait();
    OpenPage("/app/index.html");
    ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    Offer("/a.txt", "a");
    Offer("/b.txt", "bb");
    Offer("/c.txt", "ccc");
    ConnectAndOpenFiles("rows().split(',').length === 3");
    if (HasFatalFailure()) return;
    ASSERT_EQ(Result("listed"), "a.txt:1 byte,b.txt:2 bytes,c.txt:3 bytes");

    // b.txt focused; a.txt goes and c.txt grows on the server; Refresh.
    Execute("window.b = document.querySelector('#files-rows [data-name=\"b.txt\"]');"
            "window.c = document.querySelector('#files-rows [data-name=\"c.txt\"]');"
            "b.click(); b.focus();");
    storage.files.erase("/a.txt");
    Offer("/c.txt", "cccc");
    ReportWhen("again", "rows() === 'b.txt:2 bytes,c.txt:4 bytes'",
               "(document.activeElement === b) + '|' + (document.querySelector('#files-rows [data-name=\"c.txt\"]') === c) + '|' +"
               "b.getAttribute('aria-selected')");
    Execute("document.getElementById('files-refresh').click();");
    EXPECT_EQ(Result("again"), "true|true|true") << "the focused row, or a row that stayed, was drawn anew";
}

}  // namespace
