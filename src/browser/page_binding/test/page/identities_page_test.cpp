// The program's page with Settings > Identities, on the real binding object, the real voice
// library and the loopback voice peer, driven as a person does: the default identity made at the
// first start is listed; an identity is created with a nickname, renamed, exported into a file
// chosen in the save dialog, deleted after the question, imported again from that file, made the
// default and chosen in the connect dialog, and the peer sees its unique id; an identity improved
// by two levels shows both steps and is the one a connection shows, and a longer improvement
// stops when asked. What the page shows is read from its document, the file dialogs are answered
// through the toolkit.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client_ui_page_host.h"
#include "voice_server_script/peer_server.h"
#include "shown_file_dialog.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace fs = std::filesystem;
namespace ui = com::corvelant::client::ui;

// Page script: the identity rows as "name|nickname|level|default" joined by ";".
const char kRows[] = R"((function () {
  return Array.prototype.map.call(document.querySelectorAll('#identity-list tr'), function (tr) {
    return Array.prototype.map.call(tr.cells, function (td) { return td.textContent; }).join('|');
  }).join(';');
})())";

class IdentitiesPageTest : public binding_page::ClientUiPageHost {
protected:
    static std::string Rows() { return kRows; }
    // The row of the identity named `name`, or ''.
    static std::string RowOf(const std::string& name) {
        return "((" + Rows() + ").split(';').filter(function (r) { return r.indexOf('" + name + "|') === 0; })[0] || '')";
    }
    static std::string RowCount() { return "document.querySelectorAll('#identity-list tr').length"; }
    static std::string Status() { return Text("identity-status"); }

