/* The callback tables that the user interface hands to the voice library at initialisation. The
 * library copies them and calls slots by number; a null slot is skipped. Every slot is one function
 * pointer, so the position of a member is its slot number. Slots that no library code calls yet
 * are declared with the placeholder type and get their full signature with the code that calls
 * them. Texts are zero-terminated UTF-8, valid only during the call. */
#ifndef CV3CLIENT_UI_FUNCTIONS_H
#define CV3CLIENT_UI_FUNCTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t cv3_scHandlerID;
typedef void (*cv3_ui_slot)(void);

typedef struct ClientUIFunctions {
    void (*onConnectStatusChangeEvent)(cv3_scHandlerID id, int newStatus, unsigned int errorNumber); /* 0 */
    void (*onServerProtocolVersionEvent)(cv3_scHandlerID id, uint16_t protocolVersion);             /* 1 */
    void (*onNewChannelEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t channelParentID);    /* 2 */
    void (*onChannelCreatedEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t channelParentID, uint16_t invokerID,
                                  const char* invokerName, const char* invokerUniqueIdentifier); /* 3 */
    void (*onDelChannelEvent)(cv3_scHandlerID id, uint64_t channelID, uint16_t invokerID, const char* invokerName,
                              const char* invokerUniqueIdentifier); /* 4 */
    void (*onChannelMoveEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t newChannelParentID, uint16_t invokerID,
                               const char* invokerName, const char* invokerUniqueIdentifier); /* 5 */
    void (*onUpdateChannelEvent)(cv3_scHandlerID id, uint64_t channelID); /* 6 */
    void (*onChannelEditedEvent)(cv3_scHandlerID id, uint64_t channelID, uint16_t invokerID, const char* invokerName,
                                 const char* invokerUniqueIdentifier); /* 7 */
    void (*onUpdateClientEvent)(cv3_scHandlerID id, uint16_t clientID, uint16_t invokerID, const char* invokerName,
                                const char* invokerUniqueIdentifier); /* 8 */
    /* 9 to 14: visibility 0 entered the view, 1 stayed in it, 2 left it. */
    void (*onClientMoveEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID, uint64_t newChannelID,
                              int visibility, const char* moveMessage); /* 9 */
    void (*onClientMoveSubscriptionEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID,
                                          uint64_t newChannelID, int visibility); /* 10 */
    void (*onClientMoveTimeoutEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID, uint64_t newChannelID,
                                     int visibility, const char* timeoutMessage); /* 11 */
    void (*onClientMoveMovedEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID, uint64_t newChannelID,
                                   int visibility, uint16_t moverID, const char* moverName,
                                   const char* moverUniqueIdentifier, const char* moveMessage); /* 12 */
    void (*onClientKickFromChannelEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID,
                                         uint64_t newChannelID, int visibility, uint16_t kickerID,
                                         const char* kickerName, const char* kickerUniqueIdentifier,
                                         const char* kickMessage); /* 13 */
    void (*onClientKickFromServerEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID,
                                        uint64_t newChannelID, int visibility, uint16_t kickerID,
                                        const char* kickerName, const char* kickerUniqueIdentifier,
                                        const char* kickMessage); /* 14 */
    void (*onClientIDsEvent)(cv3_scHandlerID id, const char* uniqueClientIdentifier, uint16_t clientID,
                             const char* clientName); /* 15 */
    void (*onClientIDsFinishedEvent)(cv3_scHandlerID id); /* 16 */
    void (*onServerEditedEvent)(cv3_scHandlerID id, uint16_t editerID, const char* editerName,
                                const char* editerUniqueIdentifier); /* 17 */
    void (*onServerUpdatedEvent)(cv3_scHandlerID id); /* 18 */
    void (*onServerErrorEvent)(cv3_scHandlerID id, const char* errorMessage, unsigned int error,
                               const char* returnCode, const char* extraMessage); /* 19 */
    void (*onServerStopEvent)(cv3_scHandlerID id, const char* shutdownMessage); /* 20 */
    void (*onTextMessageEvent)(cv3_scHandlerID id, uint16_t targetMode, uint16_t toID, uint16_t fromID,
                               const char* fromName, const char* fromUniqueIdentifier, const char* message); /* 21 */
    void (*onTalkStatusChangeEvent)(cv3_scHandlerID id, int status, int isReceivedWhisper, uint16_t clientID); /* 22 */
    void (*onIgnoredWhisperEvent)(cv3_scHandlerID id, uint16_t clientID); /* 23 */
    void (*onConnectionInfoEvent)(cv3_scHandlerID id, uint16_t clientID); /* 24 */
    void (*onServerConnectionInfoEvent)(cv3_scHandlerID id); /* 25 */
    void (*onChannelSubscribeEvent)(cv3_scHandlerID id, uint64_t channelID); /* 26 */
    void (*onChannelSubscribeFinishedEvent)(cv3_scHandlerID id); /* 27 */
    void (*onChannelUnsubscribeEvent)(cv3_scHandlerID id, uint64_t channelID); /* 28 */
    void (*onChannelUnsubscribeFinishedEvent)(cv3_scHandlerID id); /* 29 */
    void (*onChannelDescriptionUpdateEvent)(cv3_scHandlerID id, uint64_t channelID); /* 30 */
    void (*onChannelPasswordChangedEvent)(cv3_scHandlerID id, uint64_t channelID); /* 31 */
    void (*onPlaybackShutdownFinishedEvent)(cv3_scHandlerID id); /* 32 */
    void (*onSoundDeviceListChangedEvent)(const char* modeID, int playOrCap); /* 33 */
    /* 34 to 40: handed to the playback manager (34, 35, 36, 39, 40) and the capture manager (37, 38);
     * called on the devices' audio threads. Samples are interleaved signed 16-bit. */
    void (*soundCallback34)(cv3_scHandlerID id, uint16_t clientID, short* samples, int frames,
                            int channels); /* 34: a talker's decoded voice */
    void (*soundCallback35)(cv3_scHandlerID id, uint16_t clientID, short* samples, int frames, int channels,
                            const uint32_t* channelSpeakers, uint32_t* channelFillMask); /* 35: a talker, placed */
    void (*soundCallback36)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            const uint32_t* channelSpeakers, uint32_t* channelFillMask); /* 36: the mix */
    void (*soundCallback37)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            int* flags); /* 37: captured voice */
    void (*soundCallback38)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            int* flags); /* 38: captured voice, in the preprocessor */
    void (*soundCallback39)(cv3_scHandlerID id, uint16_t clientID, float distance, float* volume); /* 39 */
    void (*soundCallback40)(cv3_scHandlerID id, uint64_t waveHandle, float distance, float* volume); /* 40 */
    void (*onUserLoggingMessageEvent)(const char* logMessage, int logLevel, const char* logChannel, uint64_t logID,
                                      const char* logTime, const char* completeLogString); /* 41 */
    void (*onOutgoingDatagramEvent)(const char** data, unsigned int* length); /* 42 */
    void (*onIncomingDatagramEvent)(const char** data, unsigned int* length); /* 43 */
    cv3_ui_slot unusedSlot44;                     /* 44 */
    void (*onCheckServerUniqueIdentifierEvent)(cv3_scHandlerID id, const char* serverUniqueIdentifier,
                                               int* cancelConnect); /* 45 */
    void (*onClientPasswordEncrypt)(cv3_scHandlerID id, const char* plaintext, char* encryptedText,
                                    int encryptedTextByteSize); /* 46 */
    void (*onFileTransferStatusEvent)(uint16_t transferID, unsigned int status, const char* statusMessage,
                                      uint64_t remotefileSize, cv3_scHandlerID id); /* 47 */
    void (*onFileListEvent)(cv3_scHandlerID id, uint64_t channelID, const char* path, const char* name,
                            uint64_t size, uint64_t datetime, int type, uint64_t incompletesize,
                            const char* returnCode); /* 48 */
    void (*onFileListFinishedEvent)(cv3_scHandlerID id, uint64_t channelID, const char* path); /* 49 */
    void (*onFileInfoEvent)(cv3_scHandlerID id, uint64_t channelID, const char* name, uint64_t size,
                            uint64_t datetime); /* 50 */
} ClientUIFunctions;

