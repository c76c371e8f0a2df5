/*
 * Runs obtain() and obtain_keys() on temporary data folders and checks what they leave behind: the
 * returned key, the key file, the service's content and the captured log. A null service leads
 * straight to the key file, while Fake_Service plays a service that answers, fails or hangs. The
 * log capture is created before the call under test, and the helpers then pick out the line that
 * tells where the key came from. The last test uses the libsecret source with a bus address that
 * leads nowhere.
 */
#include "cv/sync/local_key/local_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "secret_memory/secret_bytes.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace com::corvelant::client::ui::sync;
namespace fs = std::filesystem;

// 32 bytes are ten groups of three (40 characters) and two bytes over (three characters and one
// "="), which gives the 44 characters a key text must have.
const std::string kSomeKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

// Uses lstat(), so a symlink reports its own mode and not its target's. A missing file gives 0,
// which no check for 0600 accepts.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "Local key:" lines other than warnings: the one line that says where the key came from.
std::vector<LogCapture::Entry> choice_lines(const LogCapture& log) {
    std::vector<LogCapture::Entry> lines;
    // Errors are kept along with successes, so a start that ends without a key also has to show
    // exactly one line.
    for (const auto& e : log.entries())
        if (e.channel == "LocalKey" && e.level != LogLevel_WARNING) lines.push_back(e);
    return lines;
}

// `key` must not be empty: find() would match an empty text at position 0 of any message and fail
// the check.
void expect_no_key_in_log(const LogCapture& log, std::string_view key) {
    for (const auto& e : log.entries()) EXPECT_EQ(e.message.find(key), std::string::npos) << e.message;
}

TEST(LocalKeyFile, IsMadeWithMode0600AndReadBack) {
    cvtest::TempDir dir;
    LogCapture log;
    // With no service the key file is the only source; the folder is empty, so this call has to
    // make the key and the next one has to read it.
    const auto made = Local_Key::obtain(dir.path(), nullptr);
    ASSERT_TRUE(made);
    const std::string file = dir.file("local.key");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), made->text());
    EXPECT_EQ(made->text().size(), 44u);

    const auto again = Local_Key::obtain(dir.path(), nullptr);
    ASSERT_TRUE(again);
    // The first key was generated and the second parsed from the file, so equal bytes show that
    // text and bytes describe the same key.
    EXPECT_TRUE(std::ranges::equal(again->bytes(), made->bytes()));
    EXPECT_NE(Local_Key::generate().text(), made->text());
    ASSERT_EQ(choice_lines(log).size(), 2u);  // one per start
    expect_no_key_in_log(log, made->text());
}

TEST(LocalKey, IsHeldInMemoryThatCoreDumpsLeaveOut) {
    const auto parsed = Local_Key::from_text(kSomeKey);
    ASSERT_TRUE(parsed);
    const Local_Key made = Local_Key::generate();
    const Local_Key copy = *parsed;
    // The copy is checked as well because Local_Key's default copy relies on Secret_Bytes to give
    // the new buffer the same protection. Text and bytes share one buffer, the text starting at
    // offset 32.
    for (const Local_Key* key : {&*parsed, &made, &copy}) {
        EXPECT_TRUE(cvplatform::excluded_from_dumps(key->bytes().data()));
        EXPECT_TRUE(cvplatform::excluded_from_dumps(key->text().data()));
    }
    EXPECT_EQ(copy.text(), kSomeKey);
}

