// The handlers of the voice library's slots whose bodies come with the voice-event bridge and the
// families; until then a report reaches its slot function and stops here.
#include "page_binding/client_lib_events.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onServerUpdatedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    sendServerUpdatedEvent(binding, id);
}
void ClientLibEvents::onPlaybackVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, const uint32_t*,
                                               uint32_t*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands
void ClientLibEvents::onCapturedVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, int*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands

}  // namespace com::corvelant::client::ui
