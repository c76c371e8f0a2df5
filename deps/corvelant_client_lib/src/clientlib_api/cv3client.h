/* The flat function API of the voice client library. Every function returns a voice error code
 * (0 for success). Texts and arrays handed out are allocated by the library and freed by the
 * caller with cv3client_freeMemory; id arrays end with 0. Initialise before any other call and
 * destroy after all other calls have returned. */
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
/* Without a library: the version, the text of an error code and a log entry. */
unsigned int cv3client_getClientLibVersion(char** result);
unsigned int cv3client_getClientLibVersionNumber(uint64_t* result);
unsigned int cv3client_getErrorMessage(unsigned int errorCode, char** error);
unsigned int cv3client_logMessage(const char* logMessage, int severity, const char* channel, uint64_t logID);

#ifdef __cplusplus
}
#endif

#endif
