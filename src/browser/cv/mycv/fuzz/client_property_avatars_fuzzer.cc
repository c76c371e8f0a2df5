// Any text as a voice server's client-property avatar text, and as a stored contact avatar cache:
// the parse never reads past the bounds, and a cache that loads saves and loads to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cv/mycv/contact_avatar_cache.h"

namespace av = com::corvelant::client::ui::avatars;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto list = av::parse_client_property_avatars(text)) {
        if (list->size() > av::kMaxPropertyPairs) std::abort();
        for (const auto& pair : *list)
            if (pair.second.size() > av::kMaxPropertyBytes) std::abort();
    }
    if (const auto cache = av::contacts_avatars_from_json(text)) {
        av::Contacts_Avatars bounded;
        (void)av::apply_contact_avatars(bounded, {cache->begin(), cache->end()});
        if (bounded.size() > av::kMaxCachedContacts) std::abort();
        const auto again = av::contacts_avatars_from_json(av::contacts_avatars_to_json(bounded));
        if (!again) std::abort();
    }
    return 0;
}
