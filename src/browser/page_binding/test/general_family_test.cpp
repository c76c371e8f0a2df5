// The General family's page functions through the page-call path, over a settings file and
// folders of their own, the fake voice library and loopback HTTP peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <fstream>
#include <thread>

#include "binding_test_support.h"
#include "cef/cef_request.h"
#include "cef/cef_urlrequest.h"
#include "http/http_peers.h"
#include "loopback_name_lookup.h"
#include "settings_db/test/held_settings.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first because std::ofstream creates a file but no folders. Binary
// mode keeps the bytes as given, which matters for texts whose size is compared with a limit.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The member order below is part of how this fixture works: `binding` is built from `fakes` and
// from make_folders(), which reads `folder`, and `browser` is built on `frame`. Each must be
// declared after what it uses. Members are destroyed in reverse, so the fixture lets go of its
// binding before the temporary folder and the settings go.
class General : public ::testing::Test {
protected:
    // The general host is shared by the whole process, so each test starts by setting its own. The
    // limit is 1 << 20 = 1048576 bytes, and the network test sends bodies of exactly that size and
    // of 10 bytes more, so changing it here changes what those cases show.
    General() {
        binding->addBrowser(browser);
        ui::GeneralHost host;
        host.allow_loopback_http = true;
        host.fetch_limit_bytes = 1 << 20;
        ui::set_general_host(host);
    }
    // Puts a default host back, so that a terms host, a short timeout or the loopback permission
    // set by one test does not reach the next test in the process.
    ~General() override { ui::set_general_host({}); }

    // Runs inside the initializer of `binding`, before the constructor body. Both folders exist on
    // disk by the time the binding is given their paths.
    ui::BindingFolders make_folders() {
        ui::BindingFolders f;
        f.data = fs::path(folder.path()) / "data";
        f.program = fs::path(folder.path()) / "program";
        fs::create_directories(f.data);
        fs::create_directories(f.program);
        return f;
    }

    // Calls CVClient.`name`; returns its reply, waiting (bounded) for a late one.
    CefRefPtr<CefListValue> call(const std::string& name, const std::function<void(CefListValue&)>& fill = {}) {
        return reply_to(ask(name, fill));
    }
    // Calls CVClient.`name` without waiting; returns the call's reply id.
    int ask(const std::string& name, const std::function<void(CefListValue&)>& fill = {}) {
        // Ids start at 101 and are not reused within a test. Sent messages pile up in the frame,
        // so a unique id is what keeps an earlier reply from being taken for this one.
        const int id = ++next_id_;
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER,
                                          page_call("CVClient." + name, [&](CefListValue& l) {
                                              if (fill) fill(l);
                                              // The reply id goes after the last argument: with
                                              // two arguments at 0 and 1 it lands at index 2.
                                              // `fill` therefore has to set its arguments from 0
                                              // without gaps, and has to run before this line, or
                                              // the id would take an argument's place.
                                              l.SetInt(l.GetSize(), id);
                                          }));
        return id;
    }
    // The reply of call `id`, waiting (bounded) for a late one; null when none came.
    CefRefPtr<CefListValue> reply_to(int id) {
        // The replies read in these tests hold the call id at index 0 and the function's own
        // values from index 2 on, often a status at 2 and a text or number at 3. The search runs
        // before the deadline is checked, so the messages are looked through at least once even if
        // draining took long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // Drained on each turn and not just once, since a late reply (the end of a fetch, a
            // save that waited) may come from work queued after the first drain.
            drain_binding(*binding);
            for (const auto& sent : frame->sent())
                if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) return sent.arguments;
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A call without a reply.
    void tell(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        // No id is appended, so there is no reply to match. The drain stands in for it: the
        // effects of the call can be checked on the next line of the test.
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient." + name, fill));
        drain_binding(*binding);
    }
    // A key with nothing stored also answers status 0 with an empty text, so the status check
    // holds for missing and deleted keys too. An empty result means nothing could be read under
    // the key, not that the call failed.
    std::string blob(const std::string& key) {
        auto r = call("getJsonBlob", [&](CefListValue& l) { l.SetString(0, key); });
        EXPECT_EQ(r->GetInt(2), 0);
        return r->GetString(3).ToString();
    }

    CapturedAppLog log;
    ScopedSettings settings;
    cvtest::TempDir folder;
    FakeBackends fakes;
    // Calls make_folders() while the fixture is still being built, so `folder` and `fakes` must
    // stay above this line.
    CefRefPtr<ui::CVBindingBrowser> binding{new ui::CVBindingBrowser(fakes.setup(make_folders()))};
    CefRefPtr<RecordingFrame> frame{new RecordingFrame(kHomePage, /*is_main=*/true)};
    CefRefPtr<RecordingBrowser> browser{new RecordingBrowser(1, frame)};
    int next_id_ = 100;
};

