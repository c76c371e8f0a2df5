// A binding object with one recording browser on the home page, and helpers to send page calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "binding_backend_fakes.h"
#include "captured_app_log.h"
#include "cef/cef_task.h"
#include "fake_voice_lib.h"
#include "page_binding/cv_binding_browser.h"
#include "recording_frame.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

namespace binding_test {

namespace ui = com::corvelant::client::ui;
using cv_testing::RecordingBrowser;
using cv_testing::RecordingFrame;

inline constexpr const char* kHomePage = "cvui://default/index.html";

inline CefRefPtr<CefProcessMessage> page_call(const std::string& name,
                                              const std::function<void(CefListValue&)>& fill = {}) {
    auto message = CefProcessMessage::Create(name);
    if (fill) fill(*message->GetArgumentList());
    return message;
}

// The page-call arguments of "requestSendChannelTextMsg": handler id, text, channel id, callback id.
inline std::function<void(CefListValue&)> channel_text_arguments(int callback_id, const std::string& text) {
    return [=](CefListValue& list) {
        list.SetInt(0, 1);
        list.SetString(1, text);
        list.SetString(2, "5");
        list.SetInt(3, callback_id);
    };
}

// Answers its arguments back: (callback id of the call, "handler|text|channel").
struct EchoFamily {
    void echo(ui::uint64 handler, ui::string text, ui::string channel, ui::Callback<ui::uint32, ui::string> reply) {
        reply.invoke(static_cast<ui::uint32>(reply.callback_id()),
                     std::to_string(handler) + "|" + text + "|" + channel);
    }
};

// Returns when every call posted to the binding's handler thread so far has run (bounded: a hang
// fails the test). The task owns what it sets: it may run after a wait that gave up.
inline void drain_binding(ui::CVBindingBrowser& target) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    target.messageHandlerRunner()->PostTask(CefCreateClosureTask([ran] { ran->set_value(); }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

// A settings database in a temporary folder, in the process-wide slot while it lives.
struct ScopedSettings {
    ScopedSettings() {
        if (!database.open(folder.path())) throw std::runtime_error("settings.db could not be opened");
        set_settings_database(&database);
    }
    ~ScopedSettings() { set_settings_database(nullptr); }
    cvtest::TempDir folder;
    SettingsDatabase database;
};

// The fake voice library and recording back ends one binding object is built with; they must
// outlive it.
struct FakeBackends {
    cv_testing::CallLog log;
    cv_testing::FakeVoiceLib voice{&log};
    std::shared_ptr<cv_testing::FakeUpdateBackend> updates = std::make_shared<cv_testing::FakeUpdateBackend>(log);

    ui::BindingSetup setup(ui::BindingFolders folders = {}, std::string origin = "cvui://default") {
        ui::BindingSetup s;
        s.home_origin = std::move(origin);
        s.folders = std::move(folders);
        s.voice_lib = cv_testing::FakeVoiceLib::api();
        s.backends = cv_testing::recording_backends(log, updates);
        return s;
    }
};

class BindingFixture : public ::testing::Test {
protected:
    // The engine starts as the handler thread's first task: the test reads it after that.
    BindingFixture() {
        binding->addBrowser(browser);
        drain();
    }

    void send(CefRefPtr<CefProcessMessage> message, CefRefPtr<CefFrame> from = nullptr) {
        binding->onProcessMessageReceived(browser, from ? from : CefRefPtr<CefFrame>(frame), PID_RENDERER, message);
    }
    // Returns when every call posted so far has run (bounded: a hang fails the test).
    void drain() { drain(*binding); }
    static void drain(ui::CVBindingBrowser& target) { drain_binding(target); }
    void register_echo() {
        binding->registerBinding("requestSendChannelTextMsg",
                                 ui::makeBinding<EchoFamily>("requestSendChannelTextMsg", &EchoFamily::echo, &echo));
    }

    CapturedAppLog log;
    EchoFamily echo;
    FakeBackends fakes;
    CefRefPtr<ui::CVBindingBrowser> binding{new ui::CVBindingBrowser(fakes.setup())};
    CefRefPtr<RecordingFrame> frame{new RecordingFrame(kHomePage, /*is_main=*/true)};
    CefRefPtr<RecordingBrowser> browser{new RecordingBrowser(1, frame)};
};

}  // namespace binding_test
