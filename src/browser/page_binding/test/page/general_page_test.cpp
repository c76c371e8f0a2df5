// A real page with the general and interface functions: an icon table whose URLs load as <img>
// (a small one, and our page's own), a server icon downloaded over the loopback voice peer's file
// endpoint and shown through "cvic", the file dialog whose chosen paths, and only those, "cvif"
// serves, the taskbar badge; and our page's Settings > General: the update's states in words up to the restart that installs
// it, and the notices of what the start found, each closed for the rest of the run.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "binding_page_host.h"
#include "client_ui_page_host.h"
#include "file_endpoint.h"
#include "page_binding/update_backend.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "voice_server_script/peer_server.h"
#include "shown_file_dialog.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace fs = std::filesystem;
using binding_page::ui::CVClientUISchemeHandlerFactory;

// A 2x3 GIF.
const std::string kGif("GIF89a\x02\x00\x03\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x02\x00\x03\x00"
                       "\x00\x02\x03\x84\x8f\x05\x00;",
                       35);
const char kSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>)";

const char kIndex[] = R"(<!DOCTYPE html><title>general</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function image(key, url) {
  var im = new Image();
  im.onload = function () { res(key, im.naturalWidth + 'x' + im.naturalHeight); };
  im.onerror = function () { res(key, 'error'); };
  im.src = url;
}
function icons(key, theme) {
  CVClient.getIcons(theme).then(function (r) {
    var names = Object.keys(r[1]).sort();
    res(key, r[0] + '|' + names.map(function (n) { return n + '=' + r[1][n].iconUrl; }).join(','));
    names.forEach(function (n) { image(key + ':' + n, r[1][n].iconUrl); });
  });
}
function connect(key, port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Page'}).then(function (id) { res(key, id); },
                                                                   function (e) { res(key, 'failed ' + e.code); });
}
function icon(key, id) {
  CVClient.requestIcon(1, id).then(function (r) {
    res(key, r[0] + '|' + r[1]);
    if (r[1]) image(key + ':img', r[1]);
  });
}
function dialog(key, mode) {
  CVClient.showFileDialog(mode, 'Attach', '', []).then(function (r) { res(key, r[0] + '|' + r[1].join(',')); });
}
</script><script>res('loaded', 1);</script>)";

class GeneralPageTest : public binding_page::BindingPageHost {
protected:
    void Prepare() override {
        Serve("/index.html", kIndex);
        const fs::path page = program() / "html" / "client_ui";
        fs::create_directories(page / "images" / "icons");
        std::ofstream(page / "images/icons/settings.json")
            << R"({"iconDefinitions": {"mic": {"iconPath": "mic.svg"}, "away": {"iconPath": "away.gif"}}})";
        std::ofstream(page / "images/icons/mic.svg") << kSvg;
        std::ofstream(page / "images/icons/away.gif", std::ios::binary) << kGif;
        CefRefPtr<binding_page::ui::CVBindingBrowser> owner = binding;
        auto chosen = [owner] { return owner->chosenPaths(); };
        ASSERT_TRUE(CefRegisterSchemeHandlerFactory("cvui", "default", new CVClientUISchemeHandlerFactory(page)));
        for (const char* scheme : {"cvic", "cvif"})
            ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
                scheme, "", new CVClientUISchemeHandlerFactory(page, chosen, fs::path(folder.path()) / "cache")));
    }
    void TearDown() override {
        binding_page::ui::set_general_host({});
        for (const char* scheme : {"cvui", "cvic", "cvif"}) CefRegisterSchemeHandlerFactory(scheme, "", nullptr);
        BindingPageHost::TearDown();
    }
    fs::path program() const { return folder.file("program"); }

    // The dialog the page opened, once it shows.
    static GtkFileChooser* OpenDialog() {
        GtkFileChooser* found = nullptr;
        RunUntil([&] {
            return (found = binding_page::ShownFileDialog()) != nullptr;
        });
        return found;
    }
};

TEST_F(GeneralPageTest, TheIconTableAnswersUrlsThatLoad) {
    Execute("icons('icons', '');");
    EXPECT_EQ(Result("icons"),
              "0|away=cvui://default/images/icons/away.gif,mic=cvui://default/images/icons/mic.svg");
    EXPECT_EQ(Result("icons:away"), "2x3");
    EXPECT_EQ(Result("icons:mic"), "7x5");
    Execute("icons('missing', 'none');");
    EXPECT_EQ(Result("missing"), "2051|");
}

