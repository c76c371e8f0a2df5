// The sync glue's listeners, its status reaction, the page's maps and the single-item operations.
#include "cv/mycv/sync_glue.h"

#include "app_logger/app_logger.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/item_maps.h"
#include "cv/sync/facade/sync.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {
namespace us = sync;
namespace cs = ::com::corvelant::sync;

template <int N>
std::unique_ptr<us::Event> listener(std::function<typename us::Event_Signature<N>::type> callback) {
    return std::make_unique<us::EventT<N>>(std::move(callback));
}

// The answer to a collision the glue settles without the user; none for the rest.
std::optional<cs::Collision_Options> automatic_answer(const us::Collision_Entry& entry) {
    const auto pair = std::make_pair(entry.first_option, entry.second_option);
    if (pair == std::make_pair(4, 5)) {
        // Both sides are needed for the comparison; an entry lacking one stays for the user.
        if (!entry.local || !entry.remote) return std::nullopt;
        return entry.local->timestamp > entry.remote->timestamp ? cs::Collision_Options::use_local_item
                                                                : cs::Collision_Options::use_remote_item;
    }
    if (pair == std::make_pair(0, 4)) return cs::Collision_Options::use_local_item;
    if (pair == std::make_pair(2, 3)) return cs::Collision_Options::add_item;
    return std::nullopt;
}

// The voice library's unique identifier of an identity text; a table without the function fails.
bind_helpers::TextResult unique_id_of(const VoiceLibApi& voice, const std::string& identity) {
    if (voice.identityStringToUniqueIdentifier == nullptr) return {std::string(), 1u};
    return bind_helpers::identity_to_unique_id(voice, identity);
}

}  // namespace

MyCorvelant::Sync::Sync(us::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, MyCorvelant* container)
    : SyncEventOwner(sync->event_handler()), m_mycorvelant(container), m_sync(sync), m_ui_callbacks(callbacks) {
    add(listener<us::Event_Collision_Waiting>([this] { m_collision_pending = true; }));
    add(listener<us::Event_No_Collision>([this] { m_collision_pending = false; }));
    add(listener<us::Event_Sync_Status>([this](cs::Sync_Status status) { on_sync_status(status); }));
    add(listener<us::Event_Bookmarks_Changed>([this] {
        emit_identities();
        emit_bookmarks();
    }));
    add(listener<us::Event_Identities_Changed>([this] { emit_identities(); }));
    add(listener<us::Event_Hotkeys_Changed>([this] {
        if (m_mycorvelant->host().reload_hotkeys) m_mycorvelant->host().reload_hotkeys();
        emit_hotkey_profiles();
    }));
    // An empty reason (a later save or retry succeeded) takes the page's notice back.
    m_sync->set_unsaved_listener([callbacks](const std::string& reason) {
        if (callbacks->on_items_not_saved) callbacks->on_items_not_saved(reason);
    });
}

MyCorvelant::Sync::~Sync() { m_sync->set_unsaved_listener(nullptr); }

void MyCorvelant::Sync::on_sync_status(cs::Sync_Status status) {
    if (!m_sync->is_sync_ready()) return;
    switch (status) {
        case cs::Sync_Status::idle:
            if (m_ui_callbacks->on_sync_ui_status) m_ui_callbacks->on_sync_ui_status(Sync_Ui_State::idle);
            if (m_collision_pending) solve_pending_collisions();
            ensure_default_identity();
            return;
        case cs::Sync_Status::invalid_password:
            if (m_ui_callbacks->on_sync_ui_status) m_ui_callbacks->on_sync_ui_status(Sync_Ui_State::invalid_password);
            return;
        case cs::Sync_Status::sync_deactivated:
            if (m_ui_callbacks->on_sync_deactivated) m_ui_callbacks->on_sync_deactivated();
            return;
        default:
            return;
    }
}

void MyCorvelant::Sync::solve_pending_collisions() {
    // The answers are chosen over the whole map first (copies of the collisions, taken under the
    // handler's mutex), then handed over in walk order.
    std::vector<std::pair<std::unique_ptr<cs::IConst_Collision, us::Collision_Releaser>, cs::Collision_Options>> chosen;
    m_sync->collision_handler().read_entries([&chosen](const us::Collision_Handler::Entries& entries) {
        for (const auto& [uuid, entry] : entries)
            if (auto answer = automatic_answer(entry); answer && entry.collision)
                chosen.emplace_back(entry.collision->clone(), *answer);
    });
    for (const auto& [collision, answer] : chosen)
        if (collision) m_sync->solve_collision(*collision, answer);
}

void MyCorvelant::Sync::ensure_default_identity() {
    if (m_sync->item_count(cs::Item_Type::identity) == 0) {
        const std::string key = m_mycorvelant->default_items()->create_identity_text();
        if (key.empty()) return;
        const auto identity = MyCorvelant::Identity(
            key, m_sync->new_uuid(), Default_Items::make_nickname(m_sync->get_user_name()));
        if (!m_sync->add_identity(identity)) app_log(spdlog::level::err, "Failed to add sync default identity");
        return;
    }
    if (m_sync->has_default_identity()) return;
    auto identities = m_sync->get_identities();
    if (identities.empty()) return;
    identities.front().is_default = true;
    (void)m_sync->update_identity(identities.front());
}

