// The page's file functions on the fake library: "requestFileList" with the list slots 48 to 50,
// "downloadFile" into the download folder with slot 47, and "requestAvatar" from the avatar cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "connect_test_support.h"
#include "avatar/avatar_image.h"
#include "voice_lib/bind_helpers.h"

namespace binding_test {
namespace {

// Points HOME (and so the download folder) at a folder of the test while it lives.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    ~ScopedHome() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileTransfers : public ::testing::Test {
protected:
    FileTransfers() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.set_client_id(1, 7);
        v.add_handler(2, 4);  // connected, but without a record
        binding->addBrowser(browser);
        v.fire_status(1, 2, 0);  // the record of connection 1
    }
    ~FileTransfers() override { binding = nullptr; }

    static ui::BindingFolders folders(const cvtest::TempDir& home) {
        ui::BindingFolders f;
        f.data = home.file("data");
        return f;
    }
    const ClientUIFunctions& slots() {
        if (!slots_) slots_ = fakes.voice.ui();
        return *slots_;
    }
    int call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        const int id = ++next_id_;
        binding->onProcessMessageReceived(browser, CefRefPtr<CefFrame>(frame), PID_RENDERER,
                                          page_call("CVClient." + name, [&](CefListValue& l) {
                                              fill(l);
                                              l.SetInt(l.GetSize(), id);
                                          }));
        drain_binding(*binding);
        return id;
    }
    // The messages of `name` sent for callback `id`.
    std::vector<CefRefPtr<CefListValue>> sent(const std::string& name, int id) const {
        std::vector<CefRefPtr<CefListValue>> out;
        for (const auto& m : frame->sent())
            if (m.name == name && m.arguments->GetInt(0) == id) out.push_back(m.arguments);
        return out;
    }
    CefRefPtr<CefListValue> reply(int id) const {
        const auto replies = sent("cvclient_callback", id);
        EXPECT_LE(replies.size(), 1u) << "a second reply";
        return replies.empty() ? nullptr : replies.front();
    }
    int request_file_list(const std::string& channel, const std::string& path, std::uint64_t connection = 1) {
        return call("requestFileList", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(connection));
            l.SetString(1, channel);
            l.SetString(2, "secret");
            l.SetString(3, path);
        });
    }
    int download(const std::string& channel, const std::string& path, std::uint64_t connection = 1) {
        const int id = ++next_id_;
        binding->onProcessMessageReceived(browser, CefRefPtr<CefFrame>(frame), PID_RENDERER,
                                          page_call("CVClient.downloadFile", [&](CefListValue& l) {
                                              l.SetDouble(0, static_cast<double>(connection));
                                              l.SetString(1, channel);
                                              l.SetString(2, path);
                                              l.SetInt(3, id);
                                              l.SetInt(4, id + 1000);
                                          }));
        drain_binding(*binding);
        return id;
    }
    int request_avatar(int client, std::uint64_t connection = 1) {
        return call("requestAvatar", [&](CefListValue& l) {
            l.SetDouble(0, static_cast<double>(connection));
            l.SetInt(1, client);
        });
    }
    std::string last_request_file() const {
        std::string found;
        for (const auto& c : fakes.voice.calls())
            if (c.rfind("requestFile(", 0) == 0) found = c;
        return found;
    }

    cvtest::TempDir home;
    ScopedHome scoped_home{home.path()};
    CapturedAppLog log;
    ScopedSettings settings;
    FakeBackends fakes;
    CefRefPtr<ui::CVBindingBrowser> binding{new ui::CVBindingBrowser(fakes.setup(folders(home)))};
    CefRefPtr<RecordingFrame> frame{new RecordingFrame(kHomePage, /*is_main=*/true)};
    CefRefPtr<RecordingBrowser> browser{new RecordingBrowser(1, frame)};
    std::optional<ClientUIFunctions> slots_;
    int next_id_ = 100;
};