TEST_F(General, LibraryTextsAndLogLevel) {
    // This reply has no status: the text itself is at index 2. The version call below has its
    // status there and its values at 3 and 4.
    auto text = call("getErrorMessage", [](CefListValue& l) { l.SetInt(0, 1538); });
    EXPECT_EQ(text->GetString(2).ToString(), "error 1538");
    auto version = call("getClientLibVersion");
    EXPECT_EQ(version->GetInt(2), 0);
    EXPECT_EQ(version->GetDouble(3), 1700000000.0);
    EXPECT_EQ(version->GetString(4).ToString(), "3.0.0 [fake]");

    tell("setLogLevel", [](CefListValue& l) { l.SetInt(0, 4); });
    EXPECT_EQ(call("getLogLevel")->GetInt(2), 4);
    // The number is stored as it came, while the level in effect stays at 4. getLogLevel thus
    // reports what the loggers use, and the settings row reports what was last asked for; after
    // this call they differ, 4 against "7".
    tell("setLogLevel", [](CefListValue& l) { l.SetInt(0, 7); });  // no such level: loggers stay
    EXPECT_EQ(call("getLogLevel")->GetInt(2), 4);
    EXPECT_EQ(settings.database.get_value("General", "log_level"), "7");
    tell("setLogLevel", [](CefListValue& l) { l.SetInt(0, 2); });
    EXPECT_EQ(settings.database.get_value("General", "log_level"), "2");
}

TEST_F(General, JsonBlobsAndTheEmptyKey) {
    // A text of 1048576 characters, to show that a blob of this size is stored and read back
    // whole.
    const std::string big(1 << 20, 'x');
    tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, "a"); l.SetString(1, "{\"v\":1}"); });
    tell("saveJsonBlob", [&](CefListValue& l) { l.SetString(0, "b"); l.SetString(1, big); });
    // The empty key is no key: the save is dropped, and reading it below answers like a key that
    // was never stored.
    tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, ""); l.SetString(1, "nobody"); });
    EXPECT_EQ(blob("a"), "{\"v\":1}");
    EXPECT_EQ(blob("b"), big);
    EXPECT_EQ(blob(""), "");
    EXPECT_EQ(blob("missing"), "");

    // A text nested too deep to be read back safely is refused; what was there stays.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // 100 levels of arrays against the limit of 64. The save goes to key "a", which already has a
    // value, so the check after it tells a refusal from a save that wiped the old text first.
    tell("saveJsonBlob", [&](CefListValue& l) { l.SetString(0, "a"); l.SetString(1, deep); });
    EXPECT_EQ(blob("a"), "{\"v\":1}");
    EXPECT_TRUE(log.contains("nests deeper than 64 levels and is not saved"));

    tell("deleteJsonBlob", [](CefListValue& l) { l.SetString(0, ""); });  // deletes nothing
    EXPECT_EQ(blob("a"), "{\"v\":1}");
    tell("deleteJsonBlob", [](CefListValue& l) { l.SetString(0, "a"); });
    EXPECT_EQ(blob("a"), "");
    // "b" is still whole after both deletions, so neither the empty key nor "a" reached any
    // further than its own entry.
    EXPECT_EQ(blob("b"), big);
}

// While another thread holds the settings file (a commit stalled on a slow disk), the page's
// settings calls end within the bound, before the holder lets go: the reads answer as for nothing
// stored, and a change the file did not take (a json blob, the log level) raises the page's
// notice that settings are not saved.
TEST_F(General, SettingsCallsEndWithinTheBoundWhileTheFileIsHeld) {
    // Stored before the file is held, so that the empty answer further down can come only from the
    // busy file and not from a missing value.
    tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, "a"); l.SetString(1, "{\"v\":1}"); });
    ASSERT_EQ(blob("a"), "{\"v\":1}");
    // A short bound keeps the test quick, and far below the holder's 20 seconds, so that ending by
    // the bound and ending because the holder let go cannot be confused.
    settings.database.set_busy_wait(std::chrono::milliseconds(100));
    std::promise<void> holding, release;
    std::atomic<bool> let_go{false};
    // The holder needs a thread of its own, as the page calls are made and drained on the test's
    // thread. If an assertion leaves the test early, the future's destructor waits for this
    // thread; `release` is then never set and the 20 second bound is what ends the wait.
    auto holder = std::async(std::launch::async, [&] {
        SettingsDatabaseTX tx(settings.database);
        // Signalled after the transaction is open, so the test goes on only once the file is
        // really held.
        holding.set_value();
        release.get_future().wait_for(std::chrono::seconds(20));  // bounds a hang only
        // Set before the commit. If the test still reads false after its calls, the transaction
        // had not begun to end while they ran.
        let_go = true;
        tx.commit();
    });
    holding.get_future().wait();
    // Counts over everything the frame has been sent so far, so the expected number grows from 1
    // to 2 as changes are refused. The wording of each notice is checked on the way.
    const auto notices = [&] {
        int n = 0;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "settings_not_saved") {
                EXPECT_EQ(sent.arguments->GetString(1).ToString(),
                          "a change could not be written to the settings file (the settings database stayed busy)");
                ++n;
            }
        return n;
    };

    tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, "a"); l.SetString(1, "{\"v\":2}"); });
    EXPECT_EQ(notices(), 1);
    tell("setLogLevel", [](CefListValue& l) { l.SetInt(0, 3); });
    EXPECT_EQ(notices(), 2);
    // The stored value is {"v":1}, but a read that gives up on the busy file answers an empty text
    // with status 0, as it would for a missing key.
    EXPECT_EQ(blob("a"), "");
    auto chat = call("getChatMessages", [](CefListValue& l) {
        l.SetString(0, "me");
        l.SetString(1, "server");
        l.SetString(2, "chan");
        l.SetDouble(3, -1);
        l.SetDouble(4, 10);
    });
    ASSERT_TRUE(chat);
    // The reply still carries a page with a message list, an empty one, so a page script can read
    // it without a special case.
    EXPECT_EQ(chat->GetDictionary(2)->GetList("messages")->GetSize(), 0u);
    EXPECT_FALSE(let_go) << "a call waited until the holder let go";

    release.set_value();
    // Waits until the transaction has ended, and rethrows anything the holder threw. Without it
    // the read below could still meet the held file and answer an empty text.
    holder.get();
    EXPECT_EQ(blob("a"), "{\"v\":1}");  // the change that was refused is not half there
}

