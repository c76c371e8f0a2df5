/* The flat function API of the voice client library. Every function returns a voice error code
 * (0 for success). Texts and arrays handed out are allocated by the library and freed by the
 * caller with cv3client_freeMemory; id arrays end with 0. Initialise before any other call and
 * destroy after all other calls have returned.
 *
 * A connection (a server connection handler, by id) goes through the statuses that
 * onConnectStatusChangeEvent reports:
 *   0 disconnected ─startConnection─▶ 1 connecting ─handshake─▶ 2 connected
 *     ─first channel list─▶ 3 establishing ─end of the channel list─▶ 4 established
 * A stop, an error or a time-out at any status falls back to 0 with its code; the handler stays
 * and can connect again.
 *
 * Threads: the functions may be called from any thread, also from inside a callback (a callback
 * may even destroy its handler or the library: the destruction then finishes once the callback has
 * returned). Callbacks of ClientUIFunctions come on the library's own threads (network, timer,
 * callback worker, sound devices) and may call back into the library; one must not block for
 * long, since the connection's traffic waits for it.
 *
 * Time: the connect time-outs, the integration retries and the calendar clock of new handlers can
 * be replaced before initialisation (ClientLibPrivate::setTransportTiming,
 * setIntegrationRetryUnit, setUnixClock), so tests run in milliseconds. */
#ifndef CV3CLIENT_H
#define CV3CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "clientlib_api/cv3client_ui_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

unsigned int cv3client_initClientLib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                     int usedLogTypes, const char* logFileFolder, const char* resourcesFolder);
unsigned int cv3client_destroyClientLib(void);
unsigned int cv3client_freeMemory(void* pointer);

unsigned int cv3client_spawnNewServerConnectionHandler(int port, uint64_t* result);
unsigned int cv3client_destroyServerConnectionHandler(uint64_t serverConnectionHandlerID);
unsigned int cv3client_getServerConnectionHandlerList(uint64_t** result);
/* Hands back a cache block that the library exported at the last shutdown: 0 when it was read,
 * 1538 when it was empty or unreadable. */
unsigned int cv3client_loadClientLibCache(const void* data, int length);

unsigned int cv3client_createIdentity(char** result);
unsigned int cv3client_getIdentitySecurityLevel(const char* identityString, int* result);
unsigned int cv3client_improveIdentitySecurityLevel(const char* identityString, int wantedLevel, char** result);
unsigned int cv3client_identityStringToUniqueIdentifier(const char* identityString, char** result);
unsigned int cv3client_uniqueIdentifierToFileName(const char* uniqueIdentifier, char** result);
unsigned int cv3client_stopIdentityImprovement(void);

/* defaultChannelArray: texts ended by an empty text; null for none. */
unsigned int cv3client_startConnectionEx(uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                         unsigned int port, const char* enteredAddress, const char* nickname,
                                         const char** defaultChannelArray, int rawChannelPath,
                                         const char* defaultChannelPassword, const char* serverPassword,
                                         const char* hardwareId, const char* metaData);
unsigned int cv3client_startConnection(uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                       unsigned int port, const char* enteredAddress, const char* nickname,
                                       const char** defaultChannelArray, int rawChannelPath,
                                       const char* defaultChannelPassword, const char* serverPassword,
                                       const char* hardwareId);
unsigned int cv3client_stopConnection(uint64_t serverConnectionHandlerID, const char* quitMessage);
/* The unique identifier the handler's server must have ("" for none), kept for later connections.
 * A server reached by a numeric address is accepted only when its certificate names that address,
 * or when its identifier is the pinned one. */
unsigned int cv3client_setServerIdentifierPin(uint64_t serverConnectionHandlerID, const char* uniqueIdentifier);

/* File transfers. Downloads only; the outcome arrives through onFileTransferStatusEvent. A null
   or empty localDirectory is refused (2054); a remote file name of "", "." or ".." with 2048. */
