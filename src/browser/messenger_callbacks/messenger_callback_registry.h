// MessengerCallbackRegistry: passes the messenger's callback records to native listeners by
// callback name. A record's payload is read only for "get_contact_list_for_identity" (a serialized
// GetContactListForIdentityReturn): its first identity's "my_identity" and "contacts", each
// {"identity_id", "datacenter", "display_name"}. Every listener gets its own copy of the map with
// at least "error". Listener ids come from one process-wide counter; the first is 1.
//
// Threads: any; listeners are called outside the registry's lock, so a listener may register
// another one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class MessengerCallbackRegistry {
public:
    using Listener = std::function<void(PropertyMap)>;

    std::uint64_t add_listener(const std::string& name, Listener listener);
    void dispatch(const std::string& error, const std::string& name, const std::string& return_id,
                  const std::string& payload);

    // The map a contact-list answer gives: "error", and on a readable answer with error 0,
    // "my_identity" and "contacts".
    static PropertyMap contact_list_map(const std::string& error, const std::string& payload);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<std::uint64_t, Listener>> listeners_;
};

}  // namespace com::corvelant::client::ui
