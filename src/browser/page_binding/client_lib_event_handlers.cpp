// The handlers of the voice library's slots whose bodies come with the voice-event bridge and the
// families; until then a report reaches its slot function and stops here.
#include "page_binding/client_lib_events.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onServerUpdatedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    sendServerUpdatedEvent(binding, id);
}

}  // namespace com::corvelant::client::ui
