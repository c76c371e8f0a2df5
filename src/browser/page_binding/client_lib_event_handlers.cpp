// The handlers of the voice library's slots whose bodies come with the voice-event bridge and the
// families; until then a report reaches its slot function and stops here.
#include "page_binding/client_lib_events.h"

namespace com::corvelant::client::ui {

void ClientLibEvents::onIntegrationListEvent(CVBindingBrowser&, cv3_scHandlerID, int, const char*, int, const char*,
                                             int, const char*) {}
void ClientLibEvents::onIntegrationListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, const char*) {}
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
void ClientLibEvents::onFileTransferStatusEvent(CVBindingBrowser&, uint16_t, unsigned int, const char*, uint64_t,
                                                cv3_scHandlerID) {}
void ClientLibEvents::onFileListEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, const char*, uint64_t,
                                      uint64_t, int, uint64_t, const char*) {}
void ClientLibEvents::onFileListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*) {}
void ClientLibEvents::onFileInfoEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, const char*, uint64_t, uint64_t) {}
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
void ClientLibEvents::onClientChannelGroupChangedEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, uint64_t, uint16_t,
                                                       uint16_t, const char*, const char*) {}
void ClientLibEvents::onServerPermissionErrorEvent(CVBindingBrowser&, cv3_scHandlerID, const char*, unsigned int,
                                                   const char*, unsigned int) {}
void ClientLibEvents::onPermissionListGroupEndIDEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int) {}
void ClientLibEvents::onPermissionListEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int, const char*,
                                            const char*) {}
void ClientLibEvents::onPermissionListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onServerGroupClientAddedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                    const char*, uint64_t, uint16_t, const char*, const char*) {}
void ClientLibEvents::onServerGroupClientDeletedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                      const char*, uint64_t, uint16_t, const char*, const char*) {}
void ClientLibEvents::onClientNeededPermissionsEvent(CVBindingBrowser&, cv3_scHandlerID, unsigned int, int) {}
void ClientLibEvents::onClientNeededPermissionsFinishedEvent(CVBindingBrowser&, cv3_scHandlerID) {}
void ClientLibEvents::onClientChatClosedEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*) {}
void ClientLibEvents::onClientChatComposingEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*) {}
void ClientLibEvents::onClientUIDfromClientIDEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, const char*,
                                                   const char*) {}
void ClientLibEvents::onPrivilegeKeyListEvent(CVBindingBrowser&, cv3_scHandlerID, const char*, uint16_t, uint64_t,
                                              uint64_t, uint64_t, const char*) {}
void ClientLibEvents::onClientPermissionHintsEvent(CVBindingBrowser&, cv3_scHandlerID, uint16_t, int) {}
void ClientLibEvents::onChannelPermissionHintsEvent(CVBindingBrowser&, cv3_scHandlerID, uint64_t, int) {}

}  // namespace com::corvelant::client::ui
