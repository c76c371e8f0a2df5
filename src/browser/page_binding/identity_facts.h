// What the voice library reads from an identity's key: the unique identifier and security level
// that identity records shown to the page carry. Any thread.
#pragma once

#include <memory>
#include <string>

#include "page_binding/account_glue.h"
#include "page_binding/identity_sync.h"

namespace com::corvelant::client::ui {

struct IdentityFacts {
    std::string unique_id;
    int quality = 0;
};

// The library's reading of `record`'s key; a failure is logged and leaves "" or 0.
IdentityFacts identity_facts(const VoiceLibApi& api, const IdentityRecord& record);

// The interim sync part whose identity records carry the facts `api` reads.
std::unique_ptr<SyncPart> make_interim_sync_part(IdentitySync& identities, VoiceLibApi api);

}  // namespace com::corvelant::client::ui