unsigned int cv3client_requestFile(uint64_t serverConnectionHandlerID, uint64_t channelID, const char* channelPW,
                                   const char* file, int overwrite, int resume, const char* localDirectory,
                                   uint16_t* result, const char* returnCode);
/* The same, with what the caller knows of the file: the size its listing showed (a server that
   announces another size ends the transfer with 2057) and the largest file it takes (a larger
   announced size ends it with 2061), both checked before any byte is fetched. CV3_SIZE_UNKNOWN
   stands for either that the caller does not know. */
#define CV3_SIZE_UNKNOWN UINT64_MAX
unsigned int cv3client_requestFileExpecting(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                            const char* channelPW, const char* file, int overwrite, int resume,
                                            const char* localDirectory, uint64_t expectedSize, uint64_t maxSize,
                                            uint16_t* result, const char* returnCode);
unsigned int cv3client_requestFileList(uint64_t serverConnectionHandlerID, uint64_t channelID, const char* channelPW,
                                       const char* path, const char* returnCode);
unsigned int cv3client_haltTransfer(uint64_t serverConnectionHandlerID, uint16_t transferID, int deleteUnfinishedFile,
                                    const char* returnCode);
unsigned int cv3client_getTransferFileSize(uint16_t transferID, uint64_t* result);
unsigned int cv3client_getTransferFileSizeDone(uint16_t transferID, uint64_t* result);

/* Sound. A device pair is {device name, device id}; a device list is an array of pairs and a mode
 * list an array of texts, each ended by a null pointer; free each text, each pair, then the array.
 * A null or empty device id opens the mode's default device. The current device functions hand
 * out the device id; isDefault (may be null) is 1 when the device was opened without an id. A null
 * mode, identifier, value or out pointer is refused with 1538. Local test modes: 0 off, 1 local
 * loopback only, 2 loopback and server, 3 neither. */
unsigned int cv3client_getDefaultCaptureDevice(const char* modeID, char*** result);
unsigned int cv3client_getDefaultPlaybackDevice(const char* modeID, char*** result);
unsigned int cv3client_getDefaultCaptureMode(char** result);
unsigned int cv3client_getDefaultPlaybackMode(char** result);
unsigned int cv3client_getCaptureDeviceList(const char* modeID, char**** result);
unsigned int cv3client_getPlaybackDeviceList(const char* modeID, char**** result);
unsigned int cv3client_getCaptureModeList(char*** result);
unsigned int cv3client_getPlaybackModeList(char*** result);
unsigned int cv3client_openCaptureDevice(uint64_t serverConnectionHandlerID, const char* modeID,
                                         const char* captureDevice);
unsigned int cv3client_openPlaybackDevice(uint64_t serverConnectionHandlerID, const char* modeID,
                                          const char* playbackDevice);
unsigned int cv3client_activateCaptureDevice(uint64_t serverConnectionHandlerID);
unsigned int cv3client_closeCaptureDevice(uint64_t serverConnectionHandlerID);
unsigned int cv3client_closePlaybackDevice(uint64_t serverConnectionHandlerID);
unsigned int cv3client_beginGracefulPlaybackShutdown(uint64_t serverConnectionHandlerID);
unsigned int cv3client_getCurrentCaptureDevice(uint64_t serverConnectionHandlerID, char** result, int* isDefault);
unsigned int cv3client_getCurrentPlaybackDevice(uint64_t serverConnectionHandlerID, char** result, int* isDefault);
unsigned int cv3client_getCurrentCaptureMode(uint64_t serverConnectionHandlerID, char** result);
unsigned int cv3client_getCurrentPlaybackMode(uint64_t serverConnectionHandlerID, char** result);
unsigned int cv3client_getPreProcessorConfigValue(uint64_t serverConnectionHandlerID, const char* ident, char** result);
unsigned int cv3client_getPreProcessorInfoValue(uint64_t serverConnectionHandlerID, const char* ident, float* result);
unsigned int cv3client_setPreProcessorConfigValue(uint64_t serverConnectionHandlerID, const char* ident,
                                                  const char* value);
