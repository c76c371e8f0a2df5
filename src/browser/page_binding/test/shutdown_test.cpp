// The binding object's explicit shut-down: once, after the page call that runs, with every later
// call answered with an error; weak handles let go of it; a page that loads anew ends what the
// old page had started.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "binding_test_support.h"
#include "input/input_manager.h"

namespace binding_test {
namespace {

// Holds the handler thread until released.
struct BlockingCall : ui::MessageBindingBase {
    BlockingCall(std::promise<void>& entered, std::shared_future<void> release)
        : entered(entered), release(std::move(release)) {}
    void invoke(CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefListValue>) override {
        entered.set_value();
        release.wait();
    }
    std::size_t parameter_count() const override { return 0; }
    std::promise<void>& entered;
    std::shared_future<void> release;
};

// The first value of the reply to `callback_id`, or -1 when none was sent.
int reply_of(const RecordingFrame& frame, int callback_id) {
    for (const auto& sent : frame.sent())
        if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == callback_id)
            return sent.arguments->GetInt(2);
    return -1;
}

CefRefPtr<CefProcessMessage> hot_reload(int callback_id) {
    return page_call("CVClient.hotReload", [callback_id](CefListValue& l) { l.SetInt(0, callback_id); });
}

TEST_F(BindingFixture, ShutdownWaitsForTheRunningCallAndAnswersEveryLaterCallWithAnError) {
    std::promise<void> entered, release;
    binding->registerBinding("hold", std::make_unique<BlockingCall>(entered, release.get_future().share()));
    const ui::CVBindingWeak weak = binding->weak();
    ASSERT_TRUE(weak.lock());

    send(page_call("CVClient.hold"));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    send(hot_reload(41));  // queued behind the running call
    auto shut = std::async(std::launch::async, [this] { binding->shutdown(); });
    // The shut-down begins at once (weak handles let go) but ends only after the running call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (weak.lock() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(binding->shutdownBegun());
    EXPECT_EQ(shut.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_NE(binding->hotkeyInput(), nullptr);  // the back ends are still up
    release.set_value();
    ASSERT_EQ(shut.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    EXPECT_EQ(binding->hotkeyInput(), nullptr);
    EXPECT_EQ(fakes.voice.count("destroyClientLib"), 1u);
    send(hot_reload(42));  // after the shut-down: answered where it arrives
    EXPECT_EQ(reply_of(*frame, 41), 1796);
    EXPECT_EQ(reply_of(*frame, 42), 1796);
    EXPECT_EQ(binding->counters().after_shutdown, 2u);
    send(page_call("CVClient.stopInputRecording"));  // no reply to give: only counted
    EXPECT_EQ(binding->counters().after_shutdown, 3u);

    binding->shutdown();  // once: nothing runs again
    EXPECT_EQ(fakes.voice.count("destroyClientLib"), 1u);
}

// A page that reloads while its recording runs has lost the flag it would stop it by: the load
// ends the recording, and the hotkeys fire again.
TEST_F(BindingFixture, AReloadedPageEndsItsInputRecordingAndHotkeysFireAgain) {
    ui::CVBindingBrowserHotkey& family = *binding;
    const std::string uuid = binding->hotkeyProfiles().get_hotkey_profiles().at(0).uuid;
    std::vector<ui::PropertyMap> keys = {{{"identifier", "Keyboard:162"}}, {{"identifier", "Keyboard:65"}}};
    ui::PropertyMap down = {{"uuid", "ptt"}, {"mode", "Mute"}, {"type", ui::uint32{3}}};
    ui::PropertyMap entry = {{"down", down}, {"keys", keys}};
    family.applyHotkeyProfile(2, {{"uuid", uuid}, {"hotkeys", std::vector<ui::PropertyMap>{entry}}},
                              ui::Callback<ui::uint32>(frame, PID_RENDERER, 1));
    EXPECT_EQ(reply_of(*frame, 1), 0);
    family.startInputRecording(ui::Callback<ui::uint32>(frame, PID_RENDERER, 2),
                               ui::PersistentCallback<std::vector<ui::PropertyMap>>(frame, PID_RENDERER, 7));
    EXPECT_EQ(reply_of(*frame, 2), 0);

    binding->pageLoadStarted();
    drain();
    bool removed = false;
    for (const auto& sent : frame->sent())
        removed = removed || (sent.name == "cvclient_persistent_callback_remove" && sent.arguments->GetInt(0) == 7);
    EXPECT_TRUE(removed);

    frame->clear();
    auto* keyboard = binding->hotkeyInput()->provider("Keyboard");
    keyboard->onKey("162", false);
    keyboard->onKey("65", false);
    ASSERT_TRUE(frame->wait_for(1));
    const auto sent = frame->sent();
    EXPECT_EQ(sent[0].name, "cvclient_event");
    EXPECT_EQ(sent[0].arguments->GetString(0).ToString(), "onHotkey");
    keyboard->onKey("65", true);
    keyboard->onKey("162", true);

    // The new page may record again (the old page's recording answered every start with 1).
    family.startInputRecording(ui::Callback<ui::uint32>(frame, PID_RENDERER, 3),
                               ui::PersistentCallback<std::vector<ui::PropertyMap>>(frame, PID_RENDERER, 8));
    EXPECT_EQ(reply_of(*frame, 3), 0);
}

}  // namespace
}  // namespace binding_test
