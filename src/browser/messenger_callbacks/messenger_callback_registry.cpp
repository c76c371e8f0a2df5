#include "messenger_callbacks/messenger_callback_registry.h"

#include <atomic>
#include <vector>

#include "web_api.pb.h"

namespace com::corvelant::client::ui {

namespace {

std::atomic<std::uint64_t> next_listener_id{0};

PropertyMap identity_map(const com::corvelant::messenger::web::Identity& identity) {
    PropertyMap out;
    out["display_name"] = VariantType::from_string(identity.display_name());
    out["identity_id"] = VariantType::from_string(identity.identity_id().identity());
    out["datacenter"] = VariantType::from_string(identity.identity_id().datacenter());
    return out;
}

}  // namespace

std::uint64_t MessengerCallbackRegistry::add_listener(const std::string& name, Listener listener) {
    const std::uint64_t id = next_listener_id.fetch_add(1) + 1;
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_[name].emplace(id, std::move(listener));
    return id;
}

PropertyMap MessengerCallbackRegistry::contact_list_map(const std::string& error, const std::string& payload) {
    PropertyMap map;
    map["error"] = VariantType::from_string(error);
    com::corvelant::messenger::web::GetContactListForIdentityReturn answer;
    if (!answer.ParseFromString(payload) || answer.error() != 0) return map;
    for (const auto& element : answer.identity_contacts()) {
        if (element.has_identity() && map.count("my_identity") == 0)
            map["my_identity"] = VariantType(identity_map(element.identity()));
        if (map.count("contacts") != 0) continue;
        std::vector<PropertyMap> contacts;
        for (const auto& contact : element.contacts())
            if (contact.has_identity()) contacts.push_back(identity_map(contact.identity()));
        map["contacts"] = VariantType(std::move(contacts));
    }
    return map;
}

void MessengerCallbackRegistry::dispatch(const std::string& error, const std::string& name, const std::string&,
                                         const std::string& payload) {
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = listeners_.find(name);
        if (found == listeners_.end()) return;
        for (const auto& [id, listener] : found->second) listeners.push_back(listener);
    }
    PropertyMap map;
    if (name == "get_contact_list_for_identity")
        map = contact_list_map(error, payload);
    else
        map["error"] = VariantType::from_string(error);
    for (const Listener& listener : listeners) listener(map);
}

}  // namespace com::corvelant::client::ui
