// The identity family on the fake voice library (a raise answers exactly the level asked for):
// improvement steps, answers and events, the stop, a second improvement, the ini import and the
// export into a file chosen in the save dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "binding_test_support.h"
#include "cef/cef_client.h"
#include "fake_voice_identity.h"
#include "cv/mycv/sync_glue.h"
#include "page_binding/identity_family.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace binding_test {
namespace {

// A host whose file dialog the test dismisses.
class DialogHost : public CefBrowserHost {
public:
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void CloseBrowser(bool) override {}
    bool TryCloseBrowser() override { return true; }
    CefWindowHandle GetWindowHandle() override { return {}; }
    CefRefPtr<CefClient> GetClient() override { return nullptr; }
    void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString&,
                       const std::vector<CefString>& filters, int, CefRefPtr<CefRunFileDialogCallback> callback) override {
        this->mode = mode;
        this->title = title.ToString();
        this->filters.clear();
        for (const auto& f : filters) this->filters.push_back(f.ToString());
        this->callback = callback;
    }
    FileDialogMode mode{};
    std::string title;
    std::vector<std::string> filters;
    CefRefPtr<CefRunFileDialogCallback> callback;
    IMPLEMENT_REFCOUNTING(DialogHost);
};

class Identities : public BindingFixture {
protected:
    Identities() {
        cv_testing::hold_identity_improvement(false);
        fakes.voice.set_initialised(true);
    }
    ~Identities() override { cv_testing::hold_identity_improvement(false); }

    ui::CVBindingBrowserIdentity& family() { return static_cast<ui::CVBindingBrowserIdentity&>(*binding); }
    ui::IdentitySync& store() { return binding->identitySync(); }
    std::string add(const std::string& identity) {
        ui::IdentityRecord record;
        record.identity = identity;
        return store().add(record);
    }
    template <class... R>
    ui::Callback<R...> handle(int id) {
        return ui::Callback<R...>(frame, PID_RENDERER, id);
    }
    // The reply to call `id`, waiting for it (bounded: a hang fails the test).
    CefRefPtr<CefListValue> reply(int id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& sent : frame->sent())
                if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) return sent.arguments;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no reply to " << id;
        return CefListValue::Create();
    }
    int reply_position(int id) const {
        const auto sent = frame->sent();
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (sent[i].name == "cvclient_callback" && sent[i].arguments->GetInt(0) == id) return static_cast<int>(i);
        return -1;
    }
    std::vector<int> progress(const std::string& uuid) const {
        std::vector<int> levels;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" &&
                sent.arguments->GetString(0).ToString() == "identityQualityImproveProgressEvent") {
                EXPECT_EQ(sent.arguments->GetSize(), 3u);
                EXPECT_EQ(sent.arguments->GetString(1).ToString(), uuid);
                levels.push_back(sent.arguments->GetInt(2));
            }
        return levels;
    }
    std::size_t events(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& sent : frame->sent())
            n += sent.name == "cvclient_event" && sent.arguments->GetString(0).ToString() == name;
        return n;
    }
};

