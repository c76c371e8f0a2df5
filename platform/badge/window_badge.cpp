#include "badge/window_badge.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

namespace cvplatform {

namespace {

std::mutex g_mutex;
std::vector<BadgeChange> g_changes;  // guarded by g_mutex
bool g_recording = false;            // guarded by g_mutex

GdkPixbuf* pixbuf_of(const std::string& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* result = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        result = gdk_pixbuf_loader_get_pixbuf(loader);
        if (result) g_object_ref(result);
    }
    g_object_unref(loader);
    return result;
}

}  // namespace

bool set_window_badge(void* window, const std::string& icon_png, int count, const std::string& badge_png) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_recording) g_changes.push_back({count, count >= 1 ? badge_png : std::string()});
    }
    GdkPixbuf* icon = pixbuf_of(icon_png);
    if (!icon) return false;
    bool ok = true;
    if (count >= 1) {
        GdkPixbuf* badge = pixbuf_of(badge_png);
        if (!badge) {
            ok = false;
        } else {
            // Badged icon: a copy of the icon with the badge scaled to 5/8 of its side in the corner.
            GdkPixbuf* badged = gdk_pixbuf_copy(icon);
            const int w = gdk_pixbuf_get_width(badged), h = gdk_pixbuf_get_height(badged);
            const int side = std::max(1, std::min(w, h) * 5 / 8);
            const double sx = static_cast<double>(side) / gdk_pixbuf_get_width(badge);
            const double sy = static_cast<double>(side) / gdk_pixbuf_get_height(badge);
            gdk_pixbuf_composite(badge, badged, w - side, h - side, side, side, w - side, h - side, sx, sy,
                                 GDK_INTERP_NEAREST, 255);
            g_object_unref(icon);
            icon = badged;
            g_object_unref(badge);
        }
    }
    if (ok && window && GTK_IS_WINDOW(window)) gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    return ok;
}

void set_badge_change_recording(bool on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changes.clear();
    g_recording = on;
}

std::vector<BadgeChange> recorded_badge_changes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_changes;
}

void clear_recorded_badge_changes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changes.clear();
}

}  // namespace cvplatform