unsigned int cv3client_getEncodeConfigValue(uint64_t serverConnectionHandlerID, const char* ident, char** result);
unsigned int cv3client_getPlaybackConfigValueAsFloat(uint64_t serverConnectionHandlerID, const char* ident,
                                                     float* result);
unsigned int cv3client_setPlaybackConfigValue(uint64_t serverConnectionHandlerID, const char* ident, const char* value);
unsigned int cv3client_setLocalTestMode(uint64_t serverConnectionHandlerID, unsigned int mode);
/* Queries of the data model. Property indexes are positions in the property tables; client ids
 * passed as int use their low 16 bits. A null out pointer, or an index outside its table, returns
 * 1538 and writes nothing. Lists end with a 0 entry. */
unsigned int cv3client_getChannelList(uint64_t serverConnectionHandlerID, uint64_t** result);
unsigned int cv3client_getChannelClientList(uint64_t serverConnectionHandlerID, uint64_t channelID, uint16_t** result);
unsigned int cv3client_getClientList(uint64_t serverConnectionHandlerID, uint16_t** result);
unsigned int cv3client_getChannelOfClient(uint64_t serverConnectionHandlerID, int clientID, uint64_t* result);
unsigned int cv3client_getParentChannelOfChannel(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                 uint64_t* result);
unsigned int cv3client_getChannelVariableAsInt(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                               int* result);
unsigned int cv3client_getChannelVariableAsUInt64(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                                  uint64_t* result);
unsigned int cv3client_getChannelVariableAsString(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                                  char** result);
unsigned int cv3client_getClientID(uint64_t serverConnectionHandlerID, uint16_t* result);
unsigned int cv3client_getClientSelfVariableAsInt(uint64_t serverConnectionHandlerID, size_t flag, int* result);
unsigned int cv3client_getClientSelfVariableAsString(uint64_t serverConnectionHandlerID, size_t flag, char** result);
unsigned int cv3client_getClientVariableAsInt(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                              int* result);
unsigned int cv3client_getClientVariableAsUInt64(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                                 uint64_t* result);
unsigned int cv3client_getClientVariableAsString(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                                 char** result);
unsigned int cv3client_getConnectionStatus(uint64_t serverConnectionHandlerID, int* result);
unsigned int cv3client_getConnectionVariableAsDouble(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                                     double* result);
unsigned int cv3client_getConnectionVariableAsUInt64(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                                     uint64_t* result);
unsigned int cv3client_getConnectionVariableAsString(uint64_t serverConnectionHandlerID, int clientID, size_t flag,
                                                     char** result);
unsigned int cv3client_getServerVariableAsInt(uint64_t serverConnectionHandlerID, size_t flag, int* result);
unsigned int cv3client_getServerVariableAsUInt64(uint64_t serverConnectionHandlerID, size_t flag, uint64_t* result);
unsigned int cv3client_getServerVariableAsString(uint64_t serverConnectionHandlerID, size_t flag, char** result);
unsigned int cv3client_getServerConnectionVariableAsFloat(uint64_t serverConnectionHandlerID, size_t flag,
                                                          float* result);
unsigned int cv3client_getServerConnectionVariableAsUInt64(uint64_t serverConnectionHandlerID, size_t flag,
                                                           uint64_t* result);
unsigned int cv3client_getWhisperAllowList(uint64_t serverConnectionHandlerID, uint16_t** result);
unsigned int cv3client_isInWhisperAllowList(uint64_t serverConnectionHandlerID, int clientID, int* result);
/* Edits and flushes. A setter accepts only the indexes its table allows (1538 and a warning for
 * any other); the channel and server setters check the index before the handler, the own-client
 * setters after it. Channel and server passwords are stored as the password hook (or base64 of
 * their SHA-1) makes them. A null text is refused with 1538. */