TEST(LocalKeyFile, RefusesWhatIsNotTheUsersOneKeyAndLeavesItAlone) {
    struct Case {
        const char* what;
        // write() returns the path it wrote, so the cases below turn "path not empty" into
        // success.
        std::function<bool(const cvtest::TempDir&)> prepare;  // false: the case could not be set up
        const char* reason;
    };
    // Each case breaks one rule and keeps the rest intact where it can: the "not base64" text is
    // 43 asterisks and "=", still 44 characters, so its length cannot be what gets it refused.
    const std::vector<Case> cases = {
        {"symlink",
         [](const cvtest::TempDir& d) {
             // The target holds a good key, so only the link itself can be the reason for the
             // refusal.
             d.write("elsewhere", kSomeKey);
             fs::create_symlink(d.file("elsewhere"), d.file("local.key"));
             return true;
         },
         "symbolic link"},
        {"folder", [](const cvtest::TempDir& d) { return fs::create_directory(d.file("local.key")); }, "not a regular file"},
        {"empty", [](const cvtest::TempDir& d) { return !d.write("local.key", "").empty(); }, "does not hold one key"},
        {"43 characters", [](const cvtest::TempDir& d) { return !d.write("local.key", kSomeKey.substr(1)).empty(); }, "one key"},
        {"45 characters", [](const cvtest::TempDir& d) { return !d.write("local.key", kSomeKey + "A").empty(); }, "one key"},
        {"not base64", [](const cvtest::TempDir& d) { return !d.write("local.key", std::string(43, '*') + "=").empty(); }, "one key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::TempDir dir;
        ASSERT_TRUE(c.prepare(dir));
        const std::string file = dir.file("local.key");
        // symlink_status() does not follow links, so a link replaced by a regular file would show
        // up as a changed type.
        const auto before = fs::symlink_status(file).type();
        const std::string content = fs::is_regular_file(fs::symlink_status(file)) ? read_file(file) : "";
        LogCapture log;
        EXPECT_FALSE(Local_Key::obtain(dir.path(), nullptr));
        const auto lines = choice_lines(log);
        // Must be an ASSERT, since lines[0] is read next. A failure leaves the whole test, so
        // later cases do not run.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel_ERROR);
        EXPECT_NE(lines[0].message.find(c.reason), std::string::npos) << lines[0].message;
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(read_file(file), content);
        }
        expect_no_key_in_log(log, kSomeKey);
    }
}

TEST(LocalKeyFile, RefusesAnotherUsersFileAndLeavesItAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a file to another user";
    cvtest::TempDir dir;
    const std::string file = dir.write("local.key", kSomeKey);
    // The test runs as root here, user 0, so owner 4242 is another user. Root can still read the
    // file, which the content check below needs.
    ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
    LogCapture log;
    EXPECT_FALSE(Local_Key::obtain(dir.path(), nullptr));
    const auto lines = choice_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel_ERROR);
    EXPECT_NE(lines[0].message.find("another user"), std::string::npos) << lines[0].message;
    EXPECT_EQ(read_file(file), kSomeKey);
    expect_no_key_in_log(log, kSomeKey);
}

TEST(LocalKeyFile, AWiderModeIsNarrowedWithAWarning) {
    cvtest::TempDir dir;
    // The final line feed is allowed and must not become part of the key: 45 characters on disk,
    // 44 in text().
    const std::string file = dir.write("local.key", kSomeKey + "\n");
    // Set explicitly because the mode of a newly written file depends on the umask.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    LogCapture log;
    const auto key = Local_Key::obtain(dir.path(), nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text(), kSomeKey);
    // kSomeKey holds the bytes 0 to 31, so the last one being 31 shows that decoding reached the
    // end.
    EXPECT_EQ(key->bytes()[31], 31);
    EXPECT_EQ(mode_of(file), 0600u);
    bool warned = false;
    for (const auto& e : log.entries()) warned |= e.level == LogLevel_WARNING && e.message.find("0644") != std::string::npos;
    EXPECT_TRUE(warned);
}

// A scriptable Secret Service. `hang` keeps every call waiting until release().
class Fake_Service final : public Local_Key_Source {
public:
    // These four fields have no lock. The test sets them before it hands the service over and
    // reads them after obtain_keys() has returned, and after wait_finished() when the service
    // hangs.
    std::optional<std::string> held;
    bool fail = false;
    bool hang = false;
    int stores = 0;

