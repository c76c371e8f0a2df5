// MyCorvelant::Sync: the page's view of the synchronised bookmarks, folders and identities. It
// builds the maps the page reads, applies the page's batches of item actions (keeping the sibling
// chains), reacts to the sync library's status and item events, and offers single-item operations
// to the hotkey, identity and server families.
//
// Sibling order: `sort_order` holds the uuid of the item directly before it among the items with
// the same `parent`; the first has an empty one. Bookmarks and folders form one list, identities
// their own.
//
// Threads: page functions on the page-call thread; listener reactions on the thread that raises
// the event (the sync library's, under the registry). No lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cv/mycv/my_corvelant.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "cv/sync/engine/sync_events.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class MyCorvelant::Sync : public sync::SyncEventOwner {
public:
    using Identities_Answer = std::function<void(std::uint32_t, const std::vector<PropertyMap>&)>;
    using Bookmarks_Answer = std::function<void(std::uint32_t, const PropertyMap&)>;

    // Tells the page, through `callbacks`, why the items are not saved whenever the engine finds
    // a new reason; the destructor stops that (waiting for a notice being told).
    Sync(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, MyCorvelant* container);
    ~Sync() override;

    // Page functions.
    void applyItems(const std::vector<PropertyMap>& actions, const std::function<void(std::uint32_t)>& answer);
    void get_bookmark_map(const Bookmarks_Answer& answer);
    void identity_to_map(const Identities_Answer& answer);
    void get_sync_enabled_state(const std::function<void(bool)>& answer);
    void set_sync_enabled_state(bool enabled);

    // For the hotkey, identity and server families.
    std::pair<std::vector<sync::Identity>, std::vector<sync::Identity>> add_identities(
        const std::vector<sync::Identity>& identities);
    bool add_hotkey_profile(const sync::HotKeyProfile& profile);
    sync::HotKeyProfile get_hotkey_profile(const std::string& uuid);
    std::vector<sync::HotKeyProfile> get_hotkey_profiles();
    bool update_hotkey_profile(const sync::HotKeyProfile& profile);
    sync::Identity get_identity(const std::string& uuid);
    std::vector<sync::Identity> get_identities();
    bool update_identity(const sync::Identity& identity);
    bool delete_item(const std::string& uuid);
    bool pause_sync();
    bool resume_sync();
    std::string new_uuid();
    void get_account_data();

    // The first stored identity with the key `key` (by text, then by unique identifier); a default
    // object when there is none.
    sync::Identity find_identity(const std::string& key);

private:
    struct Entry_Result {
        std::uint32_t code = cverr::ok;
        std::set<int> extra_touched;
    };
    Entry_Result apply_entry(std::int64_t action, std::int64_t type, const PropertyMap& object, std::uint32_t location);
    void on_sync_status(com::corvelant::sync::Sync_Status status);
    void solve_pending_collisions();
    void ensure_default_identity();
    void emit_identities();
    void emit_bookmarks();
    void emit_hotkey_profiles();

    MyCorvelant* m_mycorvelant;
    sync::Sync* m_sync;
    MyCorvelant_UI_Callbacks* m_ui_callbacks;
    std::atomic<bool> m_collision_pending{false};
};

}  // namespace com::corvelant::client::ui
