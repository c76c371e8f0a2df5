// The hotkey family: profiles, the default profile's hotkeys in the input service, "onHotkey" and
// the input recording. The work itself lies in hotkey_pages/; this file adapts it to the replies.
#include "app_logger/app_logger.h"
#include "cv/mycv/account.h"
#include "hotkey_pages/hotkey_pages.h"
#include "input/input_providers.h"
#include "input/x11_input.h"
#include "page_binding/binding_families.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

namespace {

// The input service's key activity, reported to the voice library once it is known. Runs on the
// input thread; never logs (key events stay out of the log).
input::InputManagerOptions key_activity_options(std::atomic<unsigned int (*)()>& notify) {
    input::InputManagerOptions options;
    options.key_activity = [&notify] {
        if (auto function = notify.load()) (void)function();
    };
    return options;
}

}  // namespace

CVBindingBrowserHotkey::CVBindingBrowserHotkey(CVBindingBrowser* binding)
    : binding_(binding), input_(std::make_unique<input::InputManager>(key_activity_options(notify_key_activity_))),
      recorder_(std::make_unique<HotkeyRecorder>()) {
    std::string error;
    if (auto x11 = input::X11Input::open("", error)) {
        input_->addProvider(std::make_unique<input::X11KeyboardInputProvider>(*input_, x11));
        input_->addProvider(std::make_unique<input::X11MouseInputProvider>(*input_, x11));
    } else {
        app_log(spdlog::level::warn, "Hotkeys: no system-wide key input ({})", error);
        input_->addProvider(std::make_unique<input::KeyboardInputProvider>(*input_));
        input_->addProvider(std::make_unique<input::MouseInputProvider>(*input_));
    }
    input_->addListener([binding](const sync::HotKey& hotkey, bool) {
        binding->emit_event("onHotkey", hotkey_action_map(hotkey));
    });
}

CVBindingBrowserHotkey::~CVBindingBrowserHotkey() { stopHotkeyInput(); }

void CVBindingBrowserHotkey::stopHotkeyInput() {
    if (recorder_) recorder_->stop();
    input_.reset();
}

void CVBindingBrowserHotkey::reload_hotkeys() {
    // The binding's start-up runs this once the voice library's table is in place.
    notify_key_activity_ = binding_->voiceLib().notifyHotkeyStateChanged;
    if (!input_) return;
    reload_hotkeys_into(*input_);
}

void CVBindingBrowserHotkey::reload_hotkeys_into(input::InputManager& manager) {
    ::com::corvelant::client::ui::reload_hotkeys(
        {binding_->hotkeyProfiles(), manager,
         [this] {
             MyCorvelant* container = binding_->myCorvelantContainer();
             return container && container->account() && container->account()->is_logged_in();
         },
         [](const std::string& text) { app_log(spdlog::level::err, "{}", text); }});
}

void CVBindingBrowserHotkey::getHotkeyProfiles(Callback<vector<PropertyMap>> reply) {
    reply(hotkey_profile_entries(binding_->hotkeyProfiles().get_hotkey_profiles()));
}

void CVBindingBrowserHotkey::addHotkeyProfile(string name, Callback<uint32> reply) {
    sync::HotKeyProfile profile;
    profile.name = std::move(name);
    reply(binding_->hotkeyProfiles().add_hotkey_profile(std::move(profile)) ? 1u : 0u);
}

void CVBindingBrowserHotkey::deleteHotkeyProfile(string uuid, Callback<uint32> reply) {
    reply(binding_->hotkeyProfiles().delete_hotkey_profile(uuid) ? 1u : 0u);
}

void CVBindingBrowserHotkey::renameHotkeyProfile(string uuid, string name, Callback<uint32> reply) {
    auto& store = binding_->hotkeyProfiles();
    sync::HotKeyProfile profile = store.get_hotkey_profile(uuid);
    if (profile == sync::HotKeyProfile{}) {
        reply(0u);
        return;
    }
    profile.name = std::move(name);
    reply(store.update_hotkey_profile(profile) ? 1u : 0u);
}

void CVBindingBrowserHotkey::getHotkeys(string uuid, Callback<uint32, vector<PropertyMap>> reply) {
    sync::HotKeyProfile profile = binding_->hotkeyProfiles().get_hotkey_profile(uuid);
    if (profile == sync::HotKeyProfile{} || !input_) {
        reply(1u, vector<PropertyMap>{});
        return;
    }
    reply(0u, hotkeys_to_page_list(profile, *input_));
}

void CVBindingBrowserHotkey::startInputRecording(Callback<uint32> reply,
                                                 PersistentCallback<vector<PropertyMap>> keys) {
    // A refused start withdraws the page's progress function before the answer, so the renderer
    // does not keep a function that nothing will ever call or remove.
    if (!input_) {
        keys.remove();
        reply(1u);
        return;
    }
    auto handle = std::make_shared<PersistentCallback<vector<PropertyMap>>>(std::move(keys));
    uint32 status = recorder_->start(
        *input_, [handle](const vector<PropertyMap>& maps) { handle->invoke(maps); },
        [handle] { handle->remove(); });
    if (status != 0) handle->remove();
    reply(status);
}

void CVBindingBrowserHotkey::stopInputRecording() {
    if (!recorder_->stop())
        app_log(spdlog::level::debug, "Attempting to stop recording when no recording is active");
}

void CVBindingBrowserHotkey::applyHotkeyProfile(int mode, PropertyMap profile, Callback<uint32> reply) {
    if (mode == 2) {
        uint32 status = store_page_hotkey_profile(binding_->hotkeyProfiles(), profile);
        if (status != 0) {
            reply(status);
            return;
        }
    }
    binding_->identitySync().store_account_data();
    reload_hotkeys();
    reply(0u);
}

}  // namespace com::corvelant::client::ui
