// The tray icon and its menu as the shell uses them: I_Tray, and TrayMenuModel, the item list every
// tray keeps (ids, separators, the exit entry) from which a menu is rebuilt whenever it opens.
//
// Menu ids: 40000 the separator before the exit entry, 40001 the exit entry, 40002 + n a
// registered item (n: the number of items when it was added). An item whose text is exactly "SEP"
// is a separator. Items start disabled.
//
// TrayMenuModel is not locked: its owner calls it on one thread (the UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvplatform {

enum class TrayClickButton { left = 0, middle = 1, right = 2 };
enum class TrayClickType { down = 0, up = 1, double_click = 2 };
using TrayClickCallback = std::function<void(TrayClickButton, TrayClickType)>;

class I_Tray {
public:
    static constexpr std::uint32_t kAtEnd = 0xffffffffu;

    virtual ~I_Tray() = default;
    virtual std::uint32_t add_menu_item(const std::string& text, std::function<void()> action,
                                        std::uint32_t position = kAtEnd) = 0;
    virtual void set_menu_item_enabled(std::uint32_t id, bool enabled) = 0;
    virtual void set_menu_item_text(std::uint32_t id, const std::string& text) = 0;
    // Shows the icon of that file name ("client_talking.ico"); the empty name shows the default.
    virtual void set_icon(const std::string& name) = 0;
    // The name of the icon shown; empty for the default icon.
    virtual std::string get_icon() const = 0;
    virtual bool remove_menu_item(std::uint32_t id) = 0;
};

struct TrayMenuItem {
    bool enabled = false;
    std::string text;
    std::function<void()> action;
    std::uint32_t id = 0;
};

// One entry of a built menu.
struct TrayMenuEntry {
    std::uint32_t id = 0;
    bool separator = false;
    bool enabled = false;
    std::string text;
};

class TrayMenuModel {
public:
    static constexpr std::uint32_t kExitSeparatorId = 40000;
    static constexpr std::uint32_t kExitId = 40001;
    static constexpr std::uint32_t kFirstItemId = 40002;

    // Without an exit action the menu has no exit entry.
    TrayMenuModel(std::string exit_text, std::function<void()> exit_action);

    std::uint32_t add(const std::string& text, std::function<void()> action, std::uint32_t position);
    // False when no item has the id (the first item with it is changed).
    bool set_enabled(std::uint32_t id, bool enabled);
    bool set_text(std::uint32_t id, const std::string& text);
    bool remove(std::uint32_t id);
    // The menu as it opens: the items in order, then the separator and the exit entry.
    std::vector<TrayMenuEntry> build() const;
    // Runs the action of the entry `id` (the exit action for 40001); false when there is none.
    bool activate(std::uint32_t id) const;
    const std::vector<TrayMenuItem>& items() const { return items_; }

private:
    std::string exit_text_;
    std::function<void()> exit_action_;
    std::vector<TrayMenuItem> items_;
};

}  // namespace cvplatform