typedef struct ClientUIFunctionsRare {
    void (*onClientBanFromServerEvent)(cv3_scHandlerID id, uint16_t clientID, uint64_t oldChannelID,
                                       uint64_t newChannelID, int visibility, uint16_t kickerID, const char* kickerName,
                                       const char* kickerUniqueIdentifier, uint64_t time,
                                       const char* kickMessage); /* 0 */
    void (*onClientPokeEvent)(cv3_scHandlerID id, uint16_t fromClientID, const char* pokerName,
                              const char* pokerUniqueIdentity, const char* message); /* 1 */
    void (*onClientSelfVariableUpdateEvent)(cv3_scHandlerID id, int flag, const char* oldValue,
                                            const char* newValue); /* 2 */
    void (*onServerGroupListEvent)(cv3_scHandlerID id, uint64_t serverGroupID, const char* name, int type, int iconID,
                                   int saveDB, int sortID, int nameMode, int neededModifyPower,
                                   int neededMemberAddPower, int neededMemberRemovePower); /* 3 */
    void (*onServerGroupListFinishedEvent)(cv3_scHandlerID id); /* 4 */
    void (*onServerGroupsByClientIDEvent)(cv3_scHandlerID id, const char* name, uint64_t serverGroupList,
                                          uint64_t clientDatabaseID); /* 5 */
    void (*onServerGroupPermListEvent)(cv3_scHandlerID id, uint64_t serverGroupID, unsigned int permissionID,
                                       int permissionValue, int permissionNegated, int permissionSkip); /* 6 */
    void (*onServerGroupPermListFinishedEvent)(cv3_scHandlerID id, uint64_t serverGroupID); /* 7 */
    void (*onServerGroupClientList)(cv3_scHandlerID id, uint64_t serverGroupID, uint64_t clientDatabaseID,
                                    const char* clientNameIdentifier, const char* clientUniqueID); /* 8 */
    void (*onChannelGroupListEvent)(cv3_scHandlerID id, uint64_t channelGroupID, const char* name, int type, int iconID,
                                    int saveDB, int sortID, int nameMode, int neededModifyPower,
                                    int neededMemberAddPower, int neededMemberRemovePower); /* 9 */
    void (*onChannelGroupListFinishedEvent)(cv3_scHandlerID id); /* 10 */
    void (*onChannelGroupClientListEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t clientDatabaseID,
                                          uint64_t channelGroupID); /* 11 */
    void (*onChannelGroupClientListFinishedEvent)(cv3_scHandlerID id); /* 12 */
    void (*onChannelGroupPermListEvent)(cv3_scHandlerID id, uint64_t channelGroupID, unsigned int permissionID,
                                        int permissionValue, int permissionNegated, int permissionSkip); /* 13 */
    void (*onChannelGroupPermListFinishedEvent)(cv3_scHandlerID id, uint64_t channelGroupID); /* 14 */
    void (*onChannelPermListEvent)(cv3_scHandlerID id, uint64_t channelID, unsigned int permissionID,
                                   int permissionValue, int permissionNegated, int permissionSkip); /* 15 */
    void (*onChannelPermListFinishedEvent)(cv3_scHandlerID id, uint64_t channelID); /* 16 */
    void (*onClientPermListEvent)(cv3_scHandlerID id, uint64_t clientDatabaseID, unsigned int permissionID,
                                  int permissionValue, int permissionNegated, int permissionSkip); /* 17 */
    void (*onClientPermListFinishedEvent)(cv3_scHandlerID id, uint64_t clientDatabaseID); /* 18 */
    void (*onChannelClientPermListEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t clientDatabaseID,
                                         unsigned int permissionID, int permissionValue, int permissionNegated,
                                         int permissionSkip); /* 19 */
    void (*onChannelClientPermListFinishedEvent)(cv3_scHandlerID id, uint64_t channelID,
                                                 uint64_t clientDatabaseID); /* 20 */
    void (*onClientChannelGroupChangedEvent)(cv3_scHandlerID id, uint64_t channelGroupID, uint64_t channelID,
                                             uint16_t clientID, uint16_t invokerClientID, const char* invokerName,
                                             const char* invokerUniqueIdentity); /* 21 */
    void (*onServerPermissionErrorEvent)(cv3_scHandlerID id, const char* errorMessage, unsigned int error,
                                         const char* returnCode, unsigned int failedPermissionID); /* 22 */
    void (*onPermissionListGroupEndIDEvent)(cv3_scHandlerID id, unsigned int groupEndID); /* 23 */
    void (*onPermissionListEvent)(cv3_scHandlerID id, unsigned int permissionID, const char* permissionName,
                                  const char* permissionDescription); /* 24 */
    void (*onPermissionListFinishedEvent)(cv3_scHandlerID id); /* 25 */
    void (*onPermOverviewEvent)(cv3_scHandlerID id, uint64_t clientDatabaseID, uint64_t channelID, int overviewType,
                                uint64_t overviewID1, uint64_t overviewID2, uint16_t permissionID, int permissionValue,
                                int permissionNegated, int permissionSkip, const char* returnCode); /* 26 */
    void (*onPermOverviewFinishedEvent)(cv3_scHandlerID id); /* 27 */
    void (*onServerGroupClientAddedEvent)(cv3_scHandlerID id, uint16_t clientID, const char* clientName,
                                          const char* clientUniqueIdentity, uint64_t serverGroupID,
                                          uint16_t invokerClientID, const char* invokerName,
                                          const char* invokerUniqueIdentity); /* 28 */
    void (*onServerGroupClientDeletedEvent)(cv3_scHandlerID id, uint16_t clientID, const char* clientName,
                                            const char* clientUniqueIdentity, uint64_t serverGroupID,
                                            uint16_t invokerClientID, const char* invokerName,
                                            const char* invokerUniqueIdentity); /* 29 */
    void (*onClientNeededPermissionsEvent)(cv3_scHandlerID id, unsigned int permissionID, int permissionValue); /* 30 */
    void (*onClientNeededPermissionsFinishedEvent)(cv3_scHandlerID id); /* 31 */
    void (*onClientChatClosedEvent)(cv3_scHandlerID id, uint16_t clientID, const char* clientUniqueIdentity); /* 32 */
    void (*onClientChatComposingEvent)(cv3_scHandlerID id, uint16_t clientID,
                                       const char* clientUniqueIdentity); /* 33 */
    void (*onServerLogEvent)(cv3_scHandlerID id, const char* logMsg); /* 34 */
    void (*onServerLogFinishedEvent)(cv3_scHandlerID id, uint64_t lastPos, uint64_t fileSize); /* 35 */
    void (*onMessageListEvent)(cv3_scHandlerID id, uint64_t messageID, const char* fromClientUniqueIdentity,
                               const char* subject, uint64_t timestamp, int flagRead); /* 36 */
    void (*onMessageEvent)(cv3_scHandlerID id, uint64_t messageID, const char* fromClientUniqueIdentity,
                           const char* subject, const char* message, uint64_t timestamp); /* 37 */
    void (*onClientDBIDfromUIDEvent)(cv3_scHandlerID id, const char* uniqueClientIdentifier,
                                     uint64_t clientDatabaseID); /* 38 */
    void (*onClientNamefromUIDEvent)(cv3_scHandlerID id, const char* uniqueClientIdentifier, uint64_t clientDatabaseID,
                                     const char* clientNickName); /* 39 */
    void (*onClientNamefromDBIDEvent)(cv3_scHandlerID id, const char* uniqueClientIdentifier,
                                      uint64_t clientDatabaseID, const char* clientNickName); /* 40 */
    void (*onClientUIDfromClientIDEvent)(cv3_scHandlerID id, uint16_t clientID, const char* uniqueClientIdentifier,
                                         const char* clientNickName); /* 41 */
    void (*onComplainListEvent)(cv3_scHandlerID id, uint64_t targetClientDatabaseID, const char* targetClientNickName,
                                uint64_t fromClientDatabaseID, const char* fromClientNickName,
                                const char* complainReason, uint64_t timestamp); /* 42 */
    void (*onBanListEvent)(cv3_scHandlerID id, uint64_t banid, const char* ip, const char* name, const char* uid,
                           const char* mycvid, uint64_t creationTime, uint64_t durationTime, const char* invokerName,
                           uint64_t invokercldbid, const char* invokeruid, const char* reason, int numberOfEnforcements,
                           const char* lastNickName); /* 43 */
    void (*onClientServerQueryLoginPasswordEvent)(cv3_scHandlerID id, const char* loginPassword); /* 44 */
    void (*onPluginCmdEvent)(cv3_scHandlerID id, const char* pluginName, const char* pluginCommand,
                             uint16_t invokerClientID, const char* invokerName,
                             const char* invokerUniqueIdentity); /* 45 */
    void (*onTokenAddEvent)(cv3_scHandlerID id, const char* token); /* 46 */
    void (*onPrivilegeKeyListEvent)(cv3_scHandlerID id, const char* token, uint16_t tokenType, uint64_t tokenID1,
                                    uint64_t tokenID2, uint64_t created, const char* description); /* 47 */
    void (*onPrivilegeKeyListFinishedEvent)(cv3_scHandlerID id); /* 48 */
    void (*onClientDBListEvent)(cv3_scHandlerID id, uint64_t clientDatabaseID, const char* uniqueIdentifier,
                                const char* nickname, uint64_t created, uint64_t lastConnected,
                                uint64_t totalConnections, const char* description, const char* lastIP); /* 49 */
    void (*onClientDBListFinishedEvent)(cv3_scHandlerID id); /* 50 */
    void (*onClientDBFindEvent)(cv3_scHandlerID id, uint64_t clientDatabaseID, const char* uniqueIdentifier,
                                const char* nickname, uint64_t lastConnected, uint64_t totalConnections,
                                const char* lastIP); /* 51 */
    void (*onClientDBFindFinishedEvent)(cv3_scHandlerID id); /* 52 */
    void (*onRawServerCommandEvent)(cv3_scHandlerID id, const char* command); /* 53 */
    void (*onRdEvent)(cv3_scHandlerID id, int kind, const char* text); /* 54 */
    void (*onServerTempPasswordListEvent)(cv3_scHandlerID id, const char* clientNickname,
                                          const char* uniqueClientIdentifier, const char* description,
                                          const char* password, uint64_t timestampStart, uint64_t timestampEnd,
                                          uint64_t targetChannelID, const char* targetChannelPW); /* 55 */
    cv3_ui_slot slot56;                           /* 56 */
    /* 57 to 63: integrations. Each text with a length is followed by its length in bytes. */
    void (*onIntegrationAddEvent)(cv3_scHandlerID id, int type, const char* integrationID, int integrationIDLength,
                                  const char* vsedPubKey, int vsedPubKeyLength, const char* signature,
                                  int signatureLength, uint64_t timestamp, const char* virtualServerID,
                                  const char* returnCode); /* 57 */
    void (*onIntegrationDelEvent)(cv3_scHandlerID id, const char* integrationID, int integrationIDLength,
                                  const char* signature, int signatureLength, uint64_t timestamp,
                                  const char* virtualServerID, const char* returnCode); /* 58 */
    void (*onIntegrationListEvent)(cv3_scHandlerID id, int type, const char* integrationID, int integrationIDLength,
                                   const char* userInfo, int userInfoLength, const char* returnCode); /* 59 */
    void (*onIntegrationListFinishedEvent)(cv3_scHandlerID id, const char* returnCode); /* 60 */
    void (*onIntegrationActionAddEvent)(cv3_scHandlerID id, const char* integrationID, int integrationIDLength,
                                        int responseType, const char* responseValue, uint64_t serverGroupID,
                                        uint64_t integrationActionID, const char* returnCode); /* 61 */
    void (*onIntegrationActionListEvent)(cv3_scHandlerID id, const char* integrationID, int integrationIDLength,
                                         int responseType, const char* responseValue, uint64_t serverGroupID,
                                         uint64_t integrationActionID, const char* returnCode); /* 62 */
    void (*onIntegrationActionListFinishedEvent)(cv3_scHandlerID id, const char* returnCode); /* 63 */
    void (*onClientPermissionHintsEvent)(cv3_scHandlerID id, uint16_t clientID, int flags); /* 64 */
    void (*onChannelPermissionHintsEvent)(cv3_scHandlerID id, uint64_t channelID, int flags); /* 65 */
} ClientUIFunctionsRare;

typedef struct ClientUIFunctionsHidden {
    /* 0; always null in this system */
    void (*onChannelPrivateCreatedEvent)(cv3_scHandlerID id, uint64_t channelID, const char* spw, uint16_t invokerID,
                                         const char* invokerName, const char* invokerUniqueIdentifier);
} ClientUIFunctionsHidden;

#ifdef __cplusplus
}
#endif

#endif
