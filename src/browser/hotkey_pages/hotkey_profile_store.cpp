#include "hotkey_pages/hotkey_profile_store.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace com::corvelant::client::ui {

std::string random_profile_uuid() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = generator(), low = generator();
    high = (high & ~0xF000ull) | 0x4000ull;                     // version 4
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);       // variant 10xx
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

std::vector<sync::HotKeyProfile> HotkeyProfileStore::get_hotkey_profiles() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return profiles_;
}

sync::HotKeyProfile HotkeyProfileStore::get_hotkey_profile(const std::string& uuid) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& profile : profiles_)
        if (profile.uuid == uuid) return profile;
    return {};
}

bool HotkeyProfileStore::add_hotkey_profile(sync::HotKeyProfile profile) {
    if (profile.uuid.empty()) profile.uuid = new_uuid_();
    std::lock_guard<std::mutex> guard(mutex_);
    if (refuse_writes_) return false;
    for (const auto& stored : profiles_)
        if (stored.uuid == profile.uuid) return false;
    profiles_.push_back(std::move(profile));
    return true;
}

bool HotkeyProfileStore::update_hotkey_profile(const sync::HotKeyProfile& profile) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (refuse_writes_ || profile.uuid.empty()) return false;
    for (auto& stored : profiles_)
        if (stored.uuid == profile.uuid) {
            stored = profile;
            return true;
        }
    return false;
}

bool HotkeyProfileStore::delete_hotkey_profile(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (refuse_writes_) return false;
    auto it = std::find_if(profiles_.begin(), profiles_.end(),
                           [&](const sync::HotKeyProfile& p) { return p.uuid == uuid; });
    if (it == profiles_.end()) return false;
    profiles_.erase(it);
    return true;
}

void HotkeyProfileStore::begin_item_changes() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++batch_depth_;
}

void HotkeyProfileStore::end_item_changes() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (batch_depth_ > 0) --batch_depth_;
}

void HotkeyProfileStore::set_refuse_writes(bool refuse) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_writes_ = refuse;
}

int HotkeyProfileStore::open_batches() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return batch_depth_;
}

}  // namespace com::corvelant::client::ui