    Key_Lookup lookup(const fs::path&) override {
        wait_if_hanging();
        Key_Lookup r;
        // The status stays at its default, Failed. `fail` is tested first, so it wins even when a
        // key is held.
        if (fail) r.error = "the keyring is locked";
        else if (!held) r.status = Key_Lookup::Missing;
        else r = {Key_Lookup::Found, *held, ""};
        finish();
        return r;
    }
    bool store(const fs::path&, const std::string& key, std::string& error) override {
        wait_if_hanging();
        // Counts attempts, failed ones included, so 0 means that nobody tried to store.
        ++stores;
        if (fail) error = "the keyring is locked";
        else held = key;
        finish();
        return !fail;
    }
    void release() {
        std::lock_guard<std::mutex> g(mutex_);
        // Stays set, so calls that come after release() do not wait at all.
        released_ = true;
        cv_.notify_all();
    }
    // Bounds a hang only: the late call finishes as soon as it is released.
    bool wait_finished() {
        std::unique_lock<std::mutex> g(mutex_);
        // The predicate covers a call that finished before the wait began. `finished_` is never
        // reset, so this reports the first finished call, not the latest.
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return finished_ > 0; });
    }

private:
    void wait_if_hanging() {
        std::unique_lock<std::mutex> g(mutex_);
        if (hang) cv_.wait(g, [&] { return released_; });
    }
    void finish() {
        std::lock_guard<std::mutex> g(mutex_);
        ++finished_;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    int finished_ = 0;
};

TEST(LocalKeyService, ChoosesTheServiceOrTheFileAndLogsOnce) {
    // none: no key this run. `sealed`: the store already holds data sealed under the key.
    enum class Source { service, file, none };
    struct Case {
        const char* what;
        std::optional<std::string> held;
        bool fail, hang, key_file, sealed;
        // Where the key came from, not where it ends up: the "moved" row expects `file`, yet
        // file_after is false because the service holds the key by then.
        Source expected;
        bool file_after;
        const char* log_text;
    };
    // Differs from kSomeKey, so a result shows whether the service's key or the file's key was
    // taken.
    const std::string other = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
    // The trouble rows come in pairs. With an error and no key file, sealed = false gives a new
    // key file, while sealed = true gives no key and no file, because a new key could not open
    // what is already stored.
    const std::vector<Case> cases = {
        {"key held", other, false, false, false, true, Source::service, false, "from the Secret Service"},
        {"key held, file kept as another key", other, false, false, true, true, Source::service, true,
         "from the Secret Service"},
        {"none held: made there", std::nullopt, false, false, false, false, Source::service, false,
         "made in the Secret Service"},
        {"none held, sealed data: made there", std::nullopt, false, false, false, true, Source::service, false,
         "made in the Secret Service"},
        {"none held, key file: moved", std::nullopt, false, false, true, true, Source::file, false,
         "moved from the key file"},
        {"error, nothing sealed yet", std::nullopt, true, false, false, false, Source::file, true,
         "failed: the keyring is locked"},
        {"error, sealed data: no new key", std::nullopt, true, false, false, true, Source::none, false,
         "no new key is made"},
        {"error, key file", std::nullopt, true, false, true, true, Source::file, true, "failed"},
        {"no answer in time, nothing sealed yet", other, false, true, false, false, Source::file, true,
         "did not answer within 50 ms"},
        {"no answer in time, sealed data: no new key", other, false, true, false, true, Source::none, false,
         "did not answer within 50 ms"},
        {"no key text, nothing sealed yet", std::string("not a key"), false, false, false, false, Source::file, true,
         "holds no key text"},
        {"no key text, sealed data: no new key", std::string("not a key"), false, false, false, true, Source::none,
         false, "holds no key text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::TempDir dir;
        if (c.key_file) dir.write("local.key", kSomeKey);
        auto service = std::make_shared<Fake_Service>();
        service->held = c.held;
        service->fail = c.fail;
        service->hang = c.hang;
        LogCapture log;
        // Only a service that hangs meets the short bound; one that answers gets the program's, so
        // a loaded machine never turns its answer into a time-out.
        const auto keys = Local_Key::obtain_keys(
            dir.path(), service, c.hang ? std::chrono::milliseconds(50) : Local_Key::kServiceTimeout, c.sealed);
        // After the 50 ms time-out the worker is still blocked inside the fake. It is let go and
        // waited for here, so that it is done with `held` before the checks below read it.
        if (c.hang) {
            service->release();
            ASSERT_TRUE(service->wait_finished());
        }
        const bool has_file = fs::exists(dir.file("local.key"));
        EXPECT_EQ(has_file, c.file_after);
        const auto lines = choice_lines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find(c.log_text), std::string::npos) << lines[0].message;
        if (c.expected == Source::none) {
            EXPECT_FALSE(keys.key);
            EXPECT_EQ(lines[0].level, LogLevel_ERROR);
            EXPECT_EQ(service->held, c.held);  // nothing stored over what the service keeps
            continue;
        }
        ASSERT_TRUE(keys.key);
        const auto& key = keys.key;
        if (c.expected == Source::service) {
            // An empty `held` never equals a text, so for the "made there" rows this also proves
            // that the new key was stored.
            EXPECT_EQ(service->held, key->text());
        } else {
            // The key must be kept in at least one place, or the next start could not open what
            // this one seals.
            ASSERT_TRUE(has_file || service->held == key->text());
            if (has_file) {
                EXPECT_EQ(read_file(dir.file("local.key")), key->text());
            }
            // With a key file present, its key has to be used; a newly made one would fail here.
            if (c.key_file) {
                EXPECT_EQ(key->text(), kSomeKey);
            }
        }
        // A key file beside the service's key is offered as another key to try.
        if (c.expected == Source::service && c.key_file) {
            ASSERT_EQ(keys.others.size(), 1u);
            EXPECT_EQ(keys.others[0].text(), kSomeKey);
        } else {
            // A key already chosen is not offered twice: in the "moved" row the file's key is
            // `key`, and `others` stays empty.
            EXPECT_TRUE(keys.others.empty());
        }
        // This includes the rows holding "not a key": text that cannot be used as a key must not
        // be overwritten either.
        if (c.held && !c.hang) {
            EXPECT_EQ(service->stores, 0);
        }
        expect_no_key_in_log(log, key->text());
    }
}

