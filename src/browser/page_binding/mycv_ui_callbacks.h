// The record of ten functions through which the account and sync glue raises its page events. Each
// function holds a plain pointer to the binding object it was built for and turns one notification
// into one event (the account status into two).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "page_api/page_values.h"
#include "page_binding/account_glue.h"
#include "page_binding/identity_sync.h"

namespace com::corvelant3::cv_common {
class IO_Service_Handler;
}

namespace com::corvelant::client::ui {

class CVBindingBrowser;
namespace sync {
class Sync;
}

struct MyCorvelant_UI_Callbacks {
    std::function<void(std::int32_t)> on_account_status_changed;
    std::function<void()> on_new_badge_info;
    std::function<void(const std::vector<PropertyMap>&)> on_identities_changed;
    std::function<void(const PropertyMap&)> on_bookmarks_changed;
    std::function<void()> on_hotkey_profiles_changed;
    std::function<void()> on_new_integration_info;
    std::function<void(std::int32_t)> on_sync_ui_status;
    std::function<void(std::int32_t)> on_mycv_update;
    std::function<void()> on_sync_deactivated;
    std::function<void(const std::vector<std::string>&)> on_avatars_prerequested_partially;
};

// The account-service holder the binding object owns: the sync engine, the page-event record and
// one io worker (a thread running an io context) for the glue. The account, badge, integration
// and sync glue objects join it with their issues; they are declared after the worker so that they
// go first, then the worker drains and joins, then the record and the engine go.
// Built, shut down and destroyed on the thread that builds and destroys the binding object.
struct MyCorvelant {
    // The identities of the connect path (in memory until the synchronised store lands).
    using Sync = IdentitySync;

    explicit MyCorvelant(CVBindingBrowser* binding);  // starts the io worker
    ~MyCorvelant();
    MyCorvelant(const MyCorvelant&) = delete;
    MyCorvelant& operator=(const MyCorvelant&) = delete;

    // Takes over the engine and the record.
    void init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyCorvelant_UI_Callbacks> callbacks);
    // Stops the engine's work; the first step of the binding's shut-down.
    void shutdown();

    CVBindingBrowser* const binding;
    std::unique_ptr<sync::Sync> sync_impl;
    std::unique_ptr<MyCorvelant_UI_Callbacks> callbacks;
    Sync identities;
    std::unique_ptr<com::corvelant3::cv_common::IO_Service_Handler> worker;
    // The glue's parts; absent ones answer the page's defaults. Built after the worker, gone first.
    AccountGlueParts parts;

    template <class Binding>
    static std::unique_ptr<MyCorvelant_UI_Callbacks> init_mycv_ui_callbacks(Binding& binding) {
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
        record->on_bookmarks_changed = [b](const PropertyMap& bookmarks) {
            b->emit_event("bookmarksChangedEvent", bookmarks);
        };
        record->on_hotkey_profiles_changed = [b] { b->emit_event("hotkeyProfilesChangedEvent"); };
        record->on_new_integration_info = [b] { b->emit_event("onNewIntegrationInfoAvailable"); };
        record->on_sync_ui_status = [b](std::int32_t status) {
            b->emit_event("onSyncUiStatus", static_cast<std::uint32_t>(status));
        };
        record->on_mycv_update = [b](std::int32_t request) {
            b->emit_event("mycvUpdateEvent", static_cast<std::uint32_t>(request));
        };
        record->on_sync_deactivated = [b] { b->emit_event("syncDeactivatedEvent"); };
        record->on_avatars_prerequested_partially = [b](const std::vector<std::string>& ids) {
            b->emit_event("avatarsPrerequestedPartially", ids);
        };
        return record;
    }
};

}  // namespace com::corvelant::client::ui