void MyCorvelant::Sync::identity_to_map(const Identities_Answer& answer) {
    const VoiceLibApi& voice = m_mycorvelant->host().voice;
    std::vector<PropertyMap> list;
    for (const auto& identity : m_sync->get_identities()) {
        auto unique = unique_id_of(voice, identity.unique_identity);
        if (unique.error != 0) {
            app_log(spdlog::level::err, "Couldn't get unique identity: {}", unique.error);
            unique.text.clear();
        }
        int quality = 0;
        const unsigned int code = voice.getIdentitySecurityLevel
                                      ? voice.getIdentitySecurityLevel(identity.unique_identity.c_str(), &quality)
                                      : 1u;
        if (code != 0) {
            app_log(spdlog::level::err, "Couldn't get identity quality: {}", code);
            quality = 0;
        }
        list.push_back(mycv_maps::identity_map(identity, unique.text, quality));
    }
    answer(cverr::ok, list);
}

void MyCorvelant::Sync::get_bookmark_map(const Bookmarks_Answer& answer) {
    answer(cverr::ok, mycv_maps::bookmark_map(m_sync->get_bookmarks(), m_sync->get_folders()));
}

void MyCorvelant::Sync::get_sync_enabled_state(const std::function<void(bool)>& answer) {
    answer(m_sync->using_synchronization());
}

void MyCorvelant::Sync::set_sync_enabled_state(bool enabled) { m_sync->set_using_synchronization(enabled); }

void MyCorvelant::Sync::emit_identities() {
    identity_to_map([this](std::uint32_t, const std::vector<PropertyMap>& list) {
        if (m_ui_callbacks->on_identities_changed) m_ui_callbacks->on_identities_changed(list);
    });
}

void MyCorvelant::Sync::emit_bookmarks() {
    get_bookmark_map([this](std::uint32_t, const PropertyMap& map) {
        if (m_ui_callbacks->on_bookmarks_changed) m_ui_callbacks->on_bookmarks_changed(map);
    });
}

void MyCorvelant::Sync::emit_hotkey_profiles() {
    if (m_ui_callbacks->on_hotkey_profiles_changed) m_ui_callbacks->on_hotkey_profiles_changed();
}

us::Identity MyCorvelant::Sync::find_identity(const std::string& key) {
    const auto stored = m_sync->get_identities();
    for (const auto& identity : stored)
        if (identity.unique_identity == key) return identity;
    const VoiceLibApi& voice = m_mycorvelant->host().voice;
    const auto wanted = unique_id_of(voice, key);
    if (wanted.error != 0) {
        app_log(spdlog::level::err, "Error getting public key of identity.");
        return {};
    }
    for (const auto& identity : stored) {
        const auto unique = unique_id_of(voice, identity.unique_identity);
        if (unique.error != 0) {
            app_log(spdlog::level::err, "Error testing identity for previous existence:{}", unique.error);
            continue;
        }
        if (unique.text == wanted.text) return identity;
    }
    return {};
}

std::pair<std::vector<us::Identity>, std::vector<us::Identity>> MyCorvelant::Sync::add_identities(
    const std::vector<us::Identity>& identities) {
    std::vector<us::Identity> added;
    std::vector<us::Identity> refused;
    // A refused pause counts all the same: the one resume below balances either answer.
    (void)m_sync->pause_sync();
    for (const auto& identity : identities) {
        if (!(find_identity(identity.unique_identity) == us::Identity{})) {
            refused.push_back(identity);
            continue;
        }
        if (auto id = m_sync->add_identity(identity)) {
            added.push_back(m_sync->get_identity(*id));
        } else {
            refused.push_back(identity);
        }
    }
    (void)m_sync->resume_sync();
    if (!added.empty()) emit_identities();
    return {std::move(added), std::move(refused)};
}

bool MyCorvelant::Sync::add_hotkey_profile(const us::HotKeyProfile& profile) { return m_sync->add_hotkey_profile(profile); }
us::HotKeyProfile MyCorvelant::Sync::get_hotkey_profile(const std::string& uuid) { return m_sync->get_hotkey_profile(uuid); }
std::vector<us::HotKeyProfile> MyCorvelant::Sync::get_hotkey_profiles() { return m_sync->get_hotkey_profiles(); }
bool MyCorvelant::Sync::update_hotkey_profile(const us::HotKeyProfile& profile) {
    return m_sync->update_hotkey_profile(profile);
}
us::Identity MyCorvelant::Sync::get_identity(const std::string& uuid) { return m_sync->get_identity(uuid); }
std::vector<us::Identity> MyCorvelant::Sync::get_identities() { return m_sync->get_identities(); }
bool MyCorvelant::Sync::update_identity(const us::Identity& identity) { return m_sync->update_identity(identity); }
bool MyCorvelant::Sync::delete_item(const std::string& uuid) { return m_sync->delete_item(uuid); }
bool MyCorvelant::Sync::pause_sync() { return m_sync->pause_sync(); }
bool MyCorvelant::Sync::resume_sync() { return m_sync->resume_sync(); }
std::string MyCorvelant::Sync::new_uuid() { return m_sync->new_uuid(); }
void MyCorvelant::Sync::get_account_data() { m_sync->get_account_data(); }

}  // namespace com::corvelant::client::ui
