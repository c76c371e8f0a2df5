#include "tray/tray.h"

namespace cvplatform {

TrayMenuModel::TrayMenuModel(std::string exit_text, std::function<void()> exit_action)
    : exit_text_(std::move(exit_text)), exit_action_(std::move(exit_action)) {}

std::uint32_t TrayMenuModel::add(const std::string& text, std::function<void()> action, std::uint32_t position) {
    TrayMenuItem item;
    item.text = text;
    item.action = std::move(action);
    item.id = kFirstItemId + static_cast<std::uint32_t>(items_.size());
    const std::uint32_t id = item.id;
    if (position == I_Tray::kAtEnd || position >= items_.size())
        items_.push_back(std::move(item));
    else
        items_.insert(items_.begin() + position, std::move(item));
    return id;
}

bool TrayMenuModel::set_enabled(std::uint32_t id, bool enabled) {
    for (auto& item : items_)
        if (item.id == id) {
            item.enabled = enabled;
            return true;
        }
    return false;
}

bool TrayMenuModel::set_text(std::uint32_t id, const std::string& text) {
    for (auto& item : items_)
        if (item.id == id) {
            item.text = text;
            return true;
        }
    return false;
}

bool TrayMenuModel::remove(std::uint32_t id) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->id == id) {
            items_.erase(it);
            return true;
        }
    return false;
}

std::vector<TrayMenuEntry> TrayMenuModel::build() const {
    std::vector<TrayMenuEntry> entries;
    for (const auto& item : items_) {
        if (item.text == "SEP")
            entries.push_back({item.id, /*separator=*/true, false, {}});
        else
            entries.push_back({item.id, false, item.enabled, item.text});
    }
    if (exit_action_) {
        entries.push_back({kExitSeparatorId, /*separator=*/true, false, {}});
        entries.push_back({kExitId, false, /*enabled=*/true, exit_text_});
    }
    return entries;
}

bool TrayMenuModel::activate(std::uint32_t id) const {
    if (id == kExitId) {
        if (!exit_action_) return false;
        exit_action_();
        return true;
    }
    for (const auto& item : items_)
        if (item.id == id) {
            if (!item.action) return false;
            const auto action = item.action;  // the action may change the items
            action();
            return true;
        }
    return false;
}

}  // namespace cvplatform
