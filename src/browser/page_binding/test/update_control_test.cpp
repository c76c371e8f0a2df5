// Update control through the page functions, on the updater fake, and the start-up check.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "binding_test_support.h"
#include "page_binding/update_backend.h"

namespace binding_test {
namespace {

// The binding is not built by the fixture, because some tests must first tell the fakes how to
// behave. Each test calls make_binding() itself.
class UpdateControl : public ::testing::Test {
protected:
    // Clears the frame before it asks, so exactly one message, the reply, is expected, with the
    // state dictionary as argument 2. Events that arrived earlier are lost by this; check them
    // before calling it.
    CefRefPtr<CefDictionaryValue> update_state() {
        frame->clear();
        call("getUpdateState", [](CefListValue& l) { l.SetInt(0, 1); });
        EXPECT_EQ(frame->sent_count(), 1u);
        return frame->sent().at(0).arguments->GetDictionary(2);
    }
    // Delivers the message as if it came from the renderer and drains, so the handler's work is
    // done when this returns.
    void call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient." + name, fill));
        drain_binding(*binding);
    }
    CefRefPtr<ui::CVBindingBrowser> make_binding() {
        // The updater is created during this start, so `fakes.updates->create` must be set before
        // make_binding() to have a say in it.
        CefRefPtr<ui::CVBindingBrowser> made(new ui::CVBindingBrowser(fakes.setup()));
        made->addBrowser(browser);
        drain_binding(*made);  // the engine's start, the handler thread's first task
        return made;
    }

    // Declared before the binding, so it is already capturing when the start logs a failed
    // updater, and it is destroyed after the binding. The same order keeps the settings and fakes
    // alive for as long as the binding may use them.
    CapturedAppLog log;
    ScopedSettings settings;
    FakeBackends fakes;
    CefRefPtr<RecordingFrame> frame{new RecordingFrame(kHomePage, /*is_main=*/true)};
    CefRefPtr<RecordingBrowser> browser{new RecordingBrowser(1, frame)};
    CefRefPtr<ui::CVBindingBrowser> binding;
};

TEST_F(UpdateControl, TheStoredChannelAndTheUpdatersState) {
    binding = make_binding();
    auto state = update_state();
    EXPECT_EQ(state->GetString("phase").ToString(), "idle");
    EXPECT_EQ(state->GetString("channel").ToString(), "latest");  // no stored channel
    EXPECT_EQ(state->GetString("server").ToString(), "https://updates.test/client/");
    EXPECT_EQ(state->GetString("latest_info_json").ToString(), "");
    EXPECT_FALSE(state->GetBool("update_ready"));
    EXPECT_FALSE(state->GetBool("check_failed"));  // no check has ended
    EXPECT_EQ(state->GetDouble("next_check_unix"), 0.0);
    // The seven keys are the ones checked above. A key added to the state fails here until this
    // test covers it.
    EXPECT_EQ(state->GetSize(), 7u);

    // Only the backend's flag changes, with no event, so the state has to be worked out anew for
    // each request.
    fakes.updates->patch_staged = true;
    EXPECT_TRUE(update_state()->GetBool("update_ready"));

    // A change on the updater's thread tells the page, which then reads the new phase.
    frame->clear();
    fakes.updates->latest.load()->set_state(1, R"({"build":2})");
    // The event comes from another thread, which draining the binding would not wait for. The
    // frame was cleared first, so entry 0 is this event.
    ASSERT_TRUE(frame->wait_for(1));
    EXPECT_EQ(frame->sent()[0].name, "cvclient_event");
    EXPECT_EQ(frame->sent()[0].arguments->GetString(0).ToString(), "updateStateChanged");
    state = update_state();
    EXPECT_EQ(state->GetString("phase").ToString(), "download");
    EXPECT_EQ(state->GetString("latest_info_json").ToString(), R"({"build":2})");
    // A state number without a name is reported as "unknown" and does not break the reply.
    fakes.updates->latest.load()->set_state(9);
    EXPECT_EQ(update_state()->GetString("phase").ToString(), "unknown");
}

TEST_F(UpdateControl, ANewChannelIsStoredAndReplacesTheUpdater) {
    binding = make_binding();
    // Drops the calls of the start, so the list below holds only what the channel change caused.
    fakes.log.clear();
    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "beta"); });
    EXPECT_EQ(settings.database.get_value("Updates", "channel"), std::optional<std::string>("beta"));
    EXPECT_EQ(update_state()->GetString("channel").ToString(), "beta");
    // The new updater runs before the old one is stopped.
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{"updates.create_updater(beta)", "updater.stop(latest)"}));
    EXPECT_EQ(frame->sent_count(), 1u);  // setUpdateChannel itself answers nothing

    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, ""); });
    EXPECT_EQ(update_state()->GetString("channel").ToString(), "");  // stored as given, read back as present
}