TEST_F(Identities, ImprovementStepsOneLevelAtATimeUpToTheTarget) {
    const struct {
        std::string identity;
        int target;
        unsigned int raise_code;  // scripted answer of every raise
        int code;
        std::vector<int> levels;
        std::string stored;
    } cases[] = {
        {"k@8", 10, 0, 0, {9, 10}, "k@10"},
        {"k@8", 9, 0, 0, {9}, "k@9"},      // one above the current level is reached, not passed
        {"k@8", 8, 0, 3, {}, "k@8"},       // already there
        {"k@8", 2, 0, 3, {}, "k@8"},
        {"k@8", 12, 1538, 0, {}, "k@8"},   // a level the library refuses: nothing reached, stored as was
        {"", 9, 0, 519, {}, ""},           // no stored identity: the library's code
    };
    int id = 100;
    for (const auto& c : cases) {
        fakes.voice.set_result("improveIdentitySecurityLevel", c.raise_code);
        // A key of its own per case: the store refuses a second identity with the same key.
        const std::string uuid = c.identity.empty() ? "missing" : add("k" + std::to_string(id) + c.identity.substr(1));
        ASSERT_FALSE(uuid.empty());
        frame->clear();
        const std::string start = store().get_identity(uuid).identity;
        family().improveIdentity(uuid, c.target, handle<ui::uint32>(++id));
        EXPECT_EQ(reply(id)->GetInt(2), c.code) << c.identity << " to " << c.target;
        family().stop_improvement();  // releases the finished worker
        std::vector<int> expected_levels = c.levels;
        EXPECT_EQ(progress(uuid), expected_levels) << c.identity << " to " << c.target;
        if (!c.identity.empty()) {
            const std::string key = start.substr(0, start.find('@'));
            EXPECT_EQ(store().get_identity(uuid).identity, c.stored == "k@8" ? start : key + c.stored.substr(1));
        }
        EXPECT_EQ(events("identitiesChangedEvent"), c.code == 0 ? 1u : 0u) << c.identity << " to " << c.target;
    }
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(Identities, ASecondImprovementIsRefusedAndTheStopStoresWhatWasReached) {
    const std::string uuid = add("held@8");
    cv_testing::hold_identity_improvement(true);
    family().improveIdentity(uuid, 12, handle<ui::uint32>(1));
    ASSERT_TRUE(fakes.voice.wait_count("improveIdentitySecurityLevel", 1));
    family().getIdentityImproving(handle<ui::string>(2));
    EXPECT_EQ(reply(2)->GetString(2).ToString(), uuid);
    family().improveIdentity(add("other@8"), 12, handle<ui::uint32>(3));
    EXPECT_EQ(reply(3)->GetInt(2), 1796);

    family().abortImproveIdentity(handle<ui::uint32>(4));
    EXPECT_EQ(reply(1)->GetInt(2), 0);
    EXPECT_EQ(reply(4)->GetInt(2), 0);
    EXPECT_LT(reply_position(1), reply_position(4));  // the improvement is answered first
    EXPECT_EQ(fakes.voice.count("stopIdentityImprovement"), 1u);
    EXPECT_TRUE(progress(uuid).empty());
    EXPECT_EQ(store().get_identity(uuid).identity, "held@8");
    family().getIdentityImproving(handle<ui::string>(5));
    EXPECT_EQ(reply(5)->GetString(2).ToString(), "");

    // Idle again: a stop answers at once and a new improvement runs.
    cv_testing::hold_identity_improvement(false);
    family().abortImproveIdentity(handle<ui::uint32>(6));
    EXPECT_EQ(reply(6)->GetInt(2), 0);
    family().improveIdentity(uuid, 9, handle<ui::uint32>(7));
    EXPECT_EQ(reply(7)->GetInt(2), 0);
    family().stop_improvement();
    EXPECT_EQ(store().get_identity(uuid).identity, "held@9");
}

TEST_F(Identities, QualityAndExport) {
    const std::string uuid = add("q@23");
    family().getIdentityQuality(uuid, handle<ui::uint32, int>(1));
    EXPECT_EQ(reply(1)->GetInt(2), 0);
    EXPECT_EQ(reply(1)->GetInt(3), 23);
    family().getIdentityQuality("missing", handle<ui::uint32, int>(2));
    EXPECT_EQ(reply(2)->GetInt(2), 519);
    EXPECT_EQ(reply(2)->GetInt(3), 0);
    family().exportIdentities("x", {"a", "b"}, handle<ui::PropertyMap>(3));
    EXPECT_EQ(reply(3)->GetDictionary(2)->GetSize(), 0u);
    EXPECT_TRUE(log.contains("exporting identity for identity item uuid: a"));
    EXPECT_TRUE(log.contains("exporting identity for identity item uuid: b"));
}

TEST_F(Identities, ImportIniFilesTable) {
    cv_testing::FakeVoiceLib& lib = fakes.voice;
    const auto api = cv_testing::FakeVoiceLib::api();
    cvtest::TempDir folder;
    std::string large = "[Identity]\nidentity=big\n";
    large.resize(ui::kIdentityImportMaxBytes + 1, '#');
    const struct {
        std::string text;
        // identity|name|nickname|phonetic|location of each identity added, in order
        std::vector<std::string> added;
    } cases[] = {
        {"[Identity1]\nid=Work\nidentity=\"a\"\nnickname=Me\nphonetic_nickname=mee\n\n[Identity2]\nidentity=b\n",
         {"a|Work|Me|mee|0", "b||||1"}},
        {"[Identity1]\nidentity=a\nid=One\n[Identity2]\nidentity=b\n", {"b||||1"}},  // never ended: dropped
        {"[Identity]\r\nidx=Work\r\nidentity= \"a\" \t\r\nnickname=\"\r\n\r\n", {"a|Work|\"||0"}},
        {"[Identity]\nno equals sign\n identity=x\nidentity=a\nother=1\n", {"a||||1"}},
        {"[Identity]\nidentity=a\n\n[Identity]\nidentity=a\nid=again\n\n", {"a||||0"}},
        {"[Identity]\nidentity=bad1\nid=Broken\n\n[Identity]\nidentity=c\n", {"c||||1"}},
        {large, {}},
        {"", {}},
    };
    ui::MyCorvelant::Sync& glue = *binding->myCorvelantContainer()->sync_glue();
    for (const auto& c : cases) {
        // Each case starts from an empty store.
        for (const auto& identity : glue.get_identities()) ASSERT_TRUE(glue.delete_item(identity.uuid));
        ui::IdentitySync& store = binding->identitySync();
        const auto path = folder.file("ids.ini");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        const auto uuids = ui::import_identity_files({path}, store, api, 1);
        std::vector<std::string> added;
        for (const auto& r : store.get_identities())
            added.push_back(r.identity + "|" + r.name + "|" + r.nickname + "|" + r.phonetic_nickname + "|" +
                            std::to_string(r.location));
        // The store lists local identities and synchronised ones apart: compared without order.
        std::vector<std::string> expected = c.added;
        std::sort(added.begin(), added.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(added, expected) << c.text.substr(0, 80);
        std::vector<std::string> stored_uuids;
        for (const auto& r : store.get_identities()) stored_uuids.push_back(r.uuid);
        std::vector<std::string> answered = uuids;
        std::sort(stored_uuids.begin(), stored_uuids.end());
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, stored_uuids);
    }
    EXPECT_EQ(lib.outstanding(), 0u);
}

// A file at the size limit holds tens of thousands of identities: each is told from those before
// it at once, not by a scan of them all (the deadline only bounds a hang).
TEST(IdentityIni, AFileAtTheLimitOfDistinctIdentitiesIsReadInLinearTime) {
    std::string text;
    int written = 0;
    while (true) {
        const std::string one = "identity=" + std::to_string(written) + "V\n\n";
        if (text.size() + one.size() > ui::kIdentityImportMaxBytes) break;
        text += one;
        ++written;
    }
    text += "[Identity]\nidentity=0V\n\n";  // a repeat is still refused
    const auto started = std::chrono::steady_clock::now();
    const auto records = ui::parse_identity_ini(text, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(written));
    EXPECT_GT(written, 60000);
    EXPECT_EQ(records.front().identity, "0V");
    EXPECT_EQ(records.back().identity, std::to_string(written - 1) + "V");
}

// The import runs on the account worker: the dismissal (on the UI thread) returns at once, and
// the answer comes when the worker has read and stored the file.
TEST_F(Identities, ImportRunsOffTheThreadThatDismissedTheDialog) {
    CefRefPtr<DialogHost> host(new DialogHost);
    browser->set_host(host);
    cvtest::TempDir folder;
    const auto path = folder.file("ids.ini");
    std::ofstream(path) << "[Identity]\nidentity=new\nid=N\n";
    // Holds the worker; let go at the latest when the test ends, so a failure never hangs it.
    struct Hold {
        std::promise<void> promise;
        std::shared_future<void> released = promise.get_future().share();
        bool let_go = false;
        void release() {
            if (!std::exchange(let_go, true)) promise.set_value();
        }
        ~Hold() { release(); }
    } hold;
    std::promise<void> holding;
    binding->postToAccountWorker([&holding, released = hold.released] {
        holding.set_value();
        released.wait();
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    family().importIdentities(handle<ui::uint32, ui::vector<ui::string>>(1));
    ASSERT_TRUE(host->callback);
    host->callback->OnFileDialogDismissed(0, {CefString(path)});
    EXPECT_EQ(reply_position(1), -1);  // not answered while the worker is busy
    hold.release();
    const auto answer = reply(1);
    ASSERT_EQ(answer->GetList(3)->GetSize(), 1u);
    EXPECT_EQ(store().get_identity(answer->GetList(3)->GetString(0).ToString()).identity, "new");
    host->callback = nullptr;
}

TEST_F(Identities, ImportThroughTheDialogRefusesKnownAndUnreadableIdentities) {
    CefRefPtr<DialogHost> host(new DialogHost);
    browser->set_host(host);
    add("known");
    cvtest::TempDir folder;
    const auto path = folder.file("ids.ini");
    std::ofstream(path) << "[Identity]\nidentity=known\nid=K\n\n[Identity]\nidentity=bad\n\n[Identity]\nidentity=new\nid=N\n";
    family().importIdentities(handle<ui::uint32, ui::vector<ui::string>>(1));
    ASSERT_TRUE(host->callback);
    EXPECT_EQ(host->mode, FILE_DIALOG_OPEN);
    EXPECT_EQ(host->title, "Import identities");
    EXPECT_EQ(host->filters, (std::vector<std::string>{".ini"}));
    host->callback->OnFileDialogDismissed(0, {CefString(path)});
    const auto answer = reply(1);
    EXPECT_EQ(answer->GetInt(2), 0);
    ASSERT_EQ(answer->GetList(3)->GetSize(), 1u);
    EXPECT_EQ(store().get_identity(answer->GetList(3)->GetString(0).ToString()).identity, "new");
    EXPECT_TRUE(log.contains("path: " + path));
    EXPECT_TRUE(log.contains("identity not valid"));
    const auto calls = fakes.voice.calls();
    const auto logged = [&](const std::string& line) {
        for (const auto& call : calls)
            if (call == "logMessage(" + line + ",5,Identity Import,0)") return true;
        return false;
    };
    EXPECT_TRUE(logged("Successfully added identity with name: N, nickname: , phonetic nickname: "));
    EXPECT_TRUE(logged("Failed to add identity with name: K, nickname: , phonetic nickname: "));

    family().importIdentities(handle<ui::uint32, ui::vector<ui::string>>(2));
    host->callback->OnFileDialogDismissed(0, {});  // cancelled
    EXPECT_EQ(reply(2)->GetInt(2), 0);
    EXPECT_EQ(reply(2)->GetList(3)->GetSize(), 0u);
    // The dialog's callback holds the binding object: without this the two would keep each other
    // (and the input service's thread) alive past the end of the process.
    host->callback = nullptr;
}

// What is written is what the import reads back, whatever the names hold.
TEST(IdentityIni, TheExportedTextReadsBackAsTheSameIdentities) {
    const std::vector<ui::IdentityRecord> records = {
        {"", "key-a@8", "Work", "Worker", "wurker", false, 0},
        {"", "key-b", "name = with \"quotes\"", "", "", false, 0},
        {"", "key-c", " spaced ", "two\nlines", "\"", false, 0},
        {"", "key-d", "", "id=nick", "", false, 0},
    };
    const auto back = ui::parse_identity_ini(ui::identity_ini_text(records), 0);
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(back[i].identity, records[i].identity) << i;
        EXPECT_EQ(back[i].name, records[i].name) << i;
        EXPECT_EQ(back[i].nickname, i == 2 ? "two lines" : records[i].nickname) << i;
        EXPECT_EQ(back[i].phonetic_nickname, records[i].phonetic_nickname) << i;
    }
}

TEST_F(Identities, ExportWritesTheChosenIdentitiesWhereTheSaveDialogSays) {
    CefRefPtr<DialogHost> host(new DialogHost);
    browser->set_host(host);
    ui::IdentityRecord work;
    work.identity = "work-key";
    work.name = "Work";
    work.nickname = "Worker";
    const std::string uuid = store().add(work);
    ASSERT_FALSE(uuid.empty());
    cvtest::TempDir folder;
    const std::string path = folder.file("out.ini");
    // A file of the user's under the name a careless writer would use for its temporary, and
    // what an export that crashed left of this name.
    std::ofstream(path + ".part") << "the user's own file";
    const std::string left = path + ".part" + std::to_string(sync_watch::ended_process()) + "_1";
    std::ofstream(left) << "half an export";

    family().exportIdentities("../Work", {uuid, "missing"}, handle<ui::PropertyMap>(1));
    ASSERT_TRUE(host->callback);
    EXPECT_EQ(host->mode, FILE_DIALOG_SAVE);
    EXPECT_EQ(host->filters, (std::vector<std::string>{".ini"}));
    host->callback->OnFileDialogDismissed(0, {CefString(path)});
    const auto written = reply(1)->GetDictionary(2);
    EXPECT_EQ(written->GetString("path").ToString(), path);
    EXPECT_EQ(written->GetInt("count"), 1);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto back = ui::parse_identity_ini(text, 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].identity, "work-key");
    EXPECT_EQ(back[0].name, "Work");
    EXPECT_EQ(back[0].nickname, "Worker");
    // The file holds a private key: only its owner reads it.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream users(path + ".part");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(users)), std::istreambuf_iterator<char>()),
              "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              2);  // nothing of the export's own is left beside it

    const struct {
        std::vector<std::string> uuids;
        std::vector<CefString> chosen;
        std::string answer;  // the answer's keys
    } cases[] = {
        {{uuid}, {}, ""},                                                // cancelled
        {{"missing"}, {CefString(path)}, ""},                            // nothing to write
        {{uuid}, {CefString(folder.file("no/such/folder/x.ini"))}, "error"},  // cannot be written
    };
    int id = 10;
    for (const auto& c : cases) {
        family().exportIdentities("", c.uuids, handle<ui::PropertyMap>(++id));
        ASSERT_TRUE(host->callback);
        host->callback->OnFileDialogDismissed(0, c.chosen);
        const auto answer = reply(id)->GetDictionary(2);
        CefDictionaryValue::KeyList keys;
        answer->GetKeys(keys);
        std::string names;
        for (const auto& key : keys) names += key.ToString();
        EXPECT_EQ(names, c.answer) << id;
        if (c.answer == "error") EXPECT_EQ(answer->GetInt("error"), 2052);
    }
    // The cancelled and failed exports left the first file as it was.
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
    host->callback = nullptr;
}

}  // namespace
}  // namespace binding_test
