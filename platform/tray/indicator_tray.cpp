#include "tray/indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace cvplatform {

namespace {

constexpr const char* kDefaultIcon = "tray_not_connected";

// "client_talking.ico" -> "client_talking"; only plain file names (no folders) are looked up.
std::string icon_stem(const std::string& name) {
    if (name.find('/') != std::string::npos || name.empty()) return {};
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The indicator library's own status icon (shown where the session has no tray host) looks the
// icon folder up in the default icon theme's search path at each icon, and its lookup reads past
// the path's end until it meets something when the folder is not there. With the folder on the
// path from the start the lookup always ends on it.
void put_on_icon_search_path(const std::string& folder) {
    if (!gdk_screen_get_default()) return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool there = false;
    for (gint i = 0; i < count && !there; ++i) there = folder == path[i];
    g_strfreev(path);
    if (!there) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

struct IndicatorTray::Native {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;       // owned (one reference)
    GtkWidget* secondary = nullptr;  // the hidden entry the host activates
    std::vector<GtkWidget*> widgets;  // one per entry of `entries`, owned by the menu
    std::vector<TrayMenuEntry> entries;
};

IndicatorTray::IndicatorTray(Options options)
    : options_(std::move(options)),
      icon_folder_(options_.program_folder / "html" / "client_ui" / "images" / "icons"),
      model_(options_.exit_text, options_.exit_action),
      native_(std::make_unique<Native>()) {
    // Without a session bus there is no host to show an indicator, and the indicator library's
    // own fallback then misbehaves: the tray keeps its menu and logs, and shows nothing.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus) {
        put_on_icon_search_path(icon_folder_.string());
        native_->indicator = app_indicator_new(options_.id.c_str(), kDefaultIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(native_->indicator, icon_folder_.c_str());
        app_indicator_set_title(native_->indicator, options_.tooltip.c_str());
        app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } else {
        log("Tray: no session bus; the indicator is not shown");
    }
    if (is_file(icon_folder_ / (std::string(kDefaultIcon) + ".png")))
        icon_file_ = (icon_folder_ / (std::string(kDefaultIcon) + ".png")).string();
    rebuild_menu();
}

IndicatorTray::~IndicatorTray() {
    if (native_->indicator) {
        app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(native_->indicator);
    }
    if (native_->menu) {
        gtk_widget_destroy(native_->menu);
        g_object_unref(native_->menu);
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
    if (native_->indicator)
        app_indicator_set_icon_full(native_->indicator, found ? stem.c_str() : kDefaultIcon, options_.tooltip.c_str());
    log("Tray: icon " + (found ? name : std::string("tray_not_connected.ico")) +
        (!name.empty() && !found ? " (" + name + " is missing)" : std::string()));
}

void IndicatorTray::secondary_activate() {
    if (options_.click) options_.click(TrayClickButton::left, TrayClickType::down);
}

bool IndicatorTray::activate_entry(std::uint32_t id) { return model_.activate(id); }

void IndicatorTray::rebuild_menu() {
    // One menu for the indicator's life: the host's menu server keeps referring to it, so entries
    // change in place, and only a change of the entries' ids or order replaces its children.
    if (!native_->menu) {
        native_->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
        // The host activates this entry on its secondary activation; it is never shown.
        native_->secondary = gtk_menu_item_new_with_label(options_.tooltip.c_str());
        gtk_widget_set_no_show_all(native_->secondary, TRUE);
        g_signal_connect(native_->secondary, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                             static_cast<IndicatorTray*>(self)->secondary_activate();
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(native_->menu), native_->secondary);
        if (native_->indicator) {
            app_indicator_set_menu(native_->indicator, GTK_MENU(native_->menu));
            app_indicator_set_secondary_activate_target(native_->indicator, native_->secondary);
        }
    }
    const std::vector<TrayMenuEntry> entries = model_.build();
    bool same_layout = entries.size() == native_->entries.size();
    for (std::size_t i = 0; same_layout && i < entries.size(); ++i)
        same_layout = entries[i].id == native_->entries[i].id && entries[i].separator == native_->entries[i].separator;
    if (!same_layout) {
        for (GtkWidget* widget : native_->widgets) gtk_widget_destroy(widget);
        native_->widgets.clear();
        int position = 0;
        for (const TrayMenuEntry& entry : entries) {
            GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
            if (!entry.separator) {
                g_object_set_data(G_OBJECT(item), "cv-tray-id", GUINT_TO_POINTER(entry.id));
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                                     const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "cv-tray-id"));
                                     static_cast<IndicatorTray*>(self)->activate_entry(id);
                                 }),
                                 this);
            }
            gtk_menu_shell_insert(GTK_MENU_SHELL(native_->menu), item, position++);
            gtk_widget_show(item);
            native_->widgets.push_back(item);
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator) continue;
        gtk_menu_item_set_label(GTK_MENU_ITEM(native_->widgets[i]), entries[i].text.c_str());
        gtk_widget_set_sensitive(native_->widgets[i], entries[i].enabled);
    }
    native_->entries = entries;
}

}  // namespace cvplatform
