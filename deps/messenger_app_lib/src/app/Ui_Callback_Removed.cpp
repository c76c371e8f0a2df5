#include "app/WebFunctions.h"
#include "app/Web_Requests.h"

namespace messenger::web {

// The library has no removed-from-chat event class yet: the name is registered, nothing is queued.
void WebFunctions::configure_removed_from_chat_callback() {
    register_callback("removed_from_chat", [](const lib::Message_Ptr&) {});
}

}  // namespace messenger::web
