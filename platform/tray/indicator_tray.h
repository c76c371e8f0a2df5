// IndicatorTray: the tray as a status-notifier indicator. The menu is rebuilt from the items on
// every change (a separator for "SEP", disabled items insensitive, then the exit entry). Icons are
// PNG files in <program>/html/client_ui/images/icons under the names the shell asks for, with
// ".png" in place of ".ico"; the default is "tray_not_connected". A missing file shows the default
// and is tried again next time.
//
// The indicator has no left-button event: its secondary activation is reported to the click
// callback as the left button going down. Other clicks open the menu (the host does that). Without
// a status-notifier host (or a session bus) it still works; every icon and entry change is written
// to `log_debug`.
//
// UI (GTK main) thread only; GTK must be initialised.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tray/tray.h"

namespace cvplatform {

class IndicatorTray : public I_Tray {
public:
    struct Options {
        std::string id;       // the indicator's id ("CV Client")
        std::string tooltip;  // its title
        std::filesystem::path program_folder;
        TrayClickCallback click;
        std::string exit_text;
        std::function<void()> exit_action;
        std::function<void(const std::string&)> log_debug;
    };
    explicit IndicatorTray(Options options);
    ~IndicatorTray() override;
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    std::uint32_t add_menu_item(const std::string& text, std::function<void()> action,
                                std::uint32_t position = kAtEnd) override;
    void set_menu_item_enabled(std::uint32_t id, bool enabled) override;
    void set_menu_item_text(std::uint32_t id, const std::string& text) override;
    void set_icon(const std::string& name) override;
    std::string get_icon() const override { return icon_; }
    bool remove_menu_item(std::uint32_t id) override;

    // What the host's secondary activation does: the click callback with the left button down.
    void secondary_activate();
    // Runs the menu entry `id` as a click on it would.
    bool activate_entry(std::uint32_t id);
    // The icon file shown, as a path ("" for the default when its file is missing too).
    std::string icon_file() const { return icon_file_; }

private:
    struct Native;
    void rebuild_menu();
    void log(const std::string& text) const;

    Options options_;
    std::filesystem::path icon_folder_;
    TrayMenuModel model_;
    std::string icon_;
    std::string icon_file_;
    std::unique_ptr<Native> native_;
};

}  // namespace cvplatform