// Every change a page action asks of the settings file, refused while another thread holds the
// file past the bound, raises the page's notice once; the chat save answers 0, never an id, and
// nothing refused is in the file afterwards.
TEST_F(General, EveryRefusedChangeRaisesTheNotice) {
    // Gives the refused deletion something to delete: "kept" must still be readable at the end.
    tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, "kept"); l.SetString(1, "{\"v\":1}"); });
    // A running total for the whole test, which is why the loop below compares it with the number
    // before each writer and not with a fixed one.
    const auto notices = [&] {
        int n = 0;
        for (const auto& sent : frame->sent())
            n += sent.name == "cvclient_event" && sent.arguments->GetString(0) == "settings_not_saved";
        return n;
    };
    // One page action that changes the settings file: `name` labels a failure, `run` makes the
    // call and waits until it is handled. A new action that writes settings belongs in the list
    // below.
    struct Writer {
        const char* name;
        std::function<void()> run;
    };
    const Writer writers[] = {
        {"saveJsonBlob", [&] { tell("saveJsonBlob", [](CefListValue& l) { l.SetString(0, "new"); l.SetString(1, "1"); }); }},
        {"deleteJsonBlob", [&] { tell("deleteJsonBlob", [](CefListValue& l) { l.SetString(0, "kept"); }); }},
        {"setLogLevel", [&] { tell("setLogLevel", [](CefListValue& l) { l.SetInt(0, 3); }); }},
        {"setUpdateChannel", [&] { tell("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "beta"); }); }},
        {"saveChatMessage",
         [&] {
             auto message = CefDictionaryValue::Create();
             message->SetString("content", "hello");
             auto r = call("saveChatMessage", [&](CefListValue& l) {
                 l.SetString(0, "me");
                 l.SetString(1, "server");
                 l.SetString(2, "chan");
                 l.SetDictionary(3, message);
             });
             // An assertion inside a lambda leaves only the lambda, so the loop still counts the
             // notice of this writer. It also keeps the next line from reading a null reply.
             ASSERT_TRUE(r);
             // Ids of stored lines start at 1, so 0 cannot be mistaken for one.
             EXPECT_EQ(r->GetDouble(2), 0.0) << "a refused line was answered with an id";
         }},
    };
    {
        // The file is held for exactly this block. The checks on what was stored come after it,
        // since a read made inside would give up as the writes do and prove nothing.
        settings_test::HeldSettings held(settings.database, /*let_go_when_a_reader_gives_up=*/false);
        for (const auto& writer : writers) {
            SCOPED_TRACE(writer.name);
            const int before = notices();
            writer.run();
            // Exactly one more: a writer that is silent fails here, and so does one that raises
            // the notice twice for a single change.
            EXPECT_EQ(notices(), before + 1);
        }
    }
    // Together these show that the deletion and the new blob were dropped, not put off until the
    // file was free. The channel has no row at all and the chat has no line.
    EXPECT_EQ(blob("kept"), "{\"v\":1}");
    EXPECT_EQ(blob("new"), "");
    EXPECT_EQ(settings.database.get_value("Updates", "channel"), std::nullopt);
    EXPECT_EQ(settings.database.get_messages("me", "server", "chan", -1, 10).messages.size(), 0u);
}

TEST_F(General, ChatMessagesArePagedWithSoundCounts) {
    // Returns the id given to the stored line, read from index 2. Ids count from 1 in each chat:
    // "chan" reaches 100, and the first line of "other" is 1 again.
    auto save = [&](const std::string& unique_id, CefRefPtr<CefDictionaryValue> message) {
        return call("saveChatMessage", [&](CefListValue& l) {
                   l.SetString(0, "me");
                   l.SetString(1, "server");
                   l.SetString(2, unique_id);
                   l.SetDictionary(3, message);
               })
            ->GetDouble(2);
    };
    for (int i = 1; i <= 100; ++i) {
        auto m = CefDictionaryValue::Create();
        m->SetString("content", "m" + std::to_string(i));
        m->SetDouble("timestamp", 1000.9 + i);
        m->SetInt("message_type", 2);
        ASSERT_EQ(save("chan", m), i);
    }
    // A message with a content of the wrong type and no other fields is still saved. It is read
    // back at the end of the test with an empty text, timestamp 0 and type 0.
    auto bare = CefDictionaryValue::Create();
    bare->SetInt("content", 5);  // not a text
    EXPECT_EQ(save("other", bare), 1);

    constexpr std::int64_t kHuge = 1'000'000'000'000'000'000;  // start + count beyond 64 bits
    // `start` counts from 0 and ids from 1, so start 40 with count 5 begins at id 41. A page that
    // would run past the end is moved back to stay full: start 95 with count 10 gives ids 91 to
    // 100. Start -1 asks for the latest lines (count 20 begins at 81), while -7 is taken as 0. A
    // count of 0 or less gives no lines, and one above 100 gives all 100.
    struct Case {
        std::int64_t start, count;
        int first_id;
        std::size_t n;
    } cases[] = {
        {0, 10, 1, 10},   {95, 10, 91, 10},  {-1, 20, 81, 20},        {40, 5, 41, 5},
        {0, 0, 0, 0},     {0, -5, 0, 0},     {-1, -1, 0, 0},          {-kHuge, -3, 0, 0},
        {kHuge, 3, 98, 3}, {kHuge, kHuge, 1, 100}, {-1, kHuge, 1, 100}, {-7, 2, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.count));
        auto r = call("getChatMessages", [&](CefListValue& l) {
            l.SetString(0, "me");
            l.SetString(1, "server");
            l.SetString(2, "chan");
            // Numbers reach the binding as doubles. The huge value survives that exactly: 10^18 is
            // 5^18 times 2^18, and 5^18 fits in a double's 53 bits.
            l.SetDouble(3, static_cast<double>(c.start));
            l.SetDouble(4, static_cast<double>(c.count));
        });
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->GetBool(1));  // answered as immediate
        auto page = r->GetDictionary(2);
        // The total is that of the chat, not of the page, so it stays 100 for the cases that
        // answer no lines.
        EXPECT_EQ(page->GetDouble("total_messages"), 100);
        auto messages = page->GetList("messages");
        ASSERT_EQ(messages->GetSize(), c.n);
        if (c.n == 0) continue;
        auto first = messages->GetDictionary(0);
        EXPECT_EQ(first->GetDouble("id"), c.first_id);
        EXPECT_EQ(first->GetString("content").ToString(), "m" + std::to_string(c.first_id));
        EXPECT_EQ(first->GetDouble("timestamp"), 1000 + c.first_id);
        EXPECT_EQ(first->GetInt("message_type"), 2);
    }
    auto other = call("getChatMessages", [](CefListValue& l) {
        l.SetString(0, "me");
        l.SetString(1, "server");
        l.SetString(2, "other");
        l.SetDouble(3, -1);
        l.SetDouble(4, 10);
    });
    auto m = other->GetDictionary(2)->GetList("messages")->GetDictionary(0);
    EXPECT_EQ(m->GetString("content").ToString(), "");
    EXPECT_EQ(m->GetDouble("timestamp"), 0);
    EXPECT_EQ(m->GetInt("message_type"), 0);
}