TEST_F(FileTransfers, AFileListWaitsUnderItsCodeAndItsEndAnswersEveryCallerWithTheEntries) {
    const struct {
        const char* channel;
        const char* code;
    } cases[] = {{"5", "fileList:1:5:/"}, {"x", "fileList:1:0:/"}, {" 12abc", "fileList:1:12:/"}};
    for (const auto& c : cases) {
        request_file_list(c.channel, "/");
        EXPECT_TRUE(binding->returnCodes.contains(c.code)) << c.channel;
        EXPECT_EQ(fakes.voice.calls().back().find("requestFileList(1,"), 0u);
        EXPECT_NE(fakes.voice.calls().back().find(std::string(",secret,/,") + c.code + ")"), std::string::npos);
    }

    const int second = request_file_list("12", "/");  // joins the waiting " 12abc"
    const std::size_t events_before = frame->sent_count();
    slots().onFileListEvent(1, 12, "/", "a.txt", 1000, 1600000000, 1, 0, "");
    slots().onFileListEvent(1, 12, "/", "b.txt", 2, 1600000001, 0, 0, "");
    slots().onFileListEvent(1, 12, "/other", "c.txt", 3, 1, 1, 0, "");
    slots().onFileListFinishedEvent(1, 12, "/");
    for (int id : {second - 1, second}) {
        const auto r = reply(id);
        ASSERT_TRUE(r) << id;
        const auto outcome = r->GetDictionary(2);
        EXPECT_EQ(number(outcome, "error"), 0);
        EXPECT_EQ(outcome->GetString("message").ToString(), "");
        EXPECT_EQ(outcome->GetString("extra_message").ToString(), "");
        const auto list = r->GetDictionary(3);
        ASSERT_EQ(list->GetSize(), 2u);
        const auto a = list->GetDictionary("a.txt");
        EXPECT_EQ(a->GetString("name").ToString(), "a.txt");
        EXPECT_EQ(number(a, "size"), 1000);
        EXPECT_EQ(number(a, "datetime"), 1600000000);
        EXPECT_EQ(number(a, "type"), 1);
    }
    EXPECT_EQ(frame->sent_count(), events_before + 2);  // the two replies; the end sends no event
    EXPECT_FALSE(binding->returnCodes.contains("fileList:1:12:/"));

    // An empty folder answers an empty map; an end nobody waits for answers nothing.
    const int empty = request_file_list("12", "/empty");
    slots().onFileListFinishedEvent(1, 12, "/empty");
    slots().onFileListFinishedEvent(1, 12, "/empty");
    const auto r = reply(empty);
    ASSERT_TRUE(r);
    EXPECT_EQ(number(r->GetDictionary(2), "error"), 0);
    EXPECT_EQ(r->GetDictionary(3)->GetSize(), 0u);
}