TEST(LocalKeyService, AServiceThatDoesNotGiveTheKeyBackLeavesTheKeyFile) {
    // Stores succeed but lookups keep answering "none": the file must stay, or the key is lost.
    class Forgetful final : public Local_Key_Source {
    public:
        // Missing is the answer even after a successful store, so reading the key back fails and
        // the move cannot be completed.
        Key_Lookup lookup(const fs::path&) override { return {Key_Lookup::Missing, "", ""}; }
        bool store(const fs::path&, const std::string&, std::string&) override { return true; }
    };
    cvtest::TempDir dir;
    dir.write("local.key", kSomeKey);
    LogCapture log;
    const auto key = Local_Key::obtain(dir.path(), std::make_shared<Forgetful>(), std::chrono::milliseconds(5000));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text(), kSomeKey);
    // The file is now the only place that still has the key.
    EXPECT_EQ(read_file(dir.file("local.key")), kSomeKey);
    EXPECT_EQ(choice_lines(log).size(), 1u);
}

}  // namespace

namespace {

// The variable set here stays set for the rest of the process, so tests that run later in the same
// program see it too.
TEST(LocalKeyService, TheRealServiceWithoutASessionBusCountsAsNone) {
    // No desktop here: libsecret cannot reach a session bus, so the key file is used.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    cvtest::TempDir dir;
    LogCapture log;
    // obtain() is not told of any sealed data, so a new key may be made in the file when the
    // service fails.
    const auto key = Local_Key::obtain(dir.path(), make_secret_service_key_source(), std::chrono::seconds(10));
    ASSERT_TRUE(key);
    EXPECT_EQ(read_file(dir.file("local.key")), key->text());
    const auto lines = choice_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    // The line has to name the service although the key came from the file, so that the log tells
    // why the file was used.
    EXPECT_NE(lines[0].message.find("Secret Service"), std::string::npos) << lines[0].message;
}

}  // namespace