// A line's save waits for the settings file (another thread's long write holds it; its wait
// bounds a hang only) without the page calls after it: they are answered meanwhile, and the line
// is stored, in its place, once the file is free.
TEST_F(General, AChatLineWaitingForTheSettingsFileHoldsNoOtherPageCall) {
    // Uses ask() and not call(): waiting for the reply here would block the test until the file is
    // free, and the page call after the saves could not be tried.
    const auto save = [&](const std::string& content) {
        auto message = CefDictionaryValue::Create();
        message->SetString("content", content);
        return ask("saveChatMessage", [&](CefListValue& l) {
            l.SetString(0, "me");
            l.SetString(1, "server");
            l.SetString(2, "private:them");
            l.SetDictionary(3, message);
        });
    };
    int first = 0, second = 0;
    {
        // Held for 60 seconds, longer than the 20 seconds the version call is given below, so an
        // answer found in that time cannot be owed to the holder letting go.
        settings_test::HeldSettings held(settings.database, /*let_go_when_a_reader_gives_up=*/false,
                                         std::chrono::seconds(60));
        first = save("one");
        second = save("two");
        // Looked for without waiting for the handler thread, while the file is held (the bound
        // ends a hang only: the holder holds for a minute).
        const int version = ask("getClientLibVersion");
        CefRefPtr<CefListValue> answer;
        // A loop of its own in place of reply_to(), whose drain would wait for the very handler
        // thread that is held up by the saves. It looks at the sent messages every 5 milliseconds
        // and stops at the first answer.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !answer && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(5)))
            for (const auto& sent : frame->sent())
                if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == version) answer = sent.arguments;
        ASSERT_TRUE(answer) << "a page call waited for the save before it";
        EXPECT_EQ(answer->GetInt(2), 0);
    }
    // Past the end of the block the file is free, so waiting with a drain works again and both
    // saves can finish.
    auto one = reply_to(first), two = reply_to(second);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    // Ids 1 and 2 in the order of the calls show that the waiting lines kept their places.
    EXPECT_EQ(one->GetDouble(2), 1.0);
    EXPECT_EQ(two->GetDouble(2), 2.0);
    auto page = call("getChatMessages", [](CefListValue& l) {
        l.SetString(0, "me");
        l.SetString(1, "server");
        l.SetString(2, "private:them");
        l.SetDouble(3, -1);
        l.SetDouble(4, 10);
    });
    auto messages = page->GetDictionary(2)->GetList("messages");
    ASSERT_EQ(messages->GetSize(), 2u);
    EXPECT_EQ(messages->GetDictionary(0)->GetString("content").ToString(), "one");
    EXPECT_EQ(messages->GetDictionary(1)->GetString("content").ToString(), "two");
}

