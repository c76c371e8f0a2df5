// The handlers of the voice library's slots whose bodies come with the voice-event bridge and the
// families; until then a report reaches its slot function and stops here.
#include "page_binding/client_lib_events.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onNewChannelCreatedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, uint16_t,
                                               const char*, const char*) {}
void ClientLibEvents::onDelChannelEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint16_t, const char*,
                                        const char*) {}
void ClientLibEvents::onChannelMoveEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, uint16_t, const char*,
                                         const char*) {}
void ClientLibEvents::onUpdateChannelEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelEditedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint16_t, const char*,
                                           const char*) {}
void ClientLibEvents::onUpdateClientEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, uint16_t, const char*,
                                          const char*) {}
void ClientLibEvents::onServerUpdatedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    sendServerUpdatedEvent(binding, id);
}
void ClientLibEvents::onChannelSubscribeEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelSubscribeFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onChannelUnsubscribeEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelUnsubscribeFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onChannelDescriptionUpdateEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onChannelPasswordChangedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t) {}
void ClientLibEvents::onPlaybackVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, const uint32_t*,
                                               uint32_t*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands
void ClientLibEvents::onCapturedVoiceDataEvent(CVBindingBrowser&, cv3_scHandlerID, short*, int, int, int*) {
}  // the local test mode: every chunk passes unchanged until the recorder lands
void ClientLibEvents::onFileTransferStatusEvent(CVBindingBrowser&, uint16_t, unsigned int, const char*, uint64_t,
                                                cv3_scHandlerID) {}
void ClientLibEvents::onFileListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, const char*, uint64_t,
                                      uint64_t, int, uint64_t, const char*) {}
void ClientLibEvents::onFileListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*) {}
void ClientLibEvents::onFileInfoEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, uint64_t, uint64_t) {}
void ClientLibEvents::onClientChannelGroupChangedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, uint16_t,
                                                       uint16_t, const char*, const char*) {}
void ClientLibEvents::onServerGroupClientAddedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                    const char*, uint64_t, uint16_t, const char*, const char*) {}
void ClientLibEvents::onServerGroupClientDeletedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                      const char*, uint64_t, uint16_t, const char*, const char*) {}
void ClientLibEvents::onClientChatClosedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*) {}
void ClientLibEvents::onClientChatComposingEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*) {}
void ClientLibEvents::onClientUIDfromClientIDEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                   const char*) {}
void ClientLibEvents::onClientPermissionHintsEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, int) {}
void ClientLibEvents::onChannelPermissionHintsEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, int) {}

}  // namespace com::corvelant::client::ui