TEST_F(FileTransfers, AServerAnswerOrARefusalCompletesTheFileListInstead) {
    const int answered = request_file_list("5", "/docs");
    fakes.voice.answer(1, 2568, "fileList:1:5:/docs", "insufficient", "the why");
    const auto r = reply(answered);
    ASSERT_TRUE(r);
    const auto outcome = r->GetDictionary(2);
    EXPECT_EQ(number(outcome, "error"), 2568);
    EXPECT_EQ(outcome->GetString("message").ToString(), "insufficient");
    EXPECT_EQ(outcome->GetString("extra_message").ToString(), "the why");
    EXPECT_EQ(r->GetDictionary(3)->GetSize(), 0u);  // extra without "extra_message"

    fakes.voice.set_result("requestFileList", 1794);
    const auto refused = reply(request_file_list("5", "/"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(number(refused->GetDictionary(2), "error"), 1794);
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

TEST_F(FileTransfers, ListSlotsOfAConnectionWithoutARecordLogAndChangeNothing) {
    slots().onFileListEvent(2, 1, "/", "a", 1, 1, 1, 0, "");
    slots().onFileListFinishedEvent(2, 1, "/");
    slots().onFileTransferStatusEvent(1, 2065, "", 0, 2);
    for (const char* line : {"onFileListEvent: 2, invalid unordered_map<K, T> key",
                             "onFileListFinishedEvent: 2, invalid unordered_map<K, T> key",
                             "onFileTransferStatusEvent: 2, invalid unordered_map<K, T> key"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(FileTransfers, FileInformationIsAPositionalEventWithoutTheSize) {
    slots().onFileInfoEvent(1, 12, "a.txt", 1000, 1600000000);
    std::vector<CefRefPtr<CefListValue>> events;
    for (const auto& m : frame->sent())
        if (m.name == "cvclient_event" && m.arguments->GetString(0).ToString() == "onFileInfoEvent")
            events.push_back(m.arguments);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0]->GetSize(), 5u);
    EXPECT_EQ(events[0]->GetDouble(1), 1);
    EXPECT_EQ(events[0]->GetDouble(2), 12);
    EXPECT_EQ(events[0]->GetString(3).ToString(), "a.txt");
    EXPECT_EQ(events[0]->GetDouble(4), 1600000000);
}

TEST_F(FileTransfers, ADownloadReportsProgressAnswersOnceAndNeverReplacesTheUsersFile) {
    const std::filesystem::path downloads = home.file("Downloads");
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads / "a.txt") << "the user's own";

    const int id = download("0", "/a.txt");
    const auto transfer = fakes.voice.transfer(1);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->file, "/a.txt");
    EXPECT_EQ(transfer->channel, 0u);
    EXPECT_EQ(std::filesystem::path(transfer->local_directory).parent_path().parent_path(), downloads);
    std::ofstream(std::filesystem::path(transfer->local_directory) / "a.txt") << "from the server";
    fakes.voice.set_transfer_progress(1, 15, 15);
    slots().onFileTransferStatusEvent(1, 2065, "", 15, 1);

    const auto progress = sent("cvclient_persistent_callback", id + 1000);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_FALSE(progress[0]->GetBool(1));
    EXPECT_EQ(progress[0]->GetDouble(2), 15);
    EXPECT_EQ(progress[0]->GetDouble(3), 15);
    EXPECT_GT(progress[0]->GetDouble(4), 0);
    const auto r = reply(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), 0);
    EXPECT_GE(r->GetDouble(3), progress[0]->GetDouble(4));
    EXPECT_EQ(static_cast<std::uint64_t>(r->GetDouble(3)) % 10000, 0u);  // whole milliseconds
    EXPECT_EQ(sent("cvclient_persistent_callback_remove", id + 1000).size(), 1u);
    EXPECT_EQ(read_file(downloads / "a.txt"), "the user's own");
    EXPECT_EQ(read_file(downloads / "a (1).txt"), "from the server");
}

// A download of a file the page's listing showed asks the library with the listed size, so a
// server announcing another size gets it refused; a file no listing showed is asked as before.
TEST_F(FileTransfers, ADownloadOfAListedFileCarriesTheListedSize) {
    request_file_list("12", "/docs");
    slots().onFileListEvent(1, 12, "/docs", "a.txt", 1000, 1600000000, 1, 0, "");
    slots().onFileListFinishedEvent(1, 12, "/docs");
    download("12", "/docs/a.txt");
    EXPECT_NE(last_request_file().find(",12,,/docs/a.txt,1,0,"), std::string::npos) << last_request_file();
    EXPECT_NE(last_request_file().find("/,<null>,expected 1000,max -"), std::string::npos) << last_request_file();
    download("12", "/docs/other.txt");
    EXPECT_NE(last_request_file().find("/docs/other.txt"), std::string::npos);
    EXPECT_EQ(last_request_file().find("expected"), std::string::npos) << last_request_file();
}

TEST_F(FileTransfers, DownloadsThatFailJoinOrHaveNoConnectionAnswerOnceAndDropTheProgress) {
    // A path without "/" is both folder and name; a second call for the same name joins.
    const int first = download("x", "abc");
    const int joined = download("3", "/elsewhere/abc");
    EXPECT_EQ(fakes.voice.count("requestFile"), 1u);
    EXPECT_EQ(fakes.voice.transfer(1)->file, "abc/abc");
    slots().onFileTransferStatusEvent(1, 2051, "not found", 0, 1);
    for (int id : {first, joined}) {
        const auto r = reply(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetInt(2), 2051);
        EXPECT_EQ(r->GetDouble(3), 0);
        EXPECT_EQ(sent("cvclient_persistent_callback", id + 1000).size(), 0u);
        EXPECT_EQ(sent("cvclient_persistent_callback_remove", id + 1000).size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(home.file("Downloads/abc")));

    const int orphan = download("0", "/a.txt", /*connection=*/2);
    const auto r = reply(orphan);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), 1799);
    EXPECT_EQ(sent("cvclient_persistent_callback_remove", orphan + 1000).size(), 1u);
    EXPECT_TRUE(log.contains("downloadFile: 2, invalid unordered_map<K, T> key"));

    // The connection ends while a download runs: 2066 with the time of that moment.
    const int cut = download("0", "/b.txt");
    fakes.voice.fire_status(1, 0, 0);
    const auto ended = reply(cut);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->GetInt(2), 2066);
    EXPECT_GT(ended->GetDouble(3), 0);
    EXPECT_TRUE(fakes.voice.transfer(2)->halted);
}