TEST_F(General, IconSets) {
    const auto program = binding->folders().program;
    const auto data = binding->folders().data;
    // The set used for the empty theme name. "bare" has no path and is answered with the folder's
    // URL alone; "odd" is not an object and "num" has a path that is not a text, and both are left
    // out of the answer.
    write_file(program / "html/client_ui/images/icons/settings.json",
               R"({"iconDefinitions": {"mic": {"iconPath": "mic.svg"}, "bare": {}, "odd": 5, "num": {"iconPath": 3}}})");
    write_file(data / "icons/dark/settings.json", R"({"iconDefinitions": {"mic": {"iconPath": "m.png"}}})");
    write_file(data / "icons/broken/settings.json", "{not json");
    write_file(data / "icons/nodefs/settings.json", R"({"other": {}})");
    // A readable file right in the icons folder, which "dark/.." and "../icons" would reach if
    // they were joined to the path as they stand. Because it exists, the 2051 expected for them
    // shows that the name was refused and not that the file was missing.
    write_file(data / "icons/settings.json", R"({"iconDefinitions": {"x": {"iconPath": "x"}}})");

    // 2051 answers a theme that has no file or a name that steps out of its folder; 1 answers a
    // file that is there but is not JSON or has no iconDefinitions. `urls` is the complete
    // expected answer, empty for each failure.
    struct Case {
        const char* theme;
        int status;
        std::map<std::string, std::string> urls;
    } cases[] = {
        {"", 0, {{"mic", "cvui://default/images/icons/mic.svg"}, {"bare", "cvui://default/images/icons/"}}},
        {"dark", 0, {{"mic", "cvui:///icons/dark/m.png"}}},
        {"missing", 2051, {}},
        {"broken", 1, {}},
        {"nodefs", 1, {}},
        {"..", 2051, {}},
        {"../icons", 2051, {}},
        {"dark/..", 2051, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        auto r = call("getIcons", [&](CefListValue& l) { l.SetString(0, c.theme); });
        EXPECT_EQ(r->GetInt(2), c.status);
        auto icons = r->GetDictionary(3);
        // Comparing the sizes catches an entry too many, such as "odd" or "num", which the loop
        // over the expected names would not notice.
        ASSERT_EQ(icons->GetSize(), c.urls.size());
        for (const auto& [name, url] : c.urls)
            EXPECT_EQ(icons->GetDictionary(name)->GetString("iconUrl").ToString(), url);
    }
    EXPECT_TRUE(log.contains("Invalid icon definition for odd"));
}

TEST_F(General, ServerIcons) {
    fakes.voice.add_handler(1, 4);
    // The server's cache folder is named after its identity in hexadecimal: 'A' is 41 and 'B' is
    // 42, so "AB" gives cache/4142.
    fakes.voice.set_value(1, 's', 0, 0, std::string("AB"));
    fakes.voice.add_handler(2, 4);
    fakes.voice.set_value(2, 's', 0, 0, std::string("AB"));
    // Connection 2 is known to the voice library too but is not added to the binding, which is
    // what the 1799 case for it relies on.
    ASSERT_TRUE(binding->addConnection(1, "AB"));
    // A record whose server's handshake gave no identity.
    fakes.voice.add_handler(4, 4);
    fakes.voice.set_value(4, 's', 0, 0, std::string("AB"));
    // The library has "AB" for this connection as well, yet the request answers 1. The identity
    // that names the folder comes from the one given to addConnection, not from that value.
    ASSERT_TRUE(binding->addConnection(4));
    const auto icons = binding->folders().data / "cache/4142/icons";
    // The file for id -5. A negative id is named by its unsigned 32-bit form: 4294967296 - 5 =
    // 4294967291.
    write_file(icons / "icon_4294967291", "png");
    write_file(icons / "icon_1234", "png");

    // 17, 007 and 999 are answered from the built-in pictures with the digits as written, even for
    // connection 9, which does not exist. 1234 is a server icon and needs a connection and an
    // identity; the prefix icon_ may be there or not. 1538 answers texts that are no id:
    // 18446744073709551616 is 2^64, -2147483649 is one below the smallest 32-bit integer, and a
    // leading plus is not accepted.
    struct Case {
        double connection;
        const char* id;
        int status;
        const char* url;
    } cases[] = {
        {1, "17", 0, "cvui://default/images/icons/group_17.svg"},
        {1, "007", 0, "cvui://default/images/icons/group_007.svg"},
        {9, "999", 0, "cvui://default/images/icons/group_999.svg"},
        {1, "-5", 0, "cvic://4142/icons/icon_4294967291"},
        {1, "icon_1234", 0, "cvic://4142/icons/icon_1234"},
        {1, "1234", 0, "cvic://4142/icons/icon_1234"},
        {1, "abc", 1538, ""},
        {1, "icon_x", 1538, ""},
        {1, "", 1538, ""},
        {1, "18446744073709551616", 1538, ""},
        {1, "-2147483649", 1538, ""},
        {1, "+5", 1538, ""},
        {3, "1234", 1799, ""},  // no connection at all
        {2, "1234", 1799, ""},  // no connection record
        {4, "1234", 1, ""},     // no identity of the server
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = call("requestIcon", [&](CefListValue& l) {
            l.SetDouble(0, c.connection);
            l.SetString(1, c.id);
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetInt(2), c.status);
        EXPECT_EQ(r->GetString(3).ToString(), c.url);
    }
    EXPECT_TRUE(fs::is_directory(icons));
}

TEST_F(General, AServerIconNotCachedIsDownloadedAndAnsweredWhenTheTransferEnds) {
    fakes.voice.add_handler(1, 4);
    fakes.voice.set_value(1, 's', 0, 0, std::string("AB"));
    fakes.voice.add_handler(2, 4);
    fakes.voice.set_value(2, 's', 0, 0, std::string("C"));
    ASSERT_TRUE(binding->addConnection(1, "AB"));
    ASSERT_TRUE(binding->addConnection(2, "C"));
    // The receiver of the voice library's events. Calling it directly lets the test decide when a
    // transfer ends and with which status.
    const auto slots = fakes.voice.ui();
    ASSERT_TRUE(slots);
    const auto icons = binding->folders().data / "cache/4142/icons";
    // Sends requestIcon without waiting; `answer` then looks for its reply.
    auto request = [&](double connection, const char* id) {
        const int call_id = ++next_id_;
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER,
                                          page_call("CVClient.requestIcon", [&](CefListValue& l) {
                                              l.SetDouble(0, connection);
                                              l.SetString(1, id);
                                              l.SetInt(2, call_id);
                                          }));
        drain_binding(*binding);
        return call_id;
    };
    // Collects every reply to the call and not just the first, so a request answered twice shows
    // up as two entries. Each is written as its status, a space and its text, and an empty list
    // means that the request is still waiting.
    auto answers = [&](int call_id) {
        drain_binding(*binding);
        std::vector<std::string> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == call_id)
                out.push_back(std::to_string(sent.arguments->GetInt(2)) + " " + sent.arguments->GetString(3).ToString());
        return out;
    };
    const std::string url = "cvic://4142/icons/icon_5000";

    // Two requests while the file is missing share one download; both wait for its end.
    const int first = request(1, "5000");
    const int second = request(1, "icon_5000");
    EXPECT_TRUE(answers(first).empty());
    EXPECT_TRUE(answers(second).empty());
    // "5000" and "icon_5000" name the same file, so the second request joins the transfer that the
    // first one started.
    EXPECT_EQ(fakes.voice.count("requestFile"), 1u);
    EXPECT_TRUE(fs::is_directory(icons));
    std::string started;
    // rfind with position 0 tests whether the recorded call starts with the text.
    for (const auto& c : fakes.voice.calls())
        if (c.rfind("requestFile(", 0) == 0) started = c;
    // The target is the cache folder with a slash at its end, and the file keeps its name
    // icon_5000. The later cached answer depends on the two together.
    EXPECT_EQ(started, "requestFile(1,0,,/icon_5000,1,0," + icons.string() + "/,<null>)");
    // The half-written file of a running download is not answered as cached.
    std::ofstream(icons / "icon_5000") << "part";
    const int during = request(1, "5000");
    EXPECT_TRUE(answers(during).empty());
    // The first argument picks the transfer: 1 for this download, 2 for the one that fails below.
    // Code 2065 reaches the page as status 0, whereas 2051 is passed on unchanged.
    slots->onFileTransferStatusEvent(1, 2065, "", 4, 1);
    // One event answers three calls, each exactly once, including the one made while the file was
    // half written.
    for (int id : {first, second, during}) EXPECT_EQ(answers(id), std::vector<std::string>{"0 " + url});

    // Cached now: answered at once, nothing downloaded.
    EXPECT_EQ(answers(request(1, "5000")), std::vector<std::string>{"0 " + url});
    EXPECT_EQ(fakes.voice.count("requestFile"), 1u);

    // A failed download answers its status with the URL.
    const int failed = request(1, "6000");
    slots->onFileTransferStatusEvent(2, 2051, "not found", 0, 1);
    EXPECT_EQ(answers(failed), std::vector<std::string>{"2051 cvic://4142/icons/icon_6000"});

    // The cache folder cannot be made: 1 and an empty text, nothing downloaded.
    write_file(binding->folders().data / "cache/43", "a file where the server folder goes");
    EXPECT_EQ(answers(request(2, "5000")), std::vector<std::string>{"1 "});
    // Still two transfers, for 5000 and 6000: the request without a folder did not start a third.
    EXPECT_EQ(fakes.voice.count("requestFile"), 2u);
    EXPECT_TRUE(log.contains("requestIcon: the cache folder cannot be made"));
}

