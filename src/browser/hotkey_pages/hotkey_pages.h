// The hotkey page functions' work, apart from the reply handles: the page forms of profiles and
// hotkeys, storing a profile the page sends, loading the default profile's hotkeys into the input
// service, and the input recording with its reply handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hotkey_pages/hotkey_profile_store.h"
#include "input/input_manager.h"
#include "page_api/page_values.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::client::ui {

// The partner of an action or event mode ("Up" <-> "Down", "Activate" <-> "Deactivate", ...);
// nullptr when the name has none.
const char* hotkey_mode_partner(const std::string& mode);
// Action types 320 and 608, or action_auto: stored as a press and a release hotkey.
bool hotkey_is_paired(const sync::HotKey& hotkey);
// The other half of `hotkey`'s pair in `list`; the empty hotkey when there is none.
sync::HotKey find_companion_hotkey(const sync::HotKey& hotkey, const std::vector<sync::HotKey>& list);
bool hotkey_lacks_companion(const sync::HotKey& hotkey, const std::vector<sync::HotKey>& list);

PropertyMap hotkey_action_map(const sync::HotKey& hotkey);
std::vector<PropertyMap> hotkey_profile_entries(const std::vector<sync::HotKeyProfile>& profiles);
// The page's entries of a profile: one per hotkey or pair, {"up", "down", "keys"}.
std::vector<PropertyMap> hotkeys_to_page_list(const sync::HotKeyProfile& profile, input::InputManager& input);

// Stores the profile map the page sends (its "hotkeys" replace the stored ones). Answers 0, or
// cverr::invalid_parameter with nothing stored when the map lacks a string "uuid", an action lacks
// a string "uuid" or a key map lacks a string "identifier".
uint32_t store_page_hotkey_profile(HotkeyProfileStore& store, const PropertyMap& map);

struct HotkeyReloadContext {
    HotkeyProfileStore& store;
    input::InputManager& input;
    std::function<bool()> is_logged_in;
    std::function<void(const std::string&)> log_error;
};
// Loads the hotkeys of the default profile(s) into the input service, creating a default profile
// when there is none and marking the first one default when none is. One such repair per call:
// a store that still reports no (default) profile afterwards is logged, not retried.
void reload_hotkeys(const HotkeyReloadContext& context);

// The one input recording and the reply handle it answers through. Start and stop come from the
// page's thread; the key function runs on the input thread.
class HotkeyRecorder {
public:
    using Send = std::function<void(const std::vector<PropertyMap>&)>;
    using Remove = std::function<void()>;

    // 0 when the recording starts, 1 when one is already running (nothing changes then).
    uint32_t start(input::InputManager& input, Send send, Remove remove);
    // Removes the handle and ends the recording; false when none runs.
    bool stop();
    bool recording() const;

private:
    mutable std::mutex state_mutex_;
    std::unique_ptr<input::InputRecording> recording_;
    std::mutex handle_mutex_;  // guards send_ and remove_; nothing calls the input service under it
    Send send_;
    Remove remove_;
};

}  // namespace com::corvelant::client::ui
