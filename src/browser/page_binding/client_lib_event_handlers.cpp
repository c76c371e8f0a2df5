// The handlers of the voice library's slots whose bodies come with the voice-event bridge and the
// families; until then a report reaches its slot function and stops here.
#include "page_binding/client_lib_events.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onIntegrationListEvent(CVBindingBrowser&, cv3_scHandlerID, int, const char*, int, const char*,
                                             int, const char*) {}
void ClientLibEvents::onIntegrationListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, const char*) {}
void ClientLibEvents::onServerUpdatedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    sendServerUpdatedEvent(binding, id);
}
void ClientLibEvents::onPlaybackVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, const uint32_t*,
                                               uint32_t*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands
void ClientLibEvents::onCapturedVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, int*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands
void ClientLibEvents::onServerGroupListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, int, int, int,
                                             int, int, int, int, int) {}
void ClientLibEvents::onServerGroupListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onServerGroupPermListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, unsigned int, int, int,
                                                 int) {}
void ClientLibEvents::onServerGroupPermListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onServerGroupClientList(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, const char*,
                                              const char*) {}
void ClientLibEvents::onChannelGroupListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, int, int, int,
                                              int, int, int, int, int) {}
void ClientLibEvents::onChannelGroupListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onChannelGroupClientListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, uint64_t) {}
void ClientLibEvents::onChannelGroupClientListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onChannelGroupPermListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, unsigned int, int, int,
                                                  int) {}
void ClientLibEvents::onChannelGroupPermListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelPermListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, unsigned int, int, int,
                                             int) {}
void ClientLibEvents::onChannelPermListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onClientPermListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, unsigned int, int, int, int) {
}
void ClientLibEvents::onClientPermListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelClientPermListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, unsigned int,
                                                   int, int, int) {}
void ClientLibEvents::onChannelClientPermListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t) {}
void ClientLibEvents::onServerPermissionErrorEvent(CVBindingBrowser&, cv3_scHandlerID, const char*, unsigned int,
                                                   const char*, unsigned int) {}
void ClientLibEvents::onPermissionListGroupEndIDEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int) {}
void ClientLibEvents::onPermissionListEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int, const char*,
                                            const char*) {}
void ClientLibEvents::onPermissionListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onClientNeededPermissionsEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int, int) {}
void ClientLibEvents::onClientNeededPermissionsFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onPrivilegeKeyListEvent(CVBindingBrowser&, cv3_scHandlerID, const char*, uint16_t, uint64_t,
                                              uint64_t, uint64_t, const char*) {}

}  // namespace com::corvelant::client::ui
