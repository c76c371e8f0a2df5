// The Updater on a fake clock with an injected download function: its schedule, its state table
// and what it does with manifests, listed patches and failed checks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "updater_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace client::updater;
using namespace std::chrono_literals;
using update_service::Manifest_Fields;
using updater_test::Captured_Log;
using updater_test::DIFF_1_2;
using updater_test::FULL_2;

// A download the test ends when it likes.
class Held_Downloader final : public Downloader {
public:
    Held_Downloader() : m_future(m_promise.get_future()) {}
    std::future<Download_Result>& result() override { return m_future; }
    void end(Download_Result result) { m_promise.set_value(std::move(result)); }

private:
    std::promise<Download_Result> m_promise;
    std::future<Download_Result> m_future;
};

// What the fake service answers for a file of the channel folder.
struct Answer {
    int status = 200;
    std::string body{};
    bool hold{false};
};

class Updater_Steps : public updater_test::Updater_Harness {
protected:
    // The Updater's thread calls into the members below: it ends first.
    ~Updater_Steps() override { updater.reset(); }

    Updater_Options scripted() {
        Updater_Options o = options();
        o.download = [this](boost::asio::io_context&, const Download_Request& request,
                            const Download_Limits& limits) -> std::shared_ptr<Downloader> {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(request.config.path + request.target);
            m_limits.push_back(limits.body_limit_bytes);
            const std::string name = request.target.substr(request.target.rfind('/') + 1);
            auto found = answers.find(name);
            if (found == answers.end()) return std::make_shared<Mock_Downloader>(Download_Failed{404, "Not Found"});
            if (found->second.hold) return held = std::make_shared<Held_Downloader>();
            if (found->second.status != 200)
                return std::make_shared<Mock_Downloader>(Download_Failed{found->second.status, "Refused"});
            std::error_code ec;
            const fs::path file = unique_temp_path(limits.folder, "", ec);
            std::ofstream(file, std::ios::binary) << found->second.body;
            return std::make_shared<Mock_Downloader>(Download_Success{file.string()});
        };
        return o;
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }
    std::vector<uint64_t> limits() const {
        std::lock_guard lock(m_mutex);
        return m_limits;
    }
    void clear_records() {
        std::lock_guard lock(m_mutex);
        m_targets.clear();
        m_limits.clear();
        clear_states();
    }
    std::string info(uint64_t version, std::map<std::string, std::string> patches) {
        Manifest_Fields fields;
        fields.version = version;
        fields.expires = updater_test::NOW_SECONDS + 3600;
        fields.patches = std::move(patches);
        return builder.info_json(fields);
    }

    std::map<std::string, Answer> answers;  // set before the Updater runs
    std::shared_ptr<Held_Downloader> held;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::vector<uint64_t> m_limits;
};

const std::string INFO = "/linux/x64/latest/info.json";
const std::string DIFF = "/linux/x64/latest/1-2.patch";
const std::string FULL = "/linux/x64/latest/0-2.patch";

TEST_F(Updater_Steps, ChecksThirtySecondsAfterStartThenOnAnHourlyGrid) {
    answers["info.json"] = Answer{500};
    start(scripted());
    advance(29s);
    EXPECT_TRUE(targets().empty());
    advance(1s);
    EXPECT_EQ(targets(), std::vector<std::string>{INFO});
    advance(3569s);  // 3599 s after construction
    EXPECT_EQ(targets().size(), 1u);
    advance(1s);
    EXPECT_EQ(targets().size(), 2u);
    // Busy for longer than an hour: one more check per callback until the grid is in the future.
    advance(2 * 3600s + 10s);
    EXPECT_EQ(targets().size(), 4u);
    EXPECT_EQ(limits().at(0), MAX_INFO_BYTES);
    // Each failed check is told (the state stays idle), with when the next one is due.
    EXPECT_EQ(states(), std::vector<std::string>(4, "idle"));
    EXPECT_EQ(updater->state(), Update_State::idle);
    EXPECT_TRUE(updater->last_check_failed());
    EXPECT_GT(updater->next_check_unix(), updater_test::NOW_SECONDS);
    EXPECT_LE(updater->next_check_unix(), updater_test::NOW_SECONDS + 3600);
}

