#include "page_binding/glue_hotkey_profiles.h"

#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/sync_glue.h"

namespace com::corvelant::client::ui {

namespace {

MyCorvelant::Sync* glue_of(const std::function<MyCorvelant*()>& container) {
    MyCorvelant* held = container();
    return held ? held->sync_glue() : nullptr;
}

// The stored profile whose own uuid (the one the page knows) is `uuid`; the empty profile when
// there is none. A profile's item has a uuid of its own, which the profile's may differ from.
sync::HotKeyProfile stored_profile(MyCorvelant::Sync& glue, const std::string& uuid) {
    if (uuid.empty()) return {};
    for (sync::HotKeyProfile& profile : glue.get_hotkey_profiles())
        if (profile.uuid == uuid) return std::move(profile);
    return {};
}

}  // namespace

GlueHotkeyProfiles::GlueHotkeyProfiles(std::function<MyCorvelant*()> container)
    : HotkeyProfileStore(random_profile_uuid), container_(std::move(container)) {}

std::vector<sync::HotKeyProfile> GlueHotkeyProfiles::get_hotkey_profiles() const {
    if (MyCorvelant::Sync* glue = glue_of(container_)) return glue->get_hotkey_profiles();
    return HotkeyProfileStore::get_hotkey_profiles();
}

sync::HotKeyProfile GlueHotkeyProfiles::get_hotkey_profile(const std::string& uuid) const {
    MyCorvelant::Sync* glue = glue_of(container_);
    if (!glue) return HotkeyProfileStore::get_hotkey_profile(uuid);
    return stored_profile(*glue, uuid);
}

bool GlueHotkeyProfiles::add_hotkey_profile(sync::HotKeyProfile profile) {
    MyCorvelant::Sync* glue = glue_of(container_);
    if (!glue) return HotkeyProfileStore::add_hotkey_profile(std::move(profile));
    if (profile.uuid.empty()) profile.uuid = glue->new_uuid();
    if (profile.uuid.empty() || !stored_profile(*glue, profile.uuid).uuid.empty()) return false;
    profile.sync::Item::uuid = profile.uuid;
    return glue->add_hotkey_profile(profile);
}

bool GlueHotkeyProfiles::update_hotkey_profile(const sync::HotKeyProfile& profile) {
    MyCorvelant::Sync* glue = glue_of(container_);
    if (!glue) return HotkeyProfileStore::update_hotkey_profile(profile);
    if (profile.uuid.empty()) return false;
    const sync::HotKeyProfile stored = stored_profile(*glue, profile.uuid);
    if (stored.uuid.empty()) return false;
    sync::HotKeyProfile changed = profile;
    // Where and how the item is stored stays the stored item's.
    changed.location = stored.location;
    changed.sync::Item::uuid = stored.sync::Item::uuid;
    changed.sync_version_uuid = stored.sync_version_uuid;
    changed.parent = stored.parent;
    changed.sort_order = stored.sort_order;
    changed.timestamp = stored.timestamp;
    return glue->update_hotkey_profile(changed);
}

bool GlueHotkeyProfiles::delete_hotkey_profile(const std::string& uuid) {
    MyCorvelant::Sync* glue = glue_of(container_);
    if (!glue) return HotkeyProfileStore::delete_hotkey_profile(uuid);
    // Only a hotkey profile's item: the page's uuid must not delete a bookmark or an identity.
    const sync::HotKeyProfile stored = stored_profile(*glue, uuid);
    if (stored.uuid.empty()) return false;
    return glue->delete_item(stored.sync::Item::uuid);
}

void GlueHotkeyProfiles::begin_item_changes() {
    if (MyCorvelant::Sync* glue = glue_of(container_)) {
        glue->pause_sync();
        return;
    }
    HotkeyProfileStore::begin_item_changes();
}

void GlueHotkeyProfiles::end_item_changes() {
    if (MyCorvelant::Sync* glue = glue_of(container_)) {
        glue->resume_sync();
        return;
    }
    HotkeyProfileStore::end_item_changes();
}

std::string GlueHotkeyProfiles::new_uuid() {
    if (MyCorvelant::Sync* glue = glue_of(container_)) return glue->new_uuid();
    return HotkeyProfileStore::new_uuid();
}

}  // namespace com::corvelant::client::ui
