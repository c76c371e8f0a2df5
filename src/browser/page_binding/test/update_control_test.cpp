// Update control through the page functions, on the updater fake, and the start-up check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "binding_test_support.h"
#include "page_binding/update_backend.h"

namespace binding_test {
namespace {

class UpdateControl : public ::testing::Test {
protected:
    CefRefPtr<CefDictionaryValue> update_state() {
        frame->clear();
        call("getUpdateState", [](CefListValue& l) { l.SetInt(0, 1); });
        EXPECT_EQ(frame->sent_count(), 1u);
        return frame->sent().at(0).arguments->GetDictionary(2);
    }
    void call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient." + name, fill));
        drain_binding(*binding);
    }
    CefRefPtr<ui::CVBindingBrowser> make_binding() {
        CefRefPtr<ui::CVBindingBrowser> made(new ui::CVBindingBrowser(fakes.setup()));
        made->addBrowser(browser);
        return made;
    }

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
    EXPECT_EQ(state->GetSize(), 5u);

    fakes.updates->patch_staged = true;
    EXPECT_TRUE(update_state()->GetBool("update_ready"));

    // A change on the updater's thread tells the page, which then reads the new phase.
    frame->clear();
    fakes.updates->latest.load()->set_state(1, R"({"build":2})");
    ASSERT_TRUE(frame->wait_for(1));
    EXPECT_EQ(frame->sent()[0].name, "cvclient_event");
    EXPECT_EQ(frame->sent()[0].arguments->GetString(0).ToString(), "updateStateChanged");
    state = update_state();
    EXPECT_EQ(state->GetString("phase").ToString(), "download");
    EXPECT_EQ(state->GetString("latest_info_json").ToString(), R"({"build":2})");
    fakes.updates->latest.load()->set_state(9);
    EXPECT_EQ(update_state()->GetString("phase").ToString(), "unknown");
}

TEST_F(UpdateControl, ANewChannelIsStoredAndReplacesTheUpdater) {
    binding = make_binding();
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
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{"updater.check_now(latest)", "updates.start_patcher"}));
}

TEST_F(UpdateControl, WithoutAnUpdaterThePhaseIsDisabled) {
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::none;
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
    EXPECT_TRUE(log.contains("the updater could not be created: no updater today"));
    EXPECT_EQ(update_state()->GetString("phase").ToString(), "disabled");

    // Later, a failing replacement keeps the updater that runs.
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::updater;
    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "beta"); });
    fakes.updates->create = cv_testing::FakeUpdateBackend::Create::throws;
    call("setUpdateChannel", [](CefListValue& l) { l.SetString(0, "gamma"); });
    EXPECT_TRUE(log.contains("setUpdateChannel: the updater could not be created: no updater today"));
    auto state = update_state();
    EXPECT_EQ(state->GetString("channel").ToString(), "beta");
    EXPECT_EQ(state->GetString("phase").ToString(), "idle");
}

TEST(PendingUpdate, TheLockEndsTheStartAndAStagedPatchOnlyWhenThePatcherStarts) {
    cv_testing::CallLog log;
    cv_testing::FakeUpdateBackend backend(log);
    struct Case {
        bool lock, patch, patcher_starts, ends;
        const char* says;
    };
    const Case cases[] = {
        {true, false, false, true, ".lock is present"},
        {true, true, true, true, ".lock is present"},  // no patcher while one applies an update
        {false, true, true, true, "handed to the patcher"},
        {false, true, false, false, ""},
        {false, false, true, false, ""},
    };
    for (const auto& c : cases) {
        log.clear();
        backend.lock_present = c.lock;
        backend.patch_staged = c.patch;
        backend.patcher_starts = c.patcher_starts;
        testing::internal::CaptureStderr();
        const bool ends = ui::check_pending_update(backend, "/data", "/data/logs", "/program");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ends, c.ends) << c.lock << c.patch << c.patcher_starts;
        if (*c.says) EXPECT_NE(said.find(c.says), std::string::npos) << said;
        else EXPECT_EQ(said, "");
        const auto calls = log.calls();
        const bool patcher_asked = std::find(calls.begin(), calls.end(), "updates.start_patcher") != calls.end();
        EXPECT_EQ(patcher_asked, !c.lock && c.patch);
    }
}

TEST(PendingUpdate, TheProgramsStandInStartsNoPatcher) {
    cvtest::TempDir data, program;
    auto backend = ui::stand_in_update_backend();
    std::ofstream(std::filesystem::path(data.path()) / "next.patch") << "patch";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ui::check_pending_update(*backend, data.path(), data.file("logs"), program.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::ofstream(std::filesystem::path(program.path()) / ".lock");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ui::check_pending_update(*backend, data.path(), data.file("logs"), program.path()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(".lock"), std::string::npos);
}

}  // namespace
}  // namespace binding_test