TEST_F(Updater_Steps, StateTable) {
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    const std::string full = builder.build_patch({}, path("v2"), FULL_2);
    const std::string diff_for_beta =
        builder.build_patch(path("v1"), path("v2"), Release_Record{"linux", "x64", "beta", 1, 2});
    const std::string full_for_beta = builder.build_patch({}, path("v2"), Release_Record{"linux", "x64", "beta", 0, 2});
    const std::map<std::string, std::string> both{{"1-2.patch", diff}, {"0-2.patch", full}};

    struct Case {
        const char* name;
        std::map<std::string, Answer> answers;
        std::vector<std::string> states;
        std::vector<std::string> targets;
        bool staged;
        const char* logged;
    };
    const Case cases[] = {
        {"no newer build", {{"info.json", {200, info(1, both)}}}, {"idle"}, {INFO}, false, nullptr},
        {"information download failed",
         {{"info.json", {500}}},
         {"idle"},
         {INFO},
         false,
         "download of patch information failed: 500, reason: Refused"},
        {"information not parsable",
         {{"info.json", {200, "{\"timestamp\":2}"}}},
         {"idle"},
         {INFO},
         false,
         "parsing of patch information failed"},
        {"differential patch staged",
         {{"info.json", {200, info(2, both)}}, {"1-2.patch", {200, diff}}, {"0-2.patch", {200, full}}},
         {"download", "validate", "finished"},
         {INFO, DIFF},
         true,
         nullptr},
        {"differential 404, full patch at once",
         {{"info.json", {200, info(2, both)}}, {"0-2.patch", {200, full}}},
         {"download", "validate", "finished"},
         {INFO, DIFF, FULL},
         true,
         "download of patch failed: 404, reason: Not Found"},
        {"both 404", {{"info.json", {200, info(2, both)}}}, {"download", "idle"}, {INFO, DIFF, FULL}, false, nullptr},
        {"differential not listed: no request",
         {{"info.json", {200, info(2, {{"0-2.patch", full}})}}, {"0-2.patch", {200, full}}},
         {"download", "validate", "finished"},
         {INFO, FULL},
         true,
         "1-2.patch is not listed in the release manifest"},
        {"differential fails the check",
         {{"info.json", {200, info(2, {{"1-2.patch", diff_for_beta}, {"0-2.patch", full}})}},
          {"1-2.patch", {200, diff_for_beta}},
          {"0-2.patch", {200, full}}},
         {"download", "validate", "download", "validate", "finished"},
         {INFO, DIFF, FULL},
         true,
         "unable to use differential patch (the patch check failed), falling back to full patch"},
        {"both fail the check",
         {{"info.json", {200, info(2, {{"1-2.patch", diff_for_beta}, {"0-2.patch", full_for_beta}})}},
          {"1-2.patch", {200, diff_for_beta}},
          {"0-2.patch", {200, full_for_beta}}},
         {"download", "validate", "download", "validate", "idle"},
         {INFO, DIFF, FULL},
         false,
         "unable to use full patch (the patch check failed), aborting"},
        {"bytes differ from the listed hash",
         {{"info.json", {200, info(2, both)}}, {"1-2.patch", {200, full}}, {"0-2.patch", {200, full}}},
         {"download", "download", "validate", "finished"},
         {INFO, DIFF, FULL},
         true,
         "its length or SHA-512 differs from the release manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured_Log log;
        std::error_code ignored;
        fs::remove_all(path("data"), ignored);
        fs::create_directories(path("data"));
        answers = c.answers;
        start(scripted());
        advance(30s);
        EXPECT_TRUE(wait_until([&] { return states() == c.states; })) << testing::PrintToString(states());
        settle();
        EXPECT_EQ(states(), c.states);
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(staged(), c.staged);
        EXPECT_EQ(leftovers(), 0u);
        // A check fails when no valid release record came; a staged or refused patch is another matter.
        const bool no_record = std::string(c.name) == "information download failed" ||
                               std::string(c.name) == "information not parsable";
        EXPECT_EQ(updater->last_check_failed(), no_record);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        }
        updater.reset();
        clear_records();
    }
}