TEST_F(General, TermsPagesAndHashes) {
    const auto licenses = binding->folders().program / "licenses";
    write_file(licenses / "eula/la.html", "<p>terms</p>");
    write_file(licenses / "eula/hash", "abc123");
    // One byte over 1 << 20. A hash or a page this large is answered as an empty text, not cut to
    // the limit.
    write_file(licenses / "huge/hash", std::string((1 << 20) + 1, 'h'));
    write_file(licenses / "huge/la.html", std::string((1 << 20) + 1, 'h'));
    // A real file beside the licenses folder, which "../secret" would reach. An empty answer for
    // that name therefore means that it was refused.
    write_file(binding->folders().program / "secret/hash", "outside");

    auto terms = [&](const char* name) { return call("requestTermsAndConditionsData", [&](CefListValue& l) { l.SetString(0, name); }); };
    auto hash = [&](const char* name) { return call("getTermsAndConditionsVersionHash", [&](CefListValue& l) { l.SetString(0, name); }); };
    EXPECT_EQ(terms("eula")->GetString(3).ToString(), "<p>terms</p>");
    EXPECT_EQ(hash("eula")->GetString(3).ToString(), "abc123");
    for (const char* name : {"huge", "missing", "../secret", "..", ""}) {
        SCOPED_TRACE(name);
        auto h = hash(name);
        // The version hash answers status 0 even when nothing can be read, so the empty text is
        // the only sign of a missing or refused one.
        EXPECT_EQ(h->GetInt(2), 0);
        EXPECT_EQ(h->GetString(3).ToString(), "");
    }
    EXPECT_EQ(terms("huge")->GetString(3).ToString(), "");
    EXPECT_EQ(terms("../secret")->GetString(3).ToString(), "");
    EXPECT_EQ(terms("missing")->GetString(3).ToString(), "");  // no terms host: nothing fetched
}

