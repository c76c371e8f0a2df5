// The content of "sync_redirect.json", as a user or another program may leave it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync_redirect/sync_redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SyncRedirect config;
    read_sync_redirect_text(config, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
