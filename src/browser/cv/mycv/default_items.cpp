/*
 * Gives a user without an account the items the client needs: one default identity and one default
 * hotkey profile. Setup first looks for each of them in the sync store and creates only what is
 * missing, so it can be called again. The identity comes first and must be saved before the
 * profile is tried. Any failing step answers with an error and ends the setup.
 */
#include "cv/mycv/default_items.h"

#include "app_logger/app_logger.h"
#include "cv/sync/facade/sync.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::client::ui {

MyCorvelant::Default_Items::Default_Items(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks,
                                          std::function<std::string()> make_identity)
    : m_sync(sync), m_ui_callbacks(callbacks), m_make_identity(std::move(make_identity)) {}

// Asked anew for each item, so the identity and the profile follow the sync state at the moment
// they are made.
std::uint32_t MyCorvelant::Default_Items::new_item_location() {
    return m_sync->is_synchronizing_account() ? sync::Sync_Location_Remote : sync::Sync_Location_Local;
}

// Lengths are in bytes. "ab" becomes "ab___", 30 bytes stay as they are, and 31 bytes become 26
// plus three dots, 29 in all.
std::string MyCorvelant::Default_Items::make_nickname(const std::string& text) {
    if (text.size() < 3) return text + "___";
    if (text.size() > 30) return text.substr(0, 26) + "...";
    return text;
}

// Either an identity or account data is enough for 1; the answer is given before the call returns.
void MyCorvelant::Default_Items::get_account_state(const std::function<void(std::uint32_t)>& answer) {
    answer(m_sync->get_identities().empty() && !m_sync->has_account_data() ? 0u : 1u);
}

void MyCorvelant::Default_Items::setup_offline_account(const std::string& nickname,
                                                       const std::function<void(std::uint32_t)>& answer) {
    // One default identity: a connection that started first may have made it already.
    bool has_default_identity = false;
    for (const auto& existing : m_sync->get_identities()) has_default_identity |= existing.is_default;
    if (!has_default_identity) {
        // An empty nickname falls back to the user name. Both go through the same length rule, so
        // even an empty user name gives "___".
        const std::string name = make_nickname(nickname.empty() ? m_sync->get_user_name() : nickname);
        const std::string key = create_identity_text();
        // An empty text means no identity could be made; stopping here keeps an identity without a
        // key out of the store.
        if (key.empty()) {
            app_log(spdlog::level::err, "Failed to create unique identity for default identity");
            return answer(cverr::currently_not_possible);
        }
        sync::Identity identity;
        identity.location = new_item_location();
        identity.id_name = "Default";
        identity.nickname = name;
        identity.unique_identity = key;
        identity.is_default = true;
        if (!m_sync->add_identity(identity)) {
            app_log(spdlog::level::err, "Failed to add default identity");
            return answer(cverr::currently_not_possible);
        }
        if (!m_sync->sync_now()) {
            app_log(spdlog::level::err, "Failed to save after creating default identity");
            return answer(cverr::currently_not_possible);
        }
    }
    bool has_default_profile = false;
    for (const auto& profile : m_sync->get_hotkey_profiles()) has_default_profile |= profile.is_default;
    if (!has_default_profile) {
        const bool paused = m_sync->pause_sync();
        sync::HotKeyProfile profile;
        profile.location = new_item_location();
        // The profile has a uuid of its own beside the one of its Item base, hence the qualified
        // name. Each gets a separate new value.
        profile.Item::uuid = m_sync->new_uuid();
        profile.uuid = m_sync->new_uuid();
        profile.name = "Default";
        profile.is_default = true;
        const bool added = m_sync->add_hotkey_profile(profile);
        (void)m_sync->resume_sync();  // also after a refused pause, which counted all the same
        (void)paused;
        // Looked at only after syncing was resumed, so a failed add does not leave it paused.
        if (!added) {
            app_log(spdlog::level::err, "Failed to add empty hotkeyprofile");
            return answer(cverr::currently_not_possible);
        }
        (void)m_sync->sync_now();
    }
    answer(0);
    // Sent after the answer on every successful run, also when both defaults existed already and
    // nothing was added.
    if (m_ui_callbacks && m_ui_callbacks->on_account_status_changed) m_ui_callbacks->on_account_status_changed(0);
}

}  // namespace com::corvelant::client::ui
