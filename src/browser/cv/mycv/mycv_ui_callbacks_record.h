// The record of the functions through which the account and sync glue raises its page events, in
// their fixed order (0 to 9), followed by the notices of what is not saved this run. Each may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

// What "onSyncUiStatus" reports.
enum class Sync_Ui_State : std::uint32_t { idle = 0, invalid_password = 1 };

struct MyCorvelant_UI_Callbacks {
    std::function<void(std::int32_t)> on_account_status_changed;                        // 0
    std::function<void()> on_new_badge_info;                                            // 1
    std::function<void(const std::vector<PropertyMap>&)> on_identities_changed;        // 2
    std::function<void(const PropertyMap&)> on_bookmarks_changed;                      // 3
    std::function<void()> on_hotkey_profiles_changed;                                   // 4
    std::function<void()> on_new_integration_info;                                      // 5
    std::function<void(Sync_Ui_State)> on_sync_ui_status;                               // 6
    std::function<void(std::int32_t)> on_mycv_update;                                   // 7
    std::function<void()> on_sync_deactivated;                                         // 8
    std::function<void(const std::vector<std::string>&)> on_avatars_prerequested_partially;  // 9
    // Why the bookmarks, identities and hotkey profiles are not saved (the store is held, or a
    // save failed; empty: they are saved again), and why a new recovery key was not saved; the
    // texts name no secret.
    std::function<void(const std::string&)> on_items_not_saved;
    std::function<void(const std::string&)> on_recovery_key_not_saved;
};

// The record for a binding object that offers emit_event(name[, payload]) to every open page.
template <class Binding>
std::unique_ptr<MyCorvelant_UI_Callbacks> make_mycv_ui_callbacks(Binding& binding) {
    Binding* b = &binding;
    auto record = std::make_unique<MyCorvelant_UI_Callbacks>();
    record->on_account_status_changed = [b](std::int32_t status) {
        b->emit_event("onAccountStatusChanged", static_cast<std::uint32_t>(status));
        b->emit_event("accountStatusChangedEvent");
    };
    record->on_new_badge_info = [b] { b->emit_event("onNewBadgeInfoAvailable"); };
    record->on_identities_changed = [b](const std::vector<PropertyMap>& identities) {
        b->emit_event("identitiesChangedEvent", identities);
    };
    record->on_bookmarks_changed = [b](const PropertyMap& bookmarks) { b->emit_event("bookmarksChangedEvent", bookmarks); };
    record->on_hotkey_profiles_changed = [b] { b->emit_event("hotkeyProfilesChangedEvent"); };
    record->on_new_integration_info = [b] { b->emit_event("onNewIntegrationInfoAvailable"); };
    record->on_sync_ui_status = [b](Sync_Ui_State state) {
        b->emit_event("onSyncUiStatus", static_cast<std::uint32_t>(state));
    };
    record->on_mycv_update = [b](std::int32_t request) {
        b->emit_event("mycvUpdateEvent", static_cast<std::uint32_t>(request));
    };
    record->on_sync_deactivated = [b] { b->emit_event("syncDeactivatedEvent"); };
    record->on_avatars_prerequested_partially = [b](const std::vector<std::string>& ids) {
        b->emit_event("avatarsPrerequestedPartially", ids);
    };
    record->on_items_not_saved = [b](const std::string& reason) {
        if (reason.empty())
            b->emit_event("items_saved");
        else
            b->emit_event("items_not_saved", reason);
    };
    record->on_recovery_key_not_saved = [b](const std::string& reason) {
        b->emit_event("recovery_key_not_saved", reason);
    };
    return record;
}

}  // namespace com::corvelant::client::ui
