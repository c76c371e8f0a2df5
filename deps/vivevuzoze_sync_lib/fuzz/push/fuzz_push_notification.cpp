// A pushed item's payload as the notification handler reads it: any bytes must end in a log line
// or one callback, never in a crash. An avatar notice hands over exactly the kids it carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvelog/log.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_notification_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        setLogThreshold(LogLevel_CRITICAL);
        return true;
    }();
    (void)quiet;
    int calls = 0;
    com::corvelant::push::Push_Notification_Call handler;
    handler.on_sync_data_changed = [&](bool) { ++calls; };
    handler.on_session_expired = [&](bool) { ++calls; };
    handler.on_contact_avatar_changed = [&](std::vector<std::string> kids) {
        ++calls;
        if (kids.size() > size) std::abort();  // every kid takes at least one byte of the input
    };
    handler.process(std::string(reinterpret_cast<const char*>(data), size));
    if (calls > 1) std::abort();
    return 0;
}