// Our page's own icon set, as the program ships it, through the real "cvui" handler: every icon
// of its table loads.
TEST_F(GeneralPageTest, OurPagesIconTableLoadsEveryIcon) {
    const fs::path icons = program() / "html" / "client_ui" / "images" / "icons";
    fs::copy(fs::path(CV_CLIENT_UI_DIR) / "images" / "icons", icons,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto table = nlohmann::json::parse(binding_page::ReadFile((icons / "settings.json").string()));
    std::vector<std::string> names;
    for (const auto& [name, icon] : table.at("iconDefinitions").items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 5u);

    Execute("icons('own', '');");
    std::string expected = "0|";
    for (const auto& name : names)
        expected += (expected.size() > 2 ? "," : "") + name + "=cvui://default/images/icons/" +
                    table["iconDefinitions"][name]["iconPath"].get<std::string>();
    EXPECT_EQ(Result("own"), expected);
    for (const auto& name : names) EXPECT_EQ(Result("own:" + name), "16x16") << name;
}

TEST_F(GeneralPageTest, AServerIconIsDownloadedOnceAndLoadsThroughTheCache) {
    voice_script::PeerServer server;
    cvtest::FileEndpoint endpoint;
    voice_script::FileStorage storage;
    storage.port = endpoint.port();
    storage.files["/icon_5000"] = voice_script::ScriptFile{kGif.size(), "icon"};
    endpoint.offer("icon", cvtest::FileJob::sending(kGif));
    server.script().setFileStorage(storage);
    Execute("connect('connected', " + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1");

    Execute("icon('icon', '5000');");
    const std::string answer = Result("icon");
    ASSERT_EQ(answer.rfind("0|cvic://", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - std::string("/icons/icon_5000").size()), "/icons/icon_5000");
    EXPECT_EQ(Result("icon:img"), "2x3");
    EXPECT_EQ(endpoint.connections(), 1);

    // Cached now: the same URL at once, without a transfer.
    Execute("icon('again', 'icon_5000');");
    EXPECT_EQ(Result("again"), answer);
    EXPECT_EQ(endpoint.connections(), 1);
    // A group icon needs no server.
    Execute("icon('group', '17');");
    EXPECT_EQ(Result("group"), "0|cvui://default/images/icons/group_17.svg");
}

TEST_F(GeneralPageTest, TheDialogAnswersTheChosenPathsWhichCvifServesAndNoOthers) {
    const fs::path chosen = fs::path(folder.path()) / "picked" / "shot.gif";
    const fs::path other = fs::path(folder.path()) / "picked" / "other.gif";
    fs::create_directories(chosen.parent_path());
    std::ofstream(chosen, std::ios::binary) << kGif;
    std::ofstream(other, std::ios::binary) << kGif;

    // Cancelled: no paths, nothing served.
    Execute("dialog('cancelled', 0);");
    GtkFileChooser* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(Result("cancelled"), "0|");

    Execute("dialog('picked', 0);");
    dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    gtk_file_chooser_set_current_folder(dialog, chosen.parent_path().c_str());
    ASSERT_TRUE(RunUntil([&] {
        gtk_file_chooser_select_filename(dialog, chosen.c_str());
        gchar* name = gtk_file_chooser_get_filename(dialog);
        const bool selected = name && chosen == name;
        g_free(name);
        return selected;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(Result("picked"), "0|" + chosen.string());
    EXPECT_EQ(binding->chosenPaths(), std::vector<std::string>{chosen.string()});

    Execute("image('served', 'cvif://" + chosen.string() + "');");
    EXPECT_EQ(Result("served"), "2x3");
    Execute("image('refused', 'cvif://" + other.string() + "');");
    EXPECT_EQ(Result("refused"), "error");
    Execute("dialog('bad mode', 7);");
    EXPECT_EQ(Result("bad mode"), "1538|");
}

TEST_F(GeneralPageTest, TheBadgeCountReachesTheWindowOfEachBrowserOnTheInterfaceThread) {
    std::mutex mutex;
    std::vector<std::string> set;
    binding_page::ui::GeneralHost host;
    host.set_window_badge = [&](int browser_id, int count) {
        std::lock_guard<std::mutex> lock(mutex);
        set.push_back(std::to_string(browser_id) + ":" + std::to_string(count) + (CefCurrentlyOn(TID_UI) ? "" : " off"));
    };
    binding_page::ui::set_general_host(host);
    const std::string id = std::to_string(browser()->GetIdentifier());
    Execute("CVClient.setWindowBadgeCount(3); CVClient.setWindowBadgeCount(12); CVClient.setWindowBadgeCount(-1);");
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return set.size() >= 3;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(set, (std::vector<std::string>{id + ":3", id + ":12", id + ":-1"}));
}

// An update backend whose one updater the test steers: its state and whether a patch is staged;
// the checks asked and the patcher's starts are counted.
struct UpdateScript {
    std::atomic<int> state{0};
    std::atomic<bool> staged{false};
    std::atomic<int> checks{0};
    std::atomic<int> patcher_starts{0};
    // How the last check ended, as the updater reports it: failed, and when it looks again.
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> next_check_unix{0};
    // Whether a check got its answer (the release record) yet.
    std::atomic<bool> answered{true};
    std::mutex mutex;
    std::function<void()> on_state_changed;  // guarded by mutex

    // A new state, told as the updater tells it.
    void set(int next, bool stage) {
        state = next;
        staged = stage;
        std::function<void()> told;
        {
            std::lock_guard<std::mutex> lock(mutex);
            told = on_state_changed;
        }
        if (told) told();
    }
};

class ScriptedUpdater : public binding_page::ui::Updater {
public:
    explicit ScriptedUpdater(std::shared_ptr<UpdateScript> script) : script_(std::move(script)) {}
    std::string channel() const override { return "latest"; }
    int state() const override { return script_->state; }
    std::string latest_information() const override { return script_->answered ? R"({"timestamp": 42})" : ""; }
    binding_page::ui::UpdateServerConfig server_config() const override { return {"https", "updates.invalid", "/"}; }
    void check_now() override { ++script_->checks; }
    bool last_check_failed() const override { return script_->failed; }
    std::uint64_t next_check_unix() const override { return script_->next_check_unix; }
    void stop() override {}

private:
    std::shared_ptr<UpdateScript> script_;
};

class ScriptedUpdateBackend : public binding_page::ui::UpdateBackend {
public:
    explicit ScriptedUpdateBackend(std::shared_ptr<UpdateScript> script) : script_(std::move(script)) {}
    std::unique_ptr<binding_page::ui::Updater> create_updater(const std::string&, std::uint64_t,
                                                              const std::filesystem::path&,
                                                              const std::filesystem::path&,
                                                              const ::client::updater::Update_Defaults&,
                                                              std::function<void()> on_state_changed) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->on_state_changed = std::move(on_state_changed);
        return std::make_unique<ScriptedUpdater>(script_);
    }
    bool lock_file_exists(const std::filesystem::path&) override { return false; }
    bool has_staged_patch(const std::filesystem::path&) override { return script_->staged; }
    bool start_patcher(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) override {
        ++script_->patcher_starts;
        return true;
    }

private:
    std::shared_ptr<UpdateScript> script_;
};

class GeneralSectionTest : public binding_page::ClientUiPageHost {
protected:
    void Configure(binding_page::ui::BindingSetup& setup) override {
        setup.backends.updates = std::make_shared<ScriptedUpdateBackend>(script);
        setup.last_run_unclean = true;
        setup.settings_kept_aside = "settings.db.damaged";
    }
    // The default identity, as the first start makes it: the start's own making of it would hold
    // the page calls back on a loaded machine.
    void Prepare() override {
        ClientUiPageHost::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    void Release() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->on_state_changed = nullptr;
    }
    // The notices the window shows, "|" between them.
    static std::string Notices() {
        return "Array.prototype.map.call(document.querySelectorAll('#start-notice p'), function (p) {"
               "  return p.textContent; }).join('|')";
    }

    std::shared_ptr<UpdateScript> script = std::make_shared<UpdateScript>();
};

TEST_F(GeneralSectionTest, TheNoticesShowUntilClosedAndTheUpdateIsToldInWordsUpToTheRestart) {
    const std::string unclean = "The last run ended unexpectedly.";
    const std::string damaged =
        "The settings file was damaged: it was kept as settings.db.damaged and the settings start afresh.";
    EXPECT_EQ(When("notices", "document.querySelectorAll('#start-notice p').length === 2", Notices()),
              unclean + "|" + damaged);
    // Closed, a notice stays away for the rest of the run, also when the window loads again; the
    // other one comes back with the reload's replay.
    Execute("document.querySelector('#start-notice .banner__close').click();");
    EXPECT_EQ(When("one closed", "document.querySelectorAll('#start-notice p').length === 1", Notices()), damaged);
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    EXPECT_EQ(When("after reload", "document.querySelectorAll('#start-notice p').length > 0", Notices()), damaged);

    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-general]').click();");
    EXPECT_EQ(When("idle", Text("update-text-settings") + ".indexOf('Up to date') === 0", Text("update-text-settings")),
              "Up to date (the newest build is 42).");
    EXPECT_EQ(When("status bar", Text("update-text") + " !== ''", Text("update-text")), "Up to date");
    Execute("document.getElementById('update-check').click();");
    EXPECT_TRUE(RunUntil([&] { return script->checks >= 1; }))
        << When("check-state", "true",
                "'disabled ' + document.getElementById('update-check').disabled + ', shown ' +"
                " !document.getElementById('settings-general').hidden + ', text ' + " + Text("update-text-settings"));
    EXPECT_EQ(When("looking", Text("update-text-settings") + ".indexOf('Up to') < 0", Text("update-text-settings")),
              "Looking for updates\u2026");

    script->set(1, false);
    EXPECT_EQ(When("downloading", Text("update-text-settings") + ".indexOf('Downloading') === 0",
                   Text("update-text-settings") + " + '|' + document.getElementById('update-check').disabled"),
              "Downloading an update\u2026|true");
    script->set(3, true);
    EXPECT_EQ(When("ready", "!document.getElementById('update-restart').hidden",
                   Text("update-text-settings") + " + '|' + " + Text("update-text")),
              "An update is ready: restart the program to install it.|Update ready: restart to install it");

    // "Restart to update" hands the update to the patcher and ends the program's window.
    Execute("window.close = function () { CVClient.call_method('result', 'closed', '1'); };"
            "document.getElementById('update-restart').click();");
    EXPECT_EQ(Result("closed"), "1");
    EXPECT_EQ(script->patcher_starts, 1);
}

// A start before the first check answered: neither the status bar nor the section says "Up to
// date" until the update service answers.
class UnansweredUpdatesTest : public GeneralSectionTest {
protected:
    void Configure(binding_page::ui::BindingSetup& setup) override {
        script->answered = false;
        GeneralSectionTest::Configure(setup);
    }
};

TEST_F(UnansweredUpdatesTest, NothingIsUpToDateBeforeTheFirstAnswer) {
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-general]').click();");
    EXPECT_EQ(When("unanswered", Text("update-text-settings") + " !== '\u2013'",
                   Text("update-text-settings") + " + '|' + " + Text("update-text")),
              "The update service has not answered yet.|");
    script->answered = true;
    script->set(0, false);
    EXPECT_EQ(When("answered", Text("update-text") + " !== ''", Text("update-text-settings") + " + '|' + " + Text("update-text")),
              "Up to date (the newest build is 42).|Up to date");
}

// What a person does: "Check now" while the update service cannot be reached. The section says
// the check failed and when the program looks again, the status bar too; never "Up to date". The
// next check that gets an answer says "Up to date" again.
TEST_F(GeneralSectionTest, AFailedUpdateCheckSaysSoAndWhenTheProgramTriesAgain) {
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-general]').click();");
    ASSERT_EQ(When("idle", Text("update-text-settings") + ".indexOf('Up to date') === 0", Text("update-text-settings")),
              "Up to date (the newest build is 42).");
    Execute("document.getElementById('update-check').click();");
    ASSERT_TRUE(RunUntil([&] { return script->checks >= 1; }));
    const auto in_half_an_hour = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 1800);
    script->next_check_unix = in_half_an_hour;
    script->failed = true;
    script->set(0, false);
    // The clock of that time, with its date when it falls on the next day (a run near midnight).
    const std::string at = "(function (d) { return CVUI.clock(d) + (d.toDateString() === new Date().toDateString() ? '' :"
                           " ' on ' + d.toLocaleDateString()); })(new Date(" + std::to_string(in_half_an_hour) + " * 1000))";
    EXPECT_EQ(When("failed", Text("update-text-settings") + ".indexOf('failed') >= 0",
                   Text("update-text-settings") + " === 'The last check for updates failed: the update service could not "
                   "be reached or gave no valid answer. The program tries again at ' + " + at + " + '.' ? 'said' : " +
                   Text("update-text-settings")),
              "said");
    EXPECT_EQ(When("status bar", Text("update-text") + ".indexOf('failed') >= 0", Text("update-text")), "Update check failed");
    // Later than the section's own wait for an answer, it still says the check failed.
    EXPECT_EQ(When("still", "true", Text("update-text-settings") + ".indexOf('Up to date') < 0"), "true");

    script->failed = false;
    script->set(0, false);
    EXPECT_EQ(When("answered", Text("update-text-settings") + ".indexOf('Up to date') === 0", Text("update-text-settings")),
              "Up to date (the newest build is 42).");
}

}  // namespace
