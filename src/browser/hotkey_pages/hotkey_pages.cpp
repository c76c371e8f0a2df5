#include "hotkey_pages/hotkey_pages.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

#include <cmath>
#include <optional>
#include <utility>

namespace com::corvelant::client::ui {

namespace {

// One table of action counterparts, searched from the top.
const std::pair<const char*, const char*> kModePairs[] = {
    {"Up", "Down"},
    {"Down", "Up"},
    {"Activate", "Deactivate"},
    {"Deactivate", "Activate"},
    {"ActivateReply", "DeactivateReply"},
    {"DeactivateReply", "ActivateReply"},
    {"ActivateLocalMute", "DeactivateLocalMute"},
    {"DeactivateLocalMute", "ActivateLocalMute"},
    {"ActivateReplyPushToWhisper", "DeactivateReplyPushToWhisper"},
    {"DeactivateReplyPushToWhisper", "ActivateReplyPushToWhisper"},
    {"ActivatePushToWhisper", "DeactivatePushToWhisper"},
    {"DeactivatePushToWhisper", "ActivatePushToWhisper"},
    {"Stylesheet Helper", "Stylesheet Helper"},
};

// Actions that belong to the release half of a pair; their entry is their counterpart's.
const char* const kReleaseActionModes[] = {"Deactivate", "DeactivateReply", "EnableLocalMute",
                                           "DeactivatePushToWhisper", "DeactivateReplyPushToWhisper"};

bool is_release_action(const std::string& mode) {
    for (const char* name : kReleaseActionModes)
        if (mode == name) return true;
    return false;
}

bool partner_is(const std::string& mode, const std::string& expected) {
    const char* partner = hotkey_mode_partner(mode);
    return partner && expected == partner;
}

template <class T>
const T* get_if(const PropertyMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : std::get_if<T>(&it->second.storage());
}

std::optional<uint32_t> read_action_type(const PropertyMap& map) {
    auto it = map.find("type");
    if (it == map.end()) return std::nullopt;
    const VariantStorage& v = it->second.storage();
    if (auto p = std::get_if<uint16_t>(&v)) return *p;
    if (auto p = std::get_if<int32_t>(&v)) return static_cast<uint32_t>(*p);
    if (auto p = std::get_if<uint32_t>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return static_cast<uint32_t>(*p);
    if (auto p = std::get_if<uint64_t>(&v)) return static_cast<uint32_t>(*p);
    if (auto p = std::get_if<double>(&v)) {
        // Truncated; a value no integer holds is not a type.
        if (!std::isfinite(*p) || *p <= -9.2e18 || *p >= 9.2e18) return std::nullopt;
        return static_cast<uint32_t>(static_cast<int64_t>(*p));
    }
    return std::nullopt;
}

// The identifiers of an entry's "keys"; nullopt when a key map holds no string "identifier".
std::optional<std::vector<std::string>> read_keys(const PropertyMap& entry, bool& present) {
    present = false;
    const auto* list = get_if<std::vector<PropertyMap>>(entry, "keys");
    if (!list) return std::vector<std::string>{};
    present = true;
    std::vector<std::string> keys;
    for (const PropertyMap& key : *list) {
        const auto* id = get_if<std::string>(key, "identifier");
        if (!id) return std::nullopt;
        keys.push_back(*id);
    }
    return keys;
}

PropertyMap key_map(input::InputManager& input, const std::string& key, const sync::HotKey& hotkey) {
    return {{"display_name", input.keyDisplayName(key, hotkey)}, {"identifier", key}};
}

}  // namespace

const char* hotkey_mode_partner(const std::string& mode) {
    for (const auto& [name, partner] : kModePairs)
        if (mode == name) return partner;
    return nullptr;
}

bool hotkey_is_paired(const sync::HotKey& hotkey) {
    return hotkey.action_type == 320 || hotkey.action_type == 608 || hotkey.action_auto;
}

sync::HotKey find_companion_hotkey(const sync::HotKey& h, const std::vector<sync::HotKey>& list) {
    for (const sync::HotKey& p : list) {
        if (p.action_auto && h.action_auto && p.event_type == h.event_type && p.keys == h.keys &&
            partner_is(p.event_mode, h.event_mode) && p.action_type == h.action_type &&
            partner_is(p.action_mode, h.action_mode) && p.action_profiles == h.action_profiles)
            return p;
    }
    return {};
}

bool hotkey_lacks_companion(const sync::HotKey& hotkey, const std::vector<sync::HotKey>& list) {
    return (hotkey.action_type == 320 || hotkey.action_type == 608) &&
           find_companion_hotkey(hotkey, list) == sync::HotKey{};
}

PropertyMap hotkey_action_map(const sync::HotKey& hotkey) {
    return {{"uuid", hotkey.event_uuid},
            {"mode", hotkey.action_mode},
            {"type", static_cast<uint32_t>(hotkey.action_type)},
            {"description", hotkey.action_description}};
}

std::vector<PropertyMap> hotkey_profile_entries(const std::vector<sync::HotKeyProfile>& profiles) {
    std::vector<PropertyMap> entries;
    for (const auto& profile : profiles)
        entries.push_back({{"uuid", profile.uuid},
                           {"name", profile.name},
                           {"is_default", profile.is_default},
                           {"is_remote", profile.location == sync::Sync_Location_Remote}});
    return entries;
}

std::vector<PropertyMap> hotkeys_to_page_list(const sync::HotKeyProfile& profile, input::InputManager& input) {
    std::vector<PropertyMap> list;
    for (const sync::HotKey& h : profile.hotkeys) {
        std::vector<PropertyMap> keys;
        for (const auto& key : h.keys) keys.push_back(key_map(input, key, h));
        bool paired = hotkey_is_paired(h);
        if (paired && is_release_action(h.action_mode)) continue;
        bool up = h.event_mode == "Up";
        PropertyMap own = hotkey_action_map(h), other;
        if (hotkey_mode_partner(h.action_mode) && paired) {
            if (hotkey_lacks_companion(h, profile.hotkeys)) continue;
            other = hotkey_action_map(find_companion_hotkey(h, profile.hotkeys));
        }
        list.push_back({{"up", up ? own : other}, {"down", up ? other : own}, {"keys", std::move(keys)}});
    }
    return list;
}

uint32_t store_page_hotkey_profile(HotkeyProfileStore& store, const PropertyMap& map) {
    const auto* uuid = get_if<std::string>(map, "uuid");
    if (!uuid) return cverr::invalid_parameter;
    sync::HotKeyProfile profile = store.get_hotkey_profile(*uuid);
    if (const auto* is_default = get_if<bool>(map, "is_default")) profile.is_default = *is_default;

    const std::vector<sync::HotKey> before = profile.hotkeys;
    std::vector<sync::HotKey> hotkeys;
    if (const auto* entries = get_if<std::vector<PropertyMap>>(map, "hotkeys")) {
        for (const PropertyMap& entry : *entries) {
            const auto* up_map = get_if<PropertyMap>(entry, "up");
            const auto* down_map = get_if<PropertyMap>(entry, "down");
            PropertyMap up = up_map ? *up_map : PropertyMap{};
            PropertyMap down = down_map ? *down_map : PropertyMap{};
            bool action_auto = !up.empty() && !down.empty();
            bool keys_present = false;
            auto keys = read_keys(entry, keys_present);
            for (auto [action, mode] : {std::pair<const PropertyMap*, const char*>{&up, "Up"}, {&down, "Down"}}) {
                if (action->empty()) continue;
                const auto* action_uuid = get_if<std::string>(*action, "uuid");
                if (!action_uuid || !keys) return cverr::invalid_parameter;  // nothing stored
                sync::HotKey hotkey;
                bool found = false;
                for (const auto& stored : before)
                    if (stored.event_uuid == *action_uuid) {
                        hotkey = stored;
                        found = true;
                        break;
                    }
                hotkey.event_mode = mode;
                if (!found) {
                    hotkey.event_uuid = *action_uuid;
                    hotkey.action_profiles.clear();
                }
                if (const auto* action_mode = get_if<std::string>(*action, "mode")) hotkey.action_mode = *action_mode;
                if (auto type = read_action_type(*action)) hotkey.action_type = *type;
                if (keys_present) hotkey.keys = *keys;
                hotkey.action_auto = action_auto;
                hotkeys.push_back(std::move(hotkey));
            }
        }
    }
    profile.hotkeys = std::move(hotkeys);
    store.begin_item_changes();
    store.update_hotkey_profile(profile);  // a refusal is not reported
    store.end_item_changes();
    return 0;
}

void reload_hotkeys(const HotkeyReloadContext& context) {
    for (int round = 0;; ++round) {
        bool may_repair = round == 0;
        context.input.clearHotkeys();
        auto profiles = context.store.get_hotkey_profiles();
        if (profiles.empty()) {
            if (!may_repair) {
                context.log_error("no hotkey profile after creating the default one");
                return;
            }
            sync::HotKeyProfile profile;
            profile.name = "Default";
            profile.is_default = true;
            profile.uuid = context.store.new_uuid();
            if (context.is_logged_in && context.is_logged_in()) {
                profile.location = sync::Sync_Location_Remote;
                profile.sync_version_uuid = context.store.new_uuid();
            }
            if (!context.store.add_hotkey_profile(profile)) {
                context.log_error("failed to create default hotkey profile");
                return;
            }
            continue;
        }
        bool any_default = false;
        for (const auto& profile : profiles) {
            if (!profile.is_default) continue;
            any_default = true;
            for (const auto& hotkey : profile.hotkeys)
                if (!hotkey_lacks_companion(hotkey, profile.hotkeys)) context.input.addHotkey(hotkey);
        }
        if (any_default) return;
        if (!may_repair) {
            context.log_error("no default hotkey profile after marking one");
            return;
        }
        profiles.front().is_default = true;
        if (!context.store.update_hotkey_profile(profiles.front())) return;
    }
}

uint32_t HotkeyRecorder::start(input::InputManager& input, Send send, Remove remove) {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (recording_) return 1;
    recording_ = input.startRecording();
    {
        std::lock_guard<std::mutex> guard(handle_mutex_);
        send_ = std::move(send);
        remove_ = std::move(remove);
    }
    recording_->setCallback([this, &input](const std::vector<std::string>& keys) {
        // Runs on the input thread; the display names come before the handle lock.
        std::vector<PropertyMap> maps;
        for (const auto& key : keys) maps.push_back(key_map(input, key, sync::HotKey{}));
        std::lock_guard<std::mutex> guard(handle_mutex_);
        if (send_) send_(maps);
    });
    return 0;
}

bool HotkeyRecorder::stop() {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (!recording_) return false;
    // End the recording first: once it is gone no key function runs or starts.
    recording_.reset();
    Remove remove;
    {
        std::lock_guard<std::mutex> guard(handle_mutex_);
        send_ = nullptr;
        remove = std::move(remove_);
        remove_ = nullptr;
    }
    if (remove) remove();
    return true;
}

bool HotkeyRecorder::recording() const {
    std::lock_guard<std::mutex> state(state_mutex_);
    return recording_ != nullptr;
}

}  // namespace com::corvelant::client::ui
