/*
 * Applies a receive mode to the voice library's whisper allow-list and keeps the contact account
 * ids that decide who may join it. set_mode resets the library side first and stores the mode
 * last; add_client reads that mode and, in mode 3, looks the sender's account id up among the
 * contacts. set_contacts swaps the id list, while remove_contact also withdraws clients already
 * allowed. contacts_mutex_ guards the id list alone and is not held during library calls.
 */
#include "connection_state/whisper_receive_manager.h"

#include <algorithm>

#include "app_logger/app_logger.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {
constexpr std::size_t kClientAccountId = 61;
constexpr const char* kRemoveFailed = "Couldn't remove client from whisper whitelist.";
}  // namespace

WhisperReceiveManager::WhisperReceiveManager(const VoiceLibApi& api, std::uint64_t handler_id)
    : api_(api), handler_id_(handler_id) {}

void WhisperReceiveManager::set_mode(std::int32_t mode) {
    if (mode == mode_.load()) return;
    // Single clients go first on a mode change, so entries added under mode 3 don't carry over.
    for (const std::uint16_t client : bind_helpers::get_whisper_allow_list(api_, handler_id_))
        if (api_.removeFromAllowedWhispersFrom(handler_id_, client) != cverr::ok)
            app_log(spdlog::level::warn, "{}", kRemoveFailed);
    std::uint32_t result = cverr::ok;
    // Client id 0 addresses the accept-from-everybody flag. A mode outside 0 to 3 makes neither
    // call, and result stays ok.
    if (mode == 0 || mode == 2)
        result = api_.allowWhispersFrom(handler_id_, 0);
    else if (mode == 1 || mode == 3)
        result = api_.removeFromAllowedWhispersFrom(handler_id_, 0);
    if (result != cverr::ok) app_log(spdlog::level::warn, "{}", kRemoveFailed);
    mode_.exchange(mode);
}

bool WhisperReceiveManager::add_client(std::uint16_t client_id) {
    const std::int32_t mode = mode_.load();
    if (mode == 2) return true;
    // Modes 0 and 1 end here with false, so the whisper is reported.
    if (mode != 3) return false;
    const auto account = bind_helpers::get_client_variable_as_string(api_, handler_id_, client_id, kClientAccountId);
    if (account.error != cverr::ok || account.text.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(contacts_mutex_);
        if (std::find(contact_account_ids_.begin(), contact_account_ids_.end(), account.text) ==
            contact_account_ids_.end())
            return false;
    }
    if (!bind_helpers::is_whisper_allowed(api_, handler_id_, client_id) &&
        api_.allowWhispersFrom(handler_id_, client_id) != cverr::ok)
        app_log(spdlog::level::warn, "Couldn't add client to whisper whitelist.");
    return true;
}

void WhisperReceiveManager::remove_client(std::uint16_t client_id) {
    // Every leaving client comes here and most were never on the list: the library's "not on
    // the list" is the expected answer, not a failure.
    const std::uint32_t result = api_.removeFromAllowedWhispersFrom(handler_id_, client_id);
    if (result == cverr::ok || result == cverr::invalid_client_id) return;
    app_log(spdlog::level::warn, "{}", kRemoveFailed);
}

}  // namespace com::corvelant::client::ui

namespace com::corvelant::client::ui {

namespace {
// Returns a pointer into the map, valid while that entry lives; null when the key is missing or
// holds something other than text.
const std::string* text_at(const PropertyMap& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end()) return nullptr;
    return std::get_if<std::string>(&found->second.storage());
}
}  // namespace

void WhisperReceiveManager::set_contacts(const PropertyMap& contacts) {
    std::vector<std::string> ids;
    const auto found = contacts.find("contacts");
    if (found != contacts.end())
        if (const auto* list = std::get_if<std::vector<PropertyMap>>(&found->second.storage()))
            for (const PropertyMap& contact : *list)
                if (const std::string* id = text_at(contact, "identity_id")) ids.push_back(*id);
    // The new ids were gathered without the lock, so add_client sees either the old list or the
    // new one, never a half-filled one.
    std::lock_guard<std::mutex> lock(contacts_mutex_);
    contact_account_ids_ = std::move(ids);
}

void WhisperReceiveManager::remove_contact(const PropertyMap& contact) {
    // Points into the caller's map, not into contact_account_ids_, so it stays usable after the
    // erase below.
    const std::string* id = text_at(contact, "identity_id");
    if (!id) return;
    {
        std::lock_guard<std::mutex> lock(contacts_mutex_);
        const auto found = std::find(contact_account_ids_.begin(), contact_account_ids_.end(), *id);
        // An id that is not a contact leaves the allow-list untouched.
        if (found == contact_account_ids_.end()) return;
        contact_account_ids_.erase(found);
    }
    // No stop at the first match: several connected clients can share one account id.
    for (const std::uint16_t client : bind_helpers::get_whisper_allow_list(api_, handler_id_)) {
        const auto account = bind_helpers::get_client_variable_as_string(api_, handler_id_, client, kClientAccountId);
        if (account.error != cverr::ok || account.text != *id) continue;
        if (api_.removeFromAllowedWhispersFrom(handler_id_, client) != cverr::ok)
            app_log(spdlog::level::warn, "{}", kRemoveFailed);
    }
}

std::vector<std::string> WhisperReceiveManager::contacts() const {
    std::lock_guard<std::mutex> lock(contacts_mutex_);
    return contact_account_ids_;
}

}  // namespace com::corvelant::client::ui
