// RecordingTray: an I_Tray that keeps its menu in the real model and records every icon shown.
// One thread at a time (the test's "UI thread").
#pragma once

#include <string>
#include <vector>

#include "tray/tray.h"

namespace cv_testing {

class RecordingTray : public cvplatform::I_Tray {
public:
    explicit RecordingTray(std::function<void()> exit_action = {}) : model_("Exit", std::move(exit_action)) {}

    std::uint32_t add_menu_item(const std::string& text, std::function<void()> action,
                                std::uint32_t position = kAtEnd) override {
        return model_.add(text, std::move(action), position);
    }
    void set_menu_item_enabled(std::uint32_t id, bool enabled) override { model_.set_enabled(id, enabled); }
    void set_menu_item_text(std::uint32_t id, const std::string& text) override { model_.set_text(id, text); }
    void set_icon(const std::string& name) override {
        icon_ = name;
        icons_.push_back(name.empty() ? "tray_not_connected.ico" : name);
    }
    std::string get_icon() const override { return icon_; }
    bool remove_menu_item(std::uint32_t id) override { return model_.remove(id); }

    // The icon file names shown, in order (the default as "tray_not_connected.ico").
    const std::vector<std::string>& icons() const { return icons_; }
    // "text" of enabled entries, "(text)" of disabled ones, "-" for separators.
    std::vector<std::string> menu() const {
        std::vector<std::string> out;
        for (const auto& entry : model_.build())
            out.push_back(entry.separator ? "-" : entry.enabled ? entry.text : "(" + entry.text + ")");
        return out;
    }
    cvplatform::TrayMenuModel& model() { return model_; }

private:
    cvplatform::TrayMenuModel model_;
    std::string icon_;
    std::vector<std::string> icons_;
};

}  // namespace cv_testing