unsigned int cv3client_setChannelVariableAsInt(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                               int value);
unsigned int cv3client_setChannelVariableAsUInt64(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                                  uint64_t value);
unsigned int cv3client_setChannelVariableAsString(uint64_t serverConnectionHandlerID, uint64_t channelID, size_t flag,
                                                  const char* value);
unsigned int cv3client_flushChannelCreation(uint64_t serverConnectionHandlerID, uint64_t channelParentID,
                                            const char* returnCode);
unsigned int cv3client_flushChannelUpdates(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                           const char* returnCode);
unsigned int cv3client_setClientSelfVariableAsInt(uint64_t serverConnectionHandlerID, size_t flag, int value);
unsigned int cv3client_setClientSelfVariableAsString(uint64_t serverConnectionHandlerID, size_t flag,
                                                     const char* value);
unsigned int cv3client_flushClientSelfUpdates(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_setServerVariableAsInt(uint64_t serverConnectionHandlerID, uint64_t serverID, size_t flag,
                                              int value);
unsigned int cv3client_setServerVariableAsUInt64(uint64_t serverConnectionHandlerID, uint64_t serverID, size_t flag,
                                                 uint64_t value);
unsigned int cv3client_setServerVariableAsDouble(uint64_t serverConnectionHandlerID, uint64_t serverID, size_t flag,
                                                 double value);
unsigned int cv3client_setServerVariableAsString(uint64_t serverConnectionHandlerID, uint64_t serverID, size_t flag,
                                                 const char* value);
unsigned int cv3client_flushServerUpdates(uint64_t serverConnectionHandlerID, uint64_t serverID,
                                          const char* returnCode);
unsigned int cv3client_setGroupWhisperTarget(uint64_t serverConnectionHandlerID, int groupWhisperType,
                                             int groupWhisperTargetMode, uint64_t targetID);
unsigned int cv3client_setClientVolumeModifier(uint64_t serverConnectionHandlerID, uint16_t clientID, float value);
/* Every connection re-checks its transmit keys; 1801 (not logged) without a library. */
unsigned int cv3client_notifyHotkeyStateChanged(void);
/* The cache block to hand back to cv3client_loadClientLibCache at the next start; free it with
 * cv3client_freeMemory. */
unsigned int cv3client_getClientLibCache(void** result, int* resultSize);

/* Permission and group commands: each sends one command (1794 while not connected). Arrays hold
 * at least arraySize entries; a size of 0 or less sends no item. A null name or array (with a size
 * above 0) is refused with 1538 and nothing is sent. */
unsigned int cv3client_requestChannelAddPerm(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                             const int* permissionIDArray, const int* permissionValueArray,
                                             int arraySize, const char* returnCode);
unsigned int cv3client_requestChannelClientAddPerm(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   uint64_t clientDatabaseID, const int* permissionIDArray,
                                                   const int* permissionValueArray, int arraySize,
                                                   const char* returnCode);
unsigned int cv3client_requestChannelClientDelPerm(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   uint64_t clientDatabaseID, const int* permissionIDArray,
                                                   int arraySize, const char* returnCode);
unsigned int cv3client_requestChannelClientPermList(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                    uint64_t clientDatabaseID, const char* returnCode);
unsigned int cv3client_requestChannelDelPerm(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                             const int* permissionIDArray, int arraySize, const char* returnCode);
unsigned int cv3client_requestChannelGroupAdd(uint64_t serverConnectionHandlerID, const char* groupName,
                                              int groupType, const char* returnCode);
unsigned int cv3client_requestChannelGroupAddPerm(uint64_t serverConnectionHandlerID, uint64_t channelGroupID,
                                                  int continueOnError, const int* permissionIDArray,
                                                  const int* permissionValueArray, int arraySize,
                                                  const char* returnCode);
unsigned int cv3client_requestChannelGroupClientList(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                     uint64_t clientDatabaseID, uint64_t channelGroupID,
                                                     const char* returnCode);
unsigned int cv3client_requestChannelGroupCopy(uint64_t serverConnectionHandlerID, const char* groupName,
                                               int groupType, uint64_t sourceChannelGroupID,
                                               uint64_t targetChannelGroupID, const char* returnCode);
unsigned int cv3client_requestChannelGroupDel(uint64_t serverConnectionHandlerID, uint64_t channelGroupID, int force,
                                              const char* returnCode);
unsigned int cv3client_requestChannelGroupDelPerm(uint64_t serverConnectionHandlerID, uint64_t channelGroupID,
                                                  int continueOnError, const int* permissionIDArray, int arraySize,
                                                  const char* returnCode);
unsigned int cv3client_requestChannelGroupList(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestChannelGroupPermList(uint64_t serverConnectionHandlerID, uint64_t channelGroupID,
                                                   const char* returnCode);
unsigned int cv3client_requestChannelGroupRename(uint64_t serverConnectionHandlerID, uint64_t channelGroupID,
                                                 const char* groupName, const char* returnCode);
unsigned int cv3client_requestChannelPermList(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                              const char* returnCode);
unsigned int cv3client_requestClientAddPerm(uint64_t serverConnectionHandlerID, uint64_t clientDatabaseID,
                                            const int* permissionIDArray, const int* permissionValueArray,
                                            const int* permissionSkipArray, int arraySize, const char* returnCode);
unsigned int cv3client_requestClientDelPerm(uint64_t serverConnectionHandlerID, uint64_t clientDatabaseID,
                                            const int* permissionIDArray, int arraySize, const char* returnCode);
unsigned int cv3client_requestClientPermList(uint64_t serverConnectionHandlerID, uint64_t clientDatabaseID,
                                             const char* returnCode);
unsigned int cv3client_requestPermissionList(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestPermOverview(uint64_t serverConnectionHandlerID, uint64_t clientDatabaseID,
                                           uint64_t channelID, const char* returnCode);
unsigned int cv3client_requestServerGroupAdd(uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                             const char* returnCode);
unsigned int cv3client_requestServerGroupAddClient(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                   uint64_t clientDatabaseID, const char* returnCode);
unsigned int cv3client_requestServerGroupAddPerm(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                 int continueOnError, const int* permissionIDArray,
                                                 const int* permissionValueArray, const int* permissionNegatedArray,
                                                 const int* permissionSkipArray, int arraySize,
                                                 const char* returnCode);
unsigned int cv3client_requestServerGroupClientList(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                    int withNames, const char* returnCode);
unsigned int cv3client_requestServerGroupCopy(uint64_t serverConnectionHandlerID, const char* groupName,
                                              int groupType, uint64_t sourceServerGroupID,
                                              uint64_t targetServerGroupID, const char* returnCode);
unsigned int cv3client_requestServerGroupDel(uint64_t serverConnectionHandlerID, uint64_t serverGroupID, int force,
                                             const char* returnCode);
unsigned int cv3client_requestServerGroupDelClient(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                   uint64_t clientDatabaseID, const char* returnCode);
unsigned int cv3client_requestServerGroupDelPerm(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                 int continueOnError, const int* permissionIDArray, int arraySize,
                                                 const char* returnCode);
unsigned int cv3client_requestServerGroupList(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestServerGroupPermList(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                  const char* returnCode);
unsigned int cv3client_requestServerGroupRename(uint64_t serverConnectionHandlerID, uint64_t serverGroupID,
                                                const char* groupName, const char* returnCode);
unsigned int cv3client_requestServerGroupsByClientID(uint64_t serverConnectionHandlerID, uint64_t clientDatabaseID,
                                                     const char* returnCode);
unsigned int cv3client_requestSetClientChannelGroup(uint64_t serverConnectionHandlerID,
                                                    const uint64_t* channelGroupIDArray,
                                                    const uint64_t* channelIDArray,
                                                    const uint64_t* clientDatabaseIDArray, int arraySize,
                                                    const char* returnCode);

/* Channel, client, message and token commands. Id lists end with a 0 entry. A null text or list
 * is refused with 1538 and nothing is sent, but where a function names it optional. */
unsigned int cv3client_banClient(uint64_t serverConnectionHandlerID, uint16_t clientID, uint64_t timeInSeconds,
                                 const char* banReason /* null: none */, const char* returnCode);
unsigned int cv3client_requestTokenList(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestTokenUse(uint64_t serverConnectionHandlerID, const char* token, const char* returnCode);
unsigned int cv3client_requestChannelDelete(uint64_t serverConnectionHandlerID, uint64_t channelID, int force,
                                            const char* returnCode);
unsigned int cv3client_requestChannelDescription(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                 const char* returnCode);
unsigned int cv3client_requestChannelMove(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                          uint64_t newChannelParentID, uint64_t newChannelOrder,
                                          const char* returnCode);
unsigned int cv3client_requestChannelSubscribe(uint64_t serverConnectionHandlerID, const uint64_t* channelIDArray,
                                               const char* returnCode);
unsigned int cv3client_requestChannelSubscribeAll(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestClientSetDescription(uint64_t serverConnectionHandlerID, uint16_t clientID,
                                                   const char* clientDescription, const char* returnCode);
unsigned int cv3client_requestClientSetIsTalker(uint64_t serverConnectionHandlerID, uint16_t clientID, int isTalker,
                                                const char* returnCode);
/* The own client id in the list is written 0; the password goes as the password hook makes it. */
unsigned int cv3client_requestClientMove(uint64_t serverConnectionHandlerID, const uint16_t* clientIDArray,
                                         uint64_t newChannelID, const char* password, const char* returnCode);
unsigned int cv3client_requestClientPoke(uint64_t serverConnectionHandlerID, uint16_t clientID, const char* message,
                                         const char* returnCode);
/* Another client: its whisper list on the server (up to 255 channels and 255 clients, else 1541).
 * The own client (or 0): the own whisper targets, up to 64 of each; two null lists switch
 * whispering off, empty lists switch it on without a target. Either list may be null. */
unsigned int cv3client_requestClientSetWhisperList(uint64_t serverConnectionHandlerID, uint16_t clientID,
                                                   const uint64_t* targetChannelIDArray,
                                                   const uint16_t* targetClientIDArray, const char* returnCode);
/* At most once per client in a calendar second (1796). */
unsigned int cv3client_requestClientVariables(uint64_t serverConnectionHandlerID, uint16_t clientID,
                                              const char* returnCode);
unsigned int cv3client_requestIsTalker(uint64_t serverConnectionHandlerID, int isTalkerRequest,
                                       const char* isTalkerRequestMessage, const char* returnCode);
/* An empty message is refused with 1541 before anything else; the channel id is not sent (the
 * message goes to the own channel). */
unsigned int cv3client_requestSendChannelTextMsg(uint64_t serverConnectionHandlerID, const char* message,
                                                 uint64_t targetChannelID, const char* returnCode);
unsigned int cv3client_requestSendPrivateTextMsg(uint64_t serverConnectionHandlerID, const char* message,
                                                 uint16_t targetClientID, const char* returnCode);
unsigned int cv3client_requestSendServerTextMsg(uint64_t serverConnectionHandlerID, const char* message,
                                                const char* returnCode);
unsigned int cv3client_requestServerConnectionInfo(uint64_t serverConnectionHandlerID, const char* returnCode);
unsigned int cv3client_requestServerVariables(uint64_t serverConnectionHandlerID);

/* Operations of the connection. Kicks: reason 4 from the channel, 5 from the server. Mute and
 * unmute need an established connection (1794) and send nothing when no client changes. */
unsigned int cv3client_requestClientKickFromChannel(uint64_t serverConnectionHandlerID, const uint16_t* clientIDArray,
                                                    const char* kickReason, const char* returnCode);
unsigned int cv3client_requestClientKickFromServer(uint64_t serverConnectionHandlerID, const uint16_t* clientIDArray,
                                                   const char* kickReason, const char* returnCode);
unsigned int cv3client_requestConnectionInfo(uint64_t serverConnectionHandlerID, uint16_t clientID,
                                             const char* returnCode);
unsigned int cv3client_requestMuteClients(uint64_t serverConnectionHandlerID, const uint16_t* clientIDArray,
                                          const char* returnCode);
unsigned int cv3client_requestUnmuteClients(uint64_t serverConnectionHandlerID, const uint16_t* clientIDArray,
                                            const char* returnCode);
unsigned int cv3client_startVoiceRecording(uint64_t serverConnectionHandlerID);
unsigned int cv3client_stopVoiceRecording(uint64_t serverConnectionHandlerID);
/* Each blob: a null pointer or a length of 0 or less is empty. */
unsigned int cv3client_updateMyCorvelantData(uint64_t serverConnectionHandlerID, const void* certificate,
                                             int certificateLength, const void* signedBadges, int signedBadgesLength,
                                             const void* avatar, int avatarLength, int flags);
/* A null pointer is the empty text: the account id is deleted on the server. */
unsigned int cv3client_updateMyCorvelantId(uint64_t serverConnectionHandlerID, const char* accountIdData);
unsigned int cv3client_allowWhispersFrom(uint64_t serverConnectionHandlerID, uint16_t clientID);
unsigned int cv3client_removeFromAllowedWhispersFrom(uint64_t serverConnectionHandlerID, uint16_t clientID);
unsigned int cv3client_cleanupConnectionInfo(uint64_t serverConnectionHandlerID, uint16_t clientID);

/* Wave files and 3D on the connection's playback device (2309 without one). A null position keeps
 * the stored one. */
struct Vector3D;
unsigned int cv3client_set3DClientAttributes(uint64_t serverConnectionHandlerID, uint16_t clientID,
                                             const struct Vector3D* position);
unsigned int cv3client_playWaveFile(uint64_t serverConnectionHandlerID, const char* path);
unsigned int cv3client_playWaveFileHandle(uint64_t serverConnectionHandlerID, const char* path, int loop,
                                          uint64_t* waveHandle);
unsigned int cv3client_pauseWaveFileHandle(uint64_t serverConnectionHandlerID, uint64_t waveHandle, int pause);
unsigned int cv3client_closeWaveFileHandle(uint64_t serverConnectionHandlerID, uint64_t waveHandle);
unsigned int cv3client_set3DWaveAttributes(uint64_t serverConnectionHandlerID, uint64_t waveHandle,
                                           const struct Vector3D* position);
unsigned int cv3client_set3DListenerAttributes(uint64_t serverConnectionHandlerID, const struct Vector3D* position,
                                               const struct Vector3D* forward, const struct Vector3D* up);
unsigned int cv3client_set3DSettings(uint64_t serverConnectionHandlerID, float distanceFactor, float rolloffScale);

/* Undoes the command escape of a text received from a server; no library needed. */
unsigned int cv3client_unescapeString(const char* text, char** result);

/* Without a library: the version, the text of an error code and a log entry. */
unsigned int cv3client_getClientLibVersion(char** result);
unsigned int cv3client_getClientLibVersionNumber(uint64_t* result);
unsigned int cv3client_getErrorMessage(unsigned int errorCode, char** error);
unsigned int cv3client_logMessage(const char* logMessage, int severity, const char* channel, uint64_t logID);

#ifdef __cplusplus
}
#endif

#endif
