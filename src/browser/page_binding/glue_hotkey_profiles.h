// The binding object's hotkey profiles: the synchronised hotkey profiles of the sync glue
// (MyCorvelant::Sync), so that they are kept across starts with the other items. Without a glue
// (no sync engine could be built) the profiles live in memory until the program ends.
#pragma once

#include <functional>

#include "hotkey_pages/hotkey_profile_store.h"

namespace com::corvelant::client::ui {

class MyCorvelant;

class GlueHotkeyProfiles : public HotkeyProfileStore {
public:
    // `container` gives the glue's container, or null while there is none.
    explicit GlueHotkeyProfiles(std::function<MyCorvelant*()> container);

    std::vector<sync::HotKeyProfile> get_hotkey_profiles() const override;
    sync::HotKeyProfile get_hotkey_profile(const std::string& uuid) const override;
    bool add_hotkey_profile(sync::HotKeyProfile profile) override;
    bool update_hotkey_profile(const sync::HotKeyProfile& profile) override;
    bool delete_hotkey_profile(const std::string& uuid) override;
    // A batch pauses synchronisation until its end; a refused pause is resumed all the same, so
    // the engine's count stays even.
    void begin_item_changes() override;
    void end_item_changes() override;
    std::string new_uuid() override;

private:
    const std::function<MyCorvelant*()> container_;
};

}  // namespace com::corvelant::client::ui
