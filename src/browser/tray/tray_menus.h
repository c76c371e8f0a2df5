// The tray's four mute entries ("Mute output", "Unmute output", "Mute input", "Unmute input") and
// its icon, kept in step with the voice connections: not connected, hardware off, muted, active,
// talking.
//
// tray_add_menus adds the entries, refreshes once and registers the binding's own-variable,
// connect-status and talk-status listeners. The listeners run on the voice library's threads; they
// only post their work to the UI thread, where the tray lives. The returned TrayMenus removes the
// listeners when it goes, and work already posted then finds it gone and does nothing; it must go
// on the UI thread, before the tray.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tray/tray.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;
struct VoiceLibApi;

// Runs a job on the UI thread.
using UiPoster = std::function<void(std::function<void()>)>;

// The state of one direction (output or input) of the voice connections.
enum class TrayAudioState { not_connected = 0, hardware_off = 1, muted = 2, active = 3 };

class TrayMenus {
public:
    struct Shared;
    explicit TrayMenus(std::shared_ptr<Shared> shared);
    ~TrayMenus();
    TrayMenus(const TrayMenus&) = delete;
    TrayMenus& operator=(const TrayMenus&) = delete;

    // Algorithms of the tray, on the UI thread; public for tests.
    void refresh_icon();
    void refresh_entries(bool input);

private:
    std::shared_ptr<Shared> shared_;
};

// On the UI thread, right after the tray is made.
std::unique_ptr<TrayMenus> tray_add_menus(cvplatform::I_Tray& tray, CVBindingBrowser& binding, UiPoster post_to_ui);

}  // namespace com::corvelant::client::ui