TEST_F(Updater_Steps, CheckOutsideIdleWaitsUntilIdleAgain) {
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    answers["info.json"] = Answer{200, info(2, {{"1-2.patch", diff}})};
    answers["1-2.patch"] = Answer{200, "", /*hold=*/true};
    start(scripted());
    advance(30s);
    ASSERT_TRUE(wait_until([&] { return targets().size() == 2; }));
    EXPECT_EQ(updater->state(), Update_State::download);
    updater->check();
    settle();
    EXPECT_EQ(targets(), (std::vector<std::string>{INFO, DIFF}));  // no check while downloading
    held->end(Download_Failed{503, "Busy"});
    // The check that was asked for happens on the first callback back in idle, long before the
    // hourly one (the clock stands still). Its answer names the newer build again, so the same
    // callback goes on to ask for the patch: the third request is read once it came, whatever
    // followed it.
    ASSERT_TRUE(wait_until([&] { return targets().size() >= 3; })) << testing::PrintToString(targets());
    EXPECT_EQ(targets().at(2), INFO);
    EXPECT_EQ(states().at(1), "idle");
}

TEST_F(Updater_Steps, NoStepRunsWhileAPatchIsStaged) {
    update_service::write_file(path("data/next.patch"), "staged earlier");
    answers["info.json"] = Answer{200, info(1, {})};
    start(scripted());
    advance(30s);
    updater->check();
    advance(2 * 3600s);
    EXPECT_TRUE(targets().empty());
    EXPECT_EQ(updater->state(), Update_State::idle);

    // Gone: the overdue check runs at once.
    fs::remove(path("data/next.patch"));
    ASSERT_TRUE(wait_until([&] { return targets().size() == 1; }));
    updater.reset();

    // Reached finished: it stays there while the patch exists, then returns to idle and checks.
    clear_records();
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    answers["info.json"] = Answer{200, info(2, {{"1-2.patch", diff}})};
    answers["1-2.patch"] = Answer{200, diff};
    start(scripted());
    advance(30s);
    ASSERT_TRUE(wait_until([&] { return updater->state() == Update_State::finished; }));
    advance(2 * 3600s);
    EXPECT_EQ(targets().size(), 2u);
    EXPECT_EQ(updater->state(), Update_State::finished);
    fs::remove(path("data/next.patch"));
    // The check's answer names the newer build, so the patch is asked for in the same callback.
    ASSERT_TRUE(wait_until([&] { return targets().size() >= 3; })) << testing::PrintToString(targets());
    EXPECT_EQ(targets().at(2), INFO);
    EXPECT_EQ(states().at(3), "idle");
}

TEST_F(Updater_Steps, AChannelOrPathThatWouldChangeTheRequestIsRefusedWithoutOne) {
    for (const char* file : {R"({"host":"m.test","channel":"../x"})", R"({"host":"m.test","channel":"a\r\nb"})",
                             R"({"host":"m.test","path":"/a/../"})", R"({"host":"m.test","path":"/a\u0000/"})"}) {
        SCOPED_TRACE(file);
        Captured_Log log;
        update_service::write_file(path("data/update_server.json"), file);
        start(scripted());
        advance(30s);
        EXPECT_TRUE(targets().empty());
        EXPECT_EQ(updater->state(), Update_State::idle);
        EXPECT_TRUE(log.contains("update check refused")) << testing::PrintToString(log.lines());
        updater.reset();
        clear_records();
    }
    // The page's channel is held to the same rule.
    Captured_Log log;
    fs::remove(path("data/update_server.json"));
    start(scripted(), "beta/../../x");
    advance(30s);
    EXPECT_TRUE(targets().empty());
    EXPECT_TRUE(log.contains("update check refused"));
}

}  // namespace
