// The hotkey profiles the hotkey family works with. This class keeps them in memory (any thread; one
// lock); the program's binding object derives a store that keeps them among the synchronised items
// and falls back to this one only while it has no sync glue. Writes can be refused
// (`set_refuse_writes`) the way a store that is not available refuses them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cv/sync/items/ui_items.h"

namespace com::corvelant::client::ui {

// A fresh random uuid text (version 4, lower-case hex).
std::string random_profile_uuid();

class HotkeyProfileStore {
public:
    explicit HotkeyProfileStore(std::function<std::string()> new_uuid) : new_uuid_(std::move(new_uuid)) {}
    virtual ~HotkeyProfileStore() = default;

    // Every profile in store order.
    virtual std::vector<sync::HotKeyProfile> get_hotkey_profiles() const;
    // The profile with that uuid; the empty profile when there is none.
    virtual sync::HotKeyProfile get_hotkey_profile(const std::string& uuid) const;
    // Stores a new profile, giving it a uuid when it has none; false when refused or the uuid is
    // taken.
    virtual bool add_hotkey_profile(sync::HotKeyProfile profile);
    // Replaces the stored profile of the same uuid; false when refused or there is none.
    virtual bool update_hotkey_profile(const sync::HotKeyProfile& profile);
    virtual bool delete_hotkey_profile(const std::string& uuid);
    // A batch of changes; counted, the outermost pair opens and closes it.
    virtual void begin_item_changes();
    virtual void end_item_changes();
    virtual std::string new_uuid() { return new_uuid_(); }

    void set_refuse_writes(bool refuse);
    int open_batches() const;

private:
    const std::function<std::string()> new_uuid_;
    mutable std::mutex mutex_;
    std::vector<sync::HotKeyProfile> profiles_;
    bool refuse_writes_ = false;
    int batch_depth_ = 0;
};

}  // namespace com::corvelant::client::ui
