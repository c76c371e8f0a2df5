#include "tray/indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

namespace cvplatform {

namespace {

constexpr const char* kDefaultIcon = "tray_not_connected";

// "client_talking.ico" -> "client_talking"; only plain file names (no folders) are looked up.
std::string icon_stem(const std::string& name) {
    if (name.find('/') != std::string::npos || name.empty()) return {};
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

struct IndicatorTray::Native {
    AppIndicator* indicator = nullptr;
    GtkWidget* secondary = nullptr;  // the hidden entry the host activates
};

IndicatorTray::IndicatorTray(Options options)
    : options_(std::move(options)),
      icon_folder_(options_.program_folder / "html" / "client_ui" / "images" / "icons"),
      model_(options_.exit_text, options_.exit_action),
      native_(std::make_unique<Native>()) {
    native_->indicator = app_indicator_new(options_.id.c_str(), kDefaultIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(native_->indicator, icon_folder_.c_str());
    app_indicator_set_title(native_->indicator, options_.tooltip.c_str());
    app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (is_file(icon_folder_ / (std::string(kDefaultIcon) + ".png")))
        icon_file_ = (icon_folder_ / (std::string(kDefaultIcon) + ".png")).string();
    rebuild_menu();
}

IndicatorTray::~IndicatorTray() {
    if (native_->indicator) {
        app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(native_->indicator);
    }
}

void IndicatorTray::log(const std::string& text) const {
    if (options_.log_debug) options_.log_debug(text);
}

std::uint32_t IndicatorTray::add_menu_item(const std::string& text, std::function<void()> action,
                                           std::uint32_t position) {
    const std::uint32_t id = model_.add(text, std::move(action), position);
    log("Tray: entry " + std::to_string(id) + " \"" + text + "\" added");
    rebuild_menu();
    return id;
}

void IndicatorTray::set_menu_item_enabled(std::uint32_t id, bool enabled) {
    if (!model_.set_enabled(id, enabled)) return;
    log("Tray: entry " + std::to_string(id) + (enabled ? " enabled" : " disabled"));
    rebuild_menu();
}

void IndicatorTray::set_menu_item_text(std::uint32_t id, const std::string& text) {
    if (!model_.set_text(id, text)) return;
    log("Tray: entry " + std::to_string(id) + " now \"" + text + "\"");
    rebuild_menu();
}

bool IndicatorTray::remove_menu_item(std::uint32_t id) {
    if (!model_.remove(id)) return false;
    log("Tray: entry " + std::to_string(id) + " removed");
    rebuild_menu();
    return true;
}

void IndicatorTray::set_icon(const std::string& name) {
    const std::string stem = icon_stem(name);
    const std::filesystem::path file = icon_folder_ / (stem + ".png");
    const bool found = !stem.empty() && is_file(file);
    const std::string shown = found ? name : std::string();
    if (shown == icon_ && !(found && icon_file_.empty())) return;
    icon_ = shown;
    icon_file_ = found ? file.string() : (icon_folder_ / (std::string(kDefaultIcon) + ".png")).string();
    if (!found && !is_file(icon_file_)) icon_file_.clear();
    app_indicator_set_icon_full(native_->indicator, found ? stem.c_str() : kDefaultIcon, options_.tooltip.c_str());
    log("Tray: icon " + (found ? name : std::string("tray_not_connected.ico")) +
        (!name.empty() && !found ? " (" + name + " is missing)" : std::string()));
}

void IndicatorTray::secondary_activate() {
    if (options_.click) options_.click(TrayClickButton::left, TrayClickType::down);
}

bool IndicatorTray::activate_entry(std::uint32_t id) { return model_.activate(id); }

void IndicatorTray::rebuild_menu() {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuEntry& entry : model_.build()) {
        GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!entry.separator) {
            gtk_widget_set_sensitive(item, entry.enabled);
            g_object_set_data(G_OBJECT(item), "cv-tray-id", GUINT_TO_POINTER(entry.id));
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                                 const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "cv-tray-id"));
                                 static_cast<IndicatorTray*>(self)->activate_entry(id);
                             }),
                             this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    // The host activates this entry on its secondary activation; it is never shown.
    GtkWidget* secondary = gtk_menu_item_new_with_label(options_.tooltip.c_str());
    gtk_widget_set_no_show_all(secondary, TRUE);
    g_signal_connect(secondary, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer self) { static_cast<IndicatorTray*>(self)->secondary_activate(); }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), secondary);
    // The old menu, and the old target with it, goes when the new one is set.
    app_indicator_set_secondary_activate_target(native_->indicator, nullptr);
    app_indicator_set_menu(native_->indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(native_->indicator, secondary);
    native_->secondary = secondary;
}

}  // namespace cvplatform
