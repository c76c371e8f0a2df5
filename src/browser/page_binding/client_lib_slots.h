// The slots of the voice library's two callback tables that hold a slot function of their own,
// as (table member, handler of ClientLibEvents). Slots 0 and 33 of ClientUIFunctions and 59 and
// 60 of ClientUIFunctionsRare hold slot functions too, written out in client_lib_events.cpp
// (an added replay flag, a copied text, and two slots the table declares without parameters).
// Every other slot holds the shared no-op or null, as client_lib_events.cpp fills them.
#pragma once

#define CV_UI_SLOT_FUNCTIONS(X)                                   \
    X(onChannelCreatedEvent, onNewChannelCreatedEvent)            \
    X(onDelChannelEvent, onDelChannelEvent)                       \
    X(onChannelMoveEvent, onChannelMoveEvent)                     \
    X(onUpdateChannelEvent, onUpdateChannelEvent)                 \
    X(onChannelEditedEvent, onChannelEditedEvent)                 \
    X(onUpdateClientEvent, onUpdateClientEvent)                   \
    X(onClientMoveEvent, onClientMoveEvent)                       \
    X(onClientMoveSubscriptionEvent, onClientMoveSubscriptionEvent) \
    X(onClientMoveTimeoutEvent, onClientMoveTimeoutEvent)         \
    X(onClientMoveMovedEvent, onClientMoveMovedEvent)             \
    X(onClientKickFromChannelEvent, onClientKickFromChannelEvent) \
    X(onClientKickFromServerEvent, onClientKickFromServerEvent)   \
    X(onServerEditedEvent, onServerEditedEvent)                   \
    X(onServerUpdatedEvent, onServerUpdatedEvent)                 \
    X(onServerErrorEvent, onServerErrorEvent)                     \
    X(onServerStopEvent, onServerStopEvent)                       \
    X(onTextMessageEvent, onTextMessageEvent)                     \
    X(onTalkStatusChangeEvent, onTalkStatusChangeEvent)           \
    X(onIgnoredWhisperEvent, onIgnoredWhisperEvent)               \
    X(onChannelSubscribeEvent, onChannelSubscribeEvent)           \
    X(onChannelSubscribeFinishedEvent, onChannelSubscribeFinishedEvent) \
    X(onChannelUnsubscribeEvent, onChannelUnsubscribeEvent)       \
    X(onChannelUnsubscribeFinishedEvent, onChannelUnsubscribeFinishedEvent) \
    X(onChannelDescriptionUpdateEvent, onChannelDescriptionUpdateEvent) \
    X(onChannelPasswordChangedEvent, onChannelPasswordChangedEvent) \
    X(onPlaybackShutdownFinishedEvent, onPlaybackShutdownCompleteEvent) \
    X(soundCallback36, onPlaybackVoiceDataEvent)                  \
    X(soundCallback37, onCapturedVoiceDataEvent)                  \
    X(onUserLoggingMessageEvent, onUserLoggingMessageEvent)       \
    X(onFileTransferStatusEvent, onFileTransferStatusEvent)       \
    X(onFileListEvent, onFileListEvent)                           \
    X(onFileListFinishedEvent, onFileListFinishedEvent)           \
    X(onFileInfoEvent, onFileInfoEvent)

#define CV_RARE_SLOT_FUNCTIONS(X)                                 \
    X(onClientBanFromServerEvent, onClientBanFromServerEvent)     \
    X(onClientPokeEvent, onClientPokeEvent)                       \
    X(onClientSelfVariableUpdateEvent, onClientSelfVariableUpdateEvent) \
    X(onServerGroupListEvent, onServerGroupListEvent)             \
    X(onServerGroupListFinishedEvent, onServerGroupListFinishedEvent) \
    X(onServerGroupPermListEvent, onServerGroupPermListEvent)     \
    X(onServerGroupPermListFinishedEvent, onServerGroupPermListFinishedEvent) \
    X(onServerGroupClientList, onServerGroupClientList)           \
    X(onChannelGroupListEvent, onChannelGroupListEvent)           \
    X(onChannelGroupListFinishedEvent, onChannelGroupListFinishedEvent) \
    X(onChannelGroupClientListEvent, onChannelGroupClientListEvent) \
    X(onChannelGroupClientListFinishedEvent, onChannelGroupClientListFinishedEvent) \
    X(onChannelGroupPermListEvent, onChannelGroupPermListEvent)   \
    X(onChannelGroupPermListFinishedEvent, onChannelGroupPermListFinishedEvent) \
    X(onChannelPermListEvent, onChannelPermListEvent)             \
    X(onChannelPermListFinishedEvent, onChannelPermListFinishedEvent) \
    X(onClientPermListEvent, onClientPermListEvent)               \
    X(onClientPermListFinishedEvent, onClientPermListFinishedEvent) \
    X(onChannelClientPermListEvent, onChannelClientPermListEvent) \
    X(onChannelClientPermListFinishedEvent, onChannelClientPermListFinishedEvent) \
    X(onClientChannelGroupChangedEvent, onClientChannelGroupChangedEvent) \
    X(onServerPermissionErrorEvent, onServerPermissionErrorEvent) \
    X(onPermissionListGroupEndIDEvent, onPermissionListGroupEndIDEvent) \
    X(onPermissionListEvent, onPermissionListEvent)               \
    X(onPermissionListFinishedEvent, onPermissionListFinishedEvent) \
    X(onServerGroupClientAddedEvent, onServerGroupClientAddedEvent) \
    X(onServerGroupClientDeletedEvent, onServerGroupClientDeletedEvent) \
    X(onClientNeededPermissionsEvent, onClientNeededPermissionsEvent) \
    X(onClientNeededPermissionsFinishedEvent, onClientNeededPermissionsFinishedEvent) \
    X(onClientChatClosedEvent, onClientChatClosedEvent)           \
    X(onClientChatComposingEvent, onClientChatComposingEvent)     \
    X(onClientUIDfromClientIDEvent, onClientUIDfromClientIDEvent) \
    X(onPrivilegeKeyListEvent, onPrivilegeKeyListEvent)           \
    X(onClientPermissionHintsEvent, onClientPermissionHintsEvent) \
    X(onChannelPermissionHintsEvent, onChannelPermissionHintsEvent)