class Avatars : public FileTransfers {
protected:
    Avatars() {
        fakes.voice.set_value(1, 's', 0, 0, std::string("AB"));  // server folder "4142"
        fakes.voice.fire_status(1, 2, 0);                         // the server's identity
        fakes.voice.set_client_variable(1, 5, 0, "uid");
        fakes.voice.set_client_variable(1, 5, 41, ui::bind_helpers::md5_hex_of_string("picture"));
    }
    std::filesystem::path cached() const { return home.file("data/cache/4142/clients/avatar_hfgjge"); }
    static constexpr const char* kRelative = "4142/clients/avatar_hfgjge";
};

TEST_F(Avatars, AFreshCachedFileIsAnsweredAtOnceAndAStaleOneIsDownloadedAgain) {
    std::filesystem::create_directories(cached().parent_path());
    std::ofstream(cached()) << "picture";
    auto r = reply(request_avatar(5));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), 0);
    EXPECT_EQ(r->GetString(3).ToString(), kRelative);
    EXPECT_EQ(fakes.voice.count("requestFile"), 0u);

    std::ofstream(cached()) << "old picture";
    const int stale = request_avatar(5);
    EXPECT_FALSE(reply(stale));
    EXPECT_EQ(last_request_file(),
              "requestFile(1,0,,/avatar_hfgjge,1,0," + cached().parent_path().string() + "/,<null>,expected -,max " +
                  std::to_string(ui::kAvatarMaxBytes) + ")");
    slots().onFileTransferStatusEvent(1, 2065, "", 7, 1);
    r = reply(stale);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), 0);
    EXPECT_EQ(r->GetString(3).ToString(), kRelative);

    // A failed download still names the path.
    std::filesystem::remove(cached());
    const int failed = request_avatar(5);
    slots().onFileTransferStatusEvent(2, 2051, "", 0, 1);
    r = reply(failed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), 2051);
    EXPECT_EQ(r->GetString(3).ToString(), kRelative);
}

TEST_F(Avatars, EveryFailureIsAnsweredOnceWithAnEmptyPath) {
    fakes.voice.set_value(2, 's', 0, 0, std::string("AB"));
    fakes.voice.set_client_variable(2, 5, 0, "uid");
    // A record whose server's handshake gave no identity.
    fakes.voice.add_handler(3, 4);
    fakes.voice.fire_status(3, 2, 0);
    fakes.voice.set_value(3, 's', 0, 0, std::string("AB"));
    fakes.voice.set_client_variable(3, 5, 0, "uid");
    fakes.voice.set_client_variable(3, 5, 41, "x");
    fakes.voice.set_client_variable(2, 5, 41, "x");
    fakes.voice.set_client_variable(1, 6, 0, "uid6");  // no avatar flag
    const struct {
        const char* what;
        std::uint64_t connection;
        int client;
        int error;
    } cases[] = {
        {"no record", 2, 5, 1799},
        {"unknown connection", 9, 5, 1799},
        {"no identity of the server", 3, 5, 1},
        {"no unique identifier", 1, 8, 1538},
        {"no avatar flag", 1, 6, 1538},
        {"client id too large", 1, 70000, 1538},
    };
    for (const auto& c : cases) {
        const auto r = reply(request_avatar(c.client, c.connection));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->GetString(3).ToString(), "") << c.what;
        if (c.error != 1538) EXPECT_EQ(r->GetInt(2), c.error) << c.what;
        else EXPECT_NE(r->GetInt(2), 0) << c.what;
    }
    EXPECT_TRUE(log.contains("requestAvatar: 3, the server's identity is not known"));
    EXPECT_TRUE(log.contains("requestAvatar: 2, invalid unordered_map<K, T> key"));

    // The avatar folder cannot be made: a file stands where the server folder would be.
    std::filesystem::create_directories(home.file("data/cache"));
    std::ofstream(home.file("data/cache/4142")) << "in the way";
    const auto blocked = reply(request_avatar(5));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->GetInt(2), 1);
    EXPECT_EQ(blocked->GetString(3).ToString(), "");
    EXPECT_EQ(fakes.voice.count("requestFile"), 0u);
}

}  // namespace
}  // namespace binding_test