TEST_F(General, NetworkFetchesOverLoopback) {
    // Stands in for the terms host and for the embed addresses. The terms of "eula" are asked for
    // under /6/eula/la_desktop.html; /fits is exactly as long as the fetch limit and /big is 10
    // bytes longer, and a path not listed gets a 404 page.
    cvtest::http::HttpServer server([](const cvtest::http::ReceivedRequest& r) {
        if (r.target == "/6/eula/la_desktop.html") return cvtest::http::Reply::send(cvtest::http::response(200, "net terms"));
        if (r.target == "/big") return cvtest::http::Reply::send(cvtest::http::response(200, std::string((1 << 20) + 10, 'b')));
        if (r.target == "/fits") return cvtest::http::Reply::send(cvtest::http::response(200, std::string(1 << 20, 'f')));
        return cvtest::http::Reply::send(cvtest::http::response(404, "no such page", {}, "Not Found"));
    });
    auto host = ui::general_host();
    host.terms_host = "127.0.0.1:" + std::to_string(server.port());
    // `host` is a copy of the settings in use, so a change to it has no effect until it is set
    // again. The same holds for the changes further down.
    ui::set_general_host(host);

    auto embed = [&](const std::string& url) { return call("requestOEmbedData", [&](CefListValue& l) { l.SetString(0, url); }); };
    auto ok = embed(server.url("/oembed?x=1"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->GetInt(2), 0);  // a server's error page is a completed transfer
    EXPECT_EQ(ok->GetString(3).ToString(), "no such page");
    // The limit is inclusive: a body of exactly 1048576 bytes arrives whole.
    EXPECT_EQ(embed(server.url("/fits"))->GetString(3).ToString().size(), 1u << 20);
    auto big = embed(server.url("/big"));
    // Going over the limit is an error with an empty text; the part already received is not handed
    // to the page.
    EXPECT_EQ(big->GetInt(2), ERR_FILE_TOO_BIG);
    EXPECT_EQ(big->GetString(3).ToString(), "");
    EXPECT_EQ(embed("file:///etc/passwd")->GetInt(2), ERR_UNKNOWN_URL_SCHEME);
    EXPECT_EQ(embed("javascript:alert(1)")->GetInt(2), ERR_UNKNOWN_URL_SCHEME);
    {
        cvtest::http::HttpServer gone([](const cvtest::http::ReceivedRequest&) { return cvtest::http::Reply::silence(); });
        const std::string url = gone.url("/");
        // The port is taken from a server that was running and then closed, so nothing listens
        // there. Only the sign of the code is checked, as net error codes are negative and which
        // one comes is left open.
        gone.stop();
        EXPECT_LT(static_cast<std::int32_t>(embed(url)->GetInt(2)), 0);
    }

    // No licenses file was written in this test, so the text comes from the terms host.
    auto terms = call("requestTermsAndConditionsData", [](CefListValue& l) { l.SetString(0, "eula"); });
    EXPECT_EQ(terms->GetString(3).ToString(), "net terms");
    host.allow_loopback_http = false;  // only https then: plain http is not asked
    host.fetch_timeout_ms = 500;       // our plain server never answers a TLS hello
    ui::set_general_host(host);
    // Requests seen up to here include the allowed plain one for the same page. The loop below
    // starts after them, so that one does not count.
    const auto asked = server.requests().size();
    terms = call("requestTermsAndConditionsData", [](CefListValue& l) { l.SetString(0, "eula"); });
    EXPECT_NE(terms->GetInt(2), 0);
    EXPECT_EQ(terms->GetString(3).ToString(), "");
    for (std::size_t i = asked; i < server.requests().size(); ++i)
        EXPECT_NE(server.requests()[i].target, "/6/eula/la_desktop.html");
}

// Host names of the fetches are answered by the URL request's lookup seam, so an unknown host is
// tried without a question leaving the machine.
TEST_F(General, FetchesOfAnUnknownHostAnswerUnresolved) {
    cvtest::http::HttpServer server([](const cvtest::http::ReceivedRequest&) {
        return cvtest::http::Reply::send(cvtest::http::response(200, "embed"));
    });
    // Only embed.test is given an address by this lookup. Other names are answered as unknown, and
    // the names asked for are recorded for the check at the end.
    cvtest::Loopback_Name_Lookup lookup("embed.test");
    ASSERT_TRUE(lookup.installed());
    auto host = ui::general_host();
    host.terms_host = "nowhere.test";
    ui::set_general_host(host);
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* function;
        std::string argument;
        std::int32_t code;
        const char* text;
    };
    // One known name, then an unknown one over http and https, then the terms page, whose host is
    // the unknown name too. A failed lookup reaches the page as the net error code with an empty
    // text.
    const Case cases[] = {
        {"requestOEmbedData", "http://embed.test:" + port + "/o", 0, "embed"},
        {"requestOEmbedData", "http://nowhere.test:" + port + "/o", ERR_NAME_NOT_RESOLVED, ""},
        {"requestOEmbedData", "https://nowhere.test/o", ERR_NAME_NOT_RESOLVED, ""},
        {"requestTermsAndConditionsData", "eula", ERR_NAME_NOT_RESOLVED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.argument);
        auto r = call(c.function, [&](CefListValue& l) { l.SetString(0, c.argument); });
        ASSERT_TRUE(r);
        EXPECT_EQ(static_cast<std::int32_t>(r->GetInt(2)), c.code);
        EXPECT_EQ(r->GetString(3).ToString(), c.text);
    }
    // Four cases give four questions in this order, so a name that could not be resolved was asked
    // once per call, with no second try.
    EXPECT_EQ(lookup.asked(), (std::vector<std::string>{"embed.test", "nowhere.test", "nowhere.test", "nowhere.test"}));
}

TEST_F(General, FetchTimesOut) {
    cvtest::http::HttpServer silent([](const cvtest::http::ReceivedRequest&) { return cvtest::http::Reply::silence(); });
    auto host = ui::general_host();
    // Far below the 30 seconds that reply_to() waits, so a fetch that ignored this setting would
    // leave the reply missing or carry another code in place of ERR_TIMED_OUT.
    host.fetch_timeout_ms = 300;
    ui::set_general_host(host);
    auto r = call("requestOEmbedData", [&](CefListValue& l) { l.SetString(0, silent.url("/")); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetInt(2), ERR_TIMED_OUT);
}

}  // namespace
}  // namespace binding_test