TEST_F(UpdateControl, CheckAndRunAlwaysReplyWithoutValues) {
    binding = make_binding();
    fakes.log.clear();
    call("checkForUpdate", [](CefListValue& l) { l.SetInt(0, 4); });
    call("runUpdate", [](CefListValue& l) { l.SetInt(0, 5); });
    ASSERT_EQ(frame->sent_count(), 2u);
    for (const auto& sent : frame->sent()) EXPECT_EQ(sent.arguments->GetSize(), 2u);  // id and flag only
    // The check goes to the running updater, while the patcher is started by the backend. No patch
    // is staged in this test, so runUpdate does not depend on "update_ready".
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{"updater.check_now(latest)", "updates.start_patcher"}));
}

TEST_F(UpdateControl, WithoutAnUpdaterThePhaseIsDisabled) {
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::none;
    // Staged on purpose: "update_ready" must still be false below, since a staged patch counts
    // only when there is an updater.
    fakes.updates->patch_staged = true;
    binding = make_binding();
    auto state = update_state();
    EXPECT_EQ(state->GetString("phase").ToString(), "disabled");
    EXPECT_EQ(state->GetString("channel").ToString(), "");
    EXPECT_EQ(state->GetString("server").ToString(), "");
    EXPECT_FALSE(state->GetBool("update_ready"));
    fakes.log.clear();
    call("runUpdate", [](CefListValue& l) { l.SetInt(0, 5); });
    EXPECT_TRUE(fakes.log.calls().empty());  // no patcher without an updater
}

TEST_F(UpdateControl, AFailingUpdaterIsLoggedAndTheBindingStillStands) {
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::throws;
    binding = make_binding();
    // The start logs the bare message; the same failure during a channel change is logged with the
    // function's name in front, as checked further down.
    EXPECT_TRUE(log.contains("the updater could not be created: no updater today"));
    EXPECT_EQ(update_state()->GetString("phase").ToString(), "disabled");

    // Later, a failing replacement keeps the updater that runs.
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::updater;
    // This change succeeds and gives the binding its first updater, so that the failing change to
    // "gamma" has something to keep.
    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "beta"); });
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::throws;
    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "gamma"); });
    EXPECT_TRUE(log.contains("setUpdateChannel: the updater could not be created: no updater today"));
    auto state = update_state();
    EXPECT_EQ(state->GetString("channel").ToString(), "beta");
    // "idle" and not "disabled" shows that the "beta" updater is still in place after the failure.
    EXPECT_EQ(state->GetString("phase").ToString(), "idle");
}

// The start-up's glue to the hand-off: what it writes to standard error before the main log exists.
TEST(PendingUpdate, TheStartEndsOnlyForALivingPatchersLockAndSaysWhy) {
    namespace fs = std::filesystem;
    // Three separate directories, so that the copied program in `bin` does not lie beside the lock
    // in `program`.
    cvtest::TempDir data, program, bin;
    // A running program named "patcher" stands for the patcher applying an update.
    fs::copy_file("/bin/sleep", bin.file("patcher"));
    // posix_spawn takes non-const argument strings, hence the std::string copies. Sixty seconds
    // outlast the cases; the process is killed at the end.
    std::string file = bin.file("patcher"), name = "patcher", seconds = "60";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t patcher = 0;
    // Fatal on failure, because the code below relies on a real id: with `patcher` still 0, the
    // kill at the end would signal the test's own process group.
    ASSERT_EQ(::posix_spawn(&patcher, file.c_str(), nullptr, nullptr, argv, nullptr), 0);
    const fs::path lock = fs::path(program.path()) / ".lock";
    struct Case {
        const char* lock_text;  // null: no lock
        bool ends;
        std::string says;
    };
    // Run in order on the same lock path: no lock, a lock whose text is not a process id, and a
    // lock naming the running process. Only the last one ends the start.
    const Case cases[] = {
        {nullptr, false, ""},
        {"no id", false, "removed the stale update lock of " + program.path() + ": it holds no process id"},
        {"", true, ".lock is present"},  // the living patcher's id
    };
    for (const auto& c : cases) {
        // A null text writes no file, a non-empty text is written as it is, and an empty one is
        // replaced by the spawned process's id. The stream is a temporary, so the file is closed
        // before the check reads it.
        if (c.lock_text) std::ofstream(lock) << (*c.lock_text ? std::string(c.lock_text) : std::to_string(patcher));
        testing::internal::CaptureStderr();
        // Not fatal, so that a wrong result still reaches the end of the capture and the kill of
        // the spawned process.
        EXPECT_EQ(ui::check_pending_update(data.path(), data.file("logs"), program.path()), c.ends);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.says.empty()) {
            // Without a lock the start must say nothing at all, so the whole output is compared
            // and not searched.
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
        // The lock outlives the check exactly when the start ends: the living process's lock is
        // left alone, the stale one is removed.
        EXPECT_EQ(fs::exists(lock), c.ends);
    }
    ::kill(patcher, SIGKILL);
    ::waitpid(patcher, nullptr, 0);
}

}  // namespace
}  // namespace binding_test