    // Settings > Identities, opened from the toolbar.
    void OpenIdentities() {
        Execute("document.getElementById('toolbar-settings').click();"
                "document.querySelector('[data-section=settings-identities]').click();");
    }
    // Clicks the row whose name is `name`, then the button `id`.
    void OnRow(const std::string& name, const std::string& id) {
        Execute("Array.prototype.filter.call(document.querySelectorAll('#identity-list tr'), function (tr) {"
                "  return tr.cells[0].textContent === '" + name + "'; })[0].click();"
                "document.getElementById('" + id + "').click();");
    }
    // Types `text` into the open question's field (when it has one) and takes its first button.
    void Answer(const std::string& text) {
        ASSERT_EQ(When("asked-" + text, "!document.getElementById('ask-dialog').hidden", "1"), "1");
        results.take("asked-" + text);
        Execute("document.getElementById('ask-input').value = '" + text + "';"
                "document.querySelector('#ask-buttons [data-default]').click();");
    }
    // Answers the open file dialog with `file`: chosen to open, or named to save.
    void ChooseFile(const fs::path& file, bool save) {
        GtkFileChooser* dialog = nullptr;
        ASSERT_TRUE(RunUntil([&] {
            return (dialog = binding_page::ShownFileDialog()) != nullptr;
        }));
        gtk_file_chooser_set_current_folder(dialog, file.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(dialog, file.filename().c_str());
        ASSERT_TRUE(RunUntil([&] {
            if (!save) gtk_file_chooser_select_filename(dialog, file.c_str());
            gchar* name = gtk_file_chooser_get_filename(dialog);
            const bool chosen = name && file == name;
            g_free(name);
            return chosen;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    // Connects through the connect dialog with the identity `uuid` chosen ('' the default).
    void ConnectWith(const std::string& uuid) {
        Execute("CVUI.closeDialog('settings-dialog');"
                "document.getElementById('toolbar-connect').click();"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Page';");
        if (!uuid.empty())
            ASSERT_EQ(When("offered-" + uuid, "document.querySelector('#connect-identity option[value=\"" + uuid + "\"]')",
                           "1"),
                      "1");
        Execute("document.getElementById('connect-identity').value = '" + uuid + "';"
                "document.getElementById('connect-button').click();");
    }
    ui::IdentityRecord Stored(const std::string& name) {
        for (const auto& record : binding->identitySync().get_identities())
            if (record.name == name) return record;
        return {};
    }

    voice_script::PeerServer server;
};

TEST_F(IdentitiesPageTest, CreateRenameExportDeleteImportThenConnectWithTheIdentity) {
    // Connected with the default identity the first start made, the list shows it.
    ConnectWith("");
    ASSERT_TRUE(RunUntil([&] { return !server.script().lastClientUniqueId().empty(); }));
    OpenIdentities();
    const std::string first = When("default", RowCount() + " > 0", Rows());
    EXPECT_EQ(first.substr(0, first.find('|')), "Default") << first;
    EXPECT_EQ(first.substr(first.rfind('|') + 1), "Default") << first;
    EXPECT_EQ(server.script().lastClientUniqueId(), UniqueId(Stored("Default").identity));

    // New, with the nickname asked for; then renamed.
    Execute("document.getElementById('identity-new').click();");
    Answer("Tester");
    ASSERT_EQ(When("created", RowCount() + " === 2", Status()), "Identity \u201cTester\u201d created.");
    OnRow("Tester", "identity-rename");
    Answer("Work");
    const std::string renamed = When("renamed", RowOf("Work") + " !== ''", RowOf("Work"));
    EXPECT_EQ(renamed.substr(0, 12), "Work|Tester|") << renamed;
    EXPECT_EQ(renamed.back(), '|') << "the new identity is no default: " << renamed;
    const ui::IdentityRecord work = Stored("Work");
    ASSERT_FALSE(work.identity.empty());
    EXPECT_EQ(work.nickname, "Tester");

    // Exported into a file named in the save dialog.
    const fs::path file = fs::path(folder.path()) / "export" / "work.ini";
    fs::create_directories(file.parent_path());
    OnRow("Work", "identity-export");
    ChooseFile(file, /*save=*/true);
    EXPECT_EQ(When("exported", Status() + ".indexOf('Exported') === 0", Status()),
              "Exported \u201cWork\u201d to " + file.string() + ".");
    ASSERT_TRUE(fs::exists(file));

    // Deleted once the question is answered; the default stays.
    OnRow("Work", "identity-delete");
    EXPECT_EQ(When("question", "!document.getElementById('ask-dialog').hidden", Text("ask-text")),
              "Delete the identity \u201cWork\u201d? Without an exported copy it cannot be had back.");
    Answer("");
    EXPECT_EQ(When("deleted", RowCount() + " === 1", Rows()).substr(0, 8), "Default|");
    EXPECT_TRUE(Stored("Work").uuid.empty());
    OnRow("Default", "identity-delete");
    EXPECT_EQ(When("kept", Status() + ".indexOf('default') >= 0", Status()),
              "The default identity stays: make another identity the default first.");

    // Imported again from the file: the same key, name and nickname.
    Execute("document.getElementById('identity-import').click();");
    ChooseFile(file, /*save=*/false);
    EXPECT_EQ(When("imported", Status() + ".indexOf('imported') >= 0", Status()), "1 identity imported.");
    ASSERT_EQ(When("listed", RowOf("Work") + ".indexOf('Work|Tester|') === 0", RowCount()), "2");
    const ui::IdentityRecord back = Stored("Work");
    EXPECT_EQ(back.identity, work.identity);

    // Made the default, then chosen in the connect dialog: the peer sees its unique id.
    OnRow("Work", "identity-default");
    EXPECT_EQ(When("made-default", RowOf("Work") + ".slice(-8) === '|Default'", RowOf("Default")).back(), '|');
    EXPECT_TRUE(RunUntil([&] { return Stored("Work").is_default && !Stored("Default").is_default; }));
    ConnectWith(Stored("Work").uuid);
    const std::string expected = UniqueId(work.identity);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(RunUntil([&] { return server.script().lastClientUniqueId() == expected; }))
        << server.script().lastClientUniqueId();
}

class ImprovementPageTest : public IdentitiesPageTest {
protected:
    // Page script: the page's zero-delay timeouts (its pump of the client's reports among them)
    // are held from now on, as a page too busy to run them would; replies still run as they come.
    static std::string HoldPumps() {
        return "window.heldTimeouts = [];"
               "window.realSetTimeout = window.setTimeout;"
               "window.setTimeout = function (run, delay) {"
               "  if (delay) return window.realSetTimeout.apply(window, arguments);"
               "  window.heldTimeouts.push(run); return 0;"
               "};";
    }
    // Page script: the held timeouts run, and timeouts run as they come again.
    static std::string ReleasePumps() {
        return "window.setTimeout = window.realSetTimeout;"
               "window.heldTimeouts.splice(0).forEach(function (run) { run(); });";
    }
    void Prepare() override {
        IdentitiesPageTest::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
        ASSERT_EQ(binding->identitySync().get_identities().size(), 1u);
    }
};

// With the default identity there before the page starts, as after an earlier start.
// The export's save dialog starts in the user's documents folder with the identity's file name,
// not in the program's working folder.
TEST_F(ImprovementPageTest, TheExportDialogStartsInTheDocumentsFolder) {
    const fs::path home = fs::path(folder.path()) / "home";
    const fs::path documents = home / "Papers";
    fs::create_directories(documents);
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string kept_config = old_config ? old_config : "";
    OpenIdentities();
    ASSERT_EQ(When("listed", RowCount() + " > 0", "1"), "1");
    // Only while the dialog opens: the program reads its own folders at its start.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    OnRow("Default", "identity-export");
    GtkFileChooser* dialog = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (dialog = binding_page::ShownFileDialog()) != nullptr; }));
    // The chooser takes its folder once it has read it: polled, bounded only.
    std::string started;
    (void)RunUntil([&] {
        gchar* where = gtk_file_chooser_get_current_folder(dialog);
        started = where ? where : "";
        g_free(where);
        return started == documents.string();
    }, 10);
    gchar* name = gtk_file_chooser_get_current_name(dialog);
    const std::string named = name ? name : "";
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    setenv("HOME", old_home.c_str(), 1);
    if (old_config) setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
    EXPECT_EQ(started, documents.string());
    EXPECT_EQ(named.substr(named.size() > 4 ? named.size() - 4 : 0), ".ini") << named;
}

TEST_F(ImprovementPageTest, AnImprovementShowsItsStepsIsUsedAtConnectAndStopsWhenAsked) {
    OpenIdentities();
    const std::string shown = When("level", RowCount() + " === 1", Rows());
    const int level = std::stoi(shown.substr(shown.find('|', shown.find('|') + 1) + 1));
    const ui::IdentityRecord before = binding->identitySync().get_identities().at(0);

    // The page is busy until the improvement has answered: the steps' reports wait for its next
    // pump while the answers go ahead of them, the hardest order for the bar.
    Execute("window.steps = [];"
            "CVClient.on('identityQualityImproveProgressEvent', function (uuid, level) { window.steps.push(level); });"
            "document.getElementById('identity-target').value = '" + std::to_string(level + 2) + "';" +
            HoldPumps());
    OnRow("Default", "identity-improve");
    // A step may reach a level above the one it asked for: the words and the list name the key's.
    const std::string improved = When("improved", Status() + ".indexOf('Improved') === 0", Status());
    ASSERT_EQ(improved.rfind("Improved to level ", 0), 0u) << improved;
    const int reached = std::stoi(improved.substr(std::string("Improved to level ").size()));
    EXPECT_GE(reached, level + 2);
    EXPECT_EQ(When("bar", "true", "document.getElementById('identity-progress').value"), "1");
    Execute(ReleasePumps());
    EXPECT_EQ(When("steps", "window.steps.length >= 2",
                   "window.steps.join(',') + ' ' + document.getElementById('identity-progress').value"),
              std::to_string(level + 1) + "," + std::to_string(level + 2) + " 1");
    const std::string listed = When("shown", Rows() + ".indexOf('|" + std::to_string(reached) + "|') > 0 || "
                                    "(window.shownPolls = (window.shownPolls || 0) + 1) > 250", Rows());
    EXPECT_EQ(listed, "Default|Page|" + std::to_string(reached) + "|Default");

    // The connection shows the improved identity: its key offset is the stored text's.
    const ui::IdentityRecord after = binding->identitySync().get_identities().at(0);
    ASSERT_NE(after.identity, before.identity);
    const std::string offset = after.identity.substr(0, after.identity.find('V'));
    EXPECT_NE(offset, before.identity.substr(0, before.identity.find('V')));
    Execute("CVClient.connect('127.0.0.1', {port: " + std::to_string(server.port()) + ", nickname: 'Page'}).then("
            "  function (id) { CVClient.call_method('result', 'connected', String(id)); },"
            "  function (e) { CVClient.call_method('result', 'connected', 'failed ' + e.code); });");
    // The settings' sound section holds a handler of its own while it is shown, so the id is
    // whichever comes next.
    const std::string connected = Result("connected");
    ASSERT_EQ(connected.find_first_not_of("0123456789"), std::string::npos) << connected;
    const std::string init = server.script().lastClientInit();
    const auto param = init.find("client_key_offset=");
    ASSERT_NE(param, std::string::npos) << init;
    const auto digits = param + std::string("client_key_offset=").size();
    EXPECT_EQ(init.substr(digits, init.find_first_not_of("0123456789", digits) - digits), offset) << init;

    // A level far out of reach runs until Stop.
    Execute("document.getElementById('identity-target').value = '60';");
    OnRow("Default", "identity-improve");
    ASSERT_EQ(When("running", "!document.getElementById('identity-stop').disabled", "1"), "1");
    Execute("document.getElementById('identity-stop').click();");
    const std::string stopped = When("stopped", Status() + ".indexOf('Stopped') === 0",
                                     Status() + " + ' ' + document.getElementById('identity-stop').disabled");
    EXPECT_EQ(stopped.rfind("Stopped at level ", 0), 0u) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - 5), " true") << stopped;
}

}  // namespace
