// The hotkey family on a binding object: the default profile, a profile applied and fired through
// the input service, and the recording's persistent replies.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "binding_test_support.h"
#include "input/input_manager.h"

namespace binding_test {
namespace {

template <class... R>
ui::Callback<R...> reply_to(const CefRefPtr<RecordingFrame>& frame, int id) {
    return ui::Callback<R...>(frame, PID_RENDERER, id);
}

TEST_F(BindingFixture, HotkeyProfileAppliedFiresOnHotkeyOnce) {
    ui::CVBindingBrowserHotkey& family = *binding;
    auto profiles = binding->hotkeyProfiles().get_hotkey_profiles();
    ASSERT_EQ(profiles.size(), 1u);  // the default one, made at start-up
    EXPECT_EQ(profiles[0].name, "Default");
    const std::string uuid = profiles[0].uuid;

    std::vector<ui::PropertyMap> keys = {{{"identifier", "Keyboard:162"}}, {{"identifier", "Keyboard:65"}}};
    ui::PropertyMap down = {{"uuid", "ptt"}, {"mode", "Mute"}, {"type", ui::uint32{3}}};
    ui::PropertyMap entry = {{"down", down}, {"keys", keys}};
    family.applyHotkeyProfile(2, {{"uuid", uuid}, {"hotkeys", std::vector<ui::PropertyMap>{entry}}},
                              reply_to<ui::uint32>(frame, 1));
    family.applyHotkeyProfile(2, {{"hotkeys", std::vector<ui::PropertyMap>{}}}, reply_to<ui::uint32>(frame, 2));
    auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].arguments->GetInt(2), 0);
    EXPECT_EQ(sent[1].arguments->GetInt(2), 1538);
    frame->clear();

    auto* keyboard = binding->hotkeyInput()->provider("Keyboard");
    ASSERT_NE(keyboard, nullptr);
    keyboard->onKey("162", false);
    keyboard->onKey("65", false);
    ASSERT_TRUE(frame->wait_for(1));
    keyboard->onKey("65", false);  // repeat: nothing more
    keyboard->onKey("65", true);
    keyboard->onKey("162", true);
    sent = frame->sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "cvclient_event");
    EXPECT_EQ(sent[0].arguments->GetString(0).ToString(), "onHotkey");
    EXPECT_EQ(sent[0].arguments->GetDictionary(1)->GetString("uuid").ToString(), "ptt");

    frame->clear();
    family.getHotkeys(uuid, reply_to<ui::uint32, std::vector<ui::PropertyMap>>(frame, 3));
    family.getHotkeys("nope", reply_to<ui::uint32, std::vector<ui::PropertyMap>>(frame, 4));
    sent = frame->sent();
    ASSERT_EQ(sent.size(), 2u);
    auto list = sent[0].arguments->GetList(3);
    ASSERT_EQ(list->GetSize(), 1u);
    EXPECT_EQ(list->GetDictionary(0)->GetDictionary("down")->GetString("uuid").ToString(), "ptt");
    EXPECT_EQ(sent[1].arguments->GetInt(2), 1);
}

TEST_F(BindingFixture, InputRecordingSendsHeldKeysThenRemovesItsCallback) {
    ui::CVBindingBrowserHotkey& family = *binding;
    family.startInputRecording(reply_to<ui::uint32>(frame, 1),
                               ui::PersistentCallback<std::vector<ui::PropertyMap>>(frame, PID_RENDERER, 7));
    family.startInputRecording(reply_to<ui::uint32>(frame, 2),
                               ui::PersistentCallback<std::vector<ui::PropertyMap>>(frame, PID_RENDERER, 8));
    ASSERT_TRUE(frame->wait_for(3));
    auto sent = frame->sent();
    EXPECT_EQ(sent[0].arguments->GetInt(2), 0);
    // The refused second start withdraws its progress function before it answers 1.
    EXPECT_EQ(sent[1].name, "cvclient_persistent_callback_remove");
    EXPECT_EQ(sent[1].arguments->GetInt(0), 8);
    EXPECT_EQ(sent[2].name, "cvclient_callback");
    EXPECT_EQ(sent[2].arguments->GetInt(0), 2);
    EXPECT_EQ(sent[2].arguments->GetInt(2), 1);

    // A button still held when the warm-up's 100 ms are over is not recorded; one pressed while it
    // is held is (nothing was released in that pass).
    auto* mouse = binding->hotkeyInput()->provider("Mouse");
    mouse->onKey("1", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    mouse->onKey("4", false);
    ASSERT_TRUE(frame->wait_for(4));
    sent = frame->sent();
    EXPECT_EQ(sent[3].name, "cvclient_persistent_callback");
    EXPECT_EQ(sent[3].arguments->GetInt(0), 7);
    auto keys = sent[3].arguments->GetList(2);
    ASSERT_EQ(keys->GetSize(), 1u);
    EXPECT_EQ(keys->GetDictionary(0)->GetString("display_name").ToString(), "MOUSE BUTTON 4");
    EXPECT_EQ(keys->GetDictionary(0)->GetString("identifier").ToString(), "Mouse:4");

    family.stopInputRecording();
    sent = frame->sent();
    EXPECT_EQ(sent.back().name, "cvclient_persistent_callback_remove");
    EXPECT_EQ(sent.back().arguments->GetInt(0), 7);
    std::size_t count = sent.size();
    family.stopInputRecording();  // idle: only a debug line
    mouse->onKey("5", false);
    EXPECT_EQ(frame->sent_count(), count);
}

TEST_F(BindingFixture, KeyActivityReachesTheVoiceLibraryAndApplyingStoresAccountData) {
    ui::CVBindingBrowserHotkey& family = *binding;
    const std::string uuid = binding->hotkeyProfiles().get_hotkey_profiles().at(0).uuid;
    const std::size_t stores = binding->identitySync().account_data_requests();
    family.applyHotkeyProfile(1, {}, reply_to<ui::uint32>(frame, 1));
    family.applyHotkeyProfile(2, {{"uuid", uuid}, {"hotkeys", std::vector<ui::PropertyMap>{}}},
                              reply_to<ui::uint32>(frame, 2));
    family.applyHotkeyProfile(2, {{"hotkeys", std::vector<ui::PropertyMap>{}}}, reply_to<ui::uint32>(frame, 3));
    ASSERT_TRUE(frame->wait_for(3));
    EXPECT_EQ(binding->identitySync().account_data_requests(), stores + 2);  // not for the refused map

    // Each pass that sees a key go down or up reports it; the deadline only bounds a hang.
    auto reported = [&](std::size_t at_least) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fakes.voice.count("notifyHotkeyStateChanged") < at_least &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return fakes.voice.count("notifyHotkeyStateChanged");
    };
    auto* keyboard = binding->hotkeyInput()->provider("Keyboard");
    const std::size_t before = fakes.voice.count("notifyHotkeyStateChanged");
    keyboard->onKey("65", false);
    EXPECT_GE(reported(before + 1), before + 1);
    const std::size_t after_press = fakes.voice.count("notifyHotkeyStateChanged");
    keyboard->onKey("65", true);
    EXPECT_GE(reported(after_press + 1), after_press + 1);
}

}  // namespace
}  // namespace binding_test
