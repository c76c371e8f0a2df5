// VoiceLibApi: the voice library's flat functions that the browser process calls, as one table of
// function pointers with the library's own signatures. real_voice_lib_api() points at the linked
// library; tests put a fake's functions in its place. Plain data: copy it freely, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clientlib_api/cv3client_ui_functions.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

// Declared in the global namespace, before the table's own namespace opens. The struct Vector3D in
// the 3D signatures then finds this type. Without this line it would introduce a new type inside
// the ui namespace, and the library's functions would no longer fit the pointers.
struct Vector3D;

namespace com::corvelant::client::ui {

// An aggregate without default values: VoiceLibApi api{} starts with null pointers, while a local
// table without the braces holds indeterminate ones. The returned unsigned int is an error code, 0
// for success, and results come back through pointer parameters. A copy holds only addresses, so
// two tables aimed at one library act on the same library state. Many parameters next to each
// other have the same type, and the compiler does not notice when they are swapped.
struct VoiceLibApi {
    // Has to run before calls that need a started library: without it the real server message,
    // poke and cache functions answer lib_not_initialized. The log folder comes before the
    // resources folder, and both are plain texts.
    unsigned int (*initClientLib)(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                  int usedLogTypes, const char* logFileFolder, const char* resourcesFolder);
    unsigned int (*destroyClientLib)();
    // Takes back blocks that the library handed out. Do not use free or delete for them, since the
    // library may use another heap. The tests expect no block to be outstanding after texts and
    // lists were read, and that includes the paths that fail.
    unsigned int (*freeMemory)(void* pointer);
    // The code to look up goes in as errorCode, and the text comes back through error. The return
    // value is the code of this call itself.
    unsigned int (*getErrorMessage)(unsigned int errorCode, char** error);
    unsigned int (*getClientLibVersion)(char** result);
    // Gives the version as one integer, so that no text has to be parsed.
    unsigned int (*getClientLibVersionNumber)(std::uint64_t* result);

    // *result is the first element of an array of connection ids. No count comes back, so the end
    // has to be found in the array itself.
    unsigned int (*getServerConnectionHandlerList)(std::uint64_t** result);
    unsigned int (*destroyServerConnectionHandler)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*getConnectionStatus)(std::uint64_t serverConnectionHandlerID, int* result);
    unsigned int (*stopConnection)(std::uint64_t serverConnectionHandlerID, const char* quitMessage);

    // Gives the own client's id on this connection. The property reader needs it to choose between
    // the self getters and the general ones: when this call fails, the reader returns an empty
    // map, and the client list throws.
    unsigned int (*getClientID)(std::uint64_t serverConnectionHandlerID, std::uint16_t* result);
    // flag is a property number, as in the client kind table. The id is an int here but
    // std::uint16_t in getClientID, and widening it loses nothing.
    unsigned int (*getClientVariableAsString)(std::uint64_t serverConnectionHandlerID, int clientID,
                                              std::size_t flag, char** result);

    // An empty message is refused with 1541, even before the check that the library is started.
    // The tests pass a null returnCode to this and the other message calls.
    unsigned int (*requestSendChannelTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                              std::uint64_t targetChannelID, const char* returnCode);
    unsigned int (*requestSendPrivateTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                              std::uint16_t targetClientID, const char* returnCode);
    // The client comes before the message here, while the private message above takes the message
    // first.
    unsigned int (*requestClientPoke)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                      const char* message, const char* returnCode);
    // message and returnCode stand side by side with the same type, so a swap compiles and sends
    // the wrong text.
    unsigned int (*requestSendServerTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                             const char* returnCode);

    // Sound modes and devices: a mode list is a null-terminated array of texts, a device a record
    // of two texts (name, identifier), a device list a null-terminated array of such records.
    unsigned int (*getCaptureModeList)(char*** result);
    unsigned int (*getPlaybackModeList)(char*** result);
    // One text and not a list, hence one pointer level less than getCaptureModeList.
    unsigned int (*getDefaultCaptureMode)(char** result);
    unsigned int (*getDefaultPlaybackMode)(char** result);
    // For list = *result, list[0] is the first device, list[0][0] its name and list[0][1] its
    // identifier. The loop ends at the first list[i] that is null, and an empty list has a null
    // list[0].
    unsigned int (*getCaptureDeviceList)(const char* modeID, char**** result);
    unsigned int (*getPlaybackDeviceList)(const char* modeID, char**** result);
    // A single record, one level below the list: (*result)[0] is the name and (*result)[1] the
    // identifier. Reading it with the code for a list would take the name for a device.
    unsigned int (*getDefaultCaptureDevice)(const char* modeID, char*** result);
    unsigned int (*getDefaultPlaybackDevice)(const char* modeID, char*** result);
    unsigned int (*getCurrentCaptureMode)(std::uint64_t serverConnectionHandlerID, char** result);
    unsigned int (*getCurrentPlaybackMode)(std::uint64_t serverConnectionHandlerID, char** result);
    // Gives one text and not the record of two texts that getDefaultCaptureDevice gives. Whether
    // the device is the default one comes separately through isDefault.
    unsigned int (*getCurrentCaptureDevice)(std::uint64_t serverConnectionHandlerID, char** result, int* isDefault);
    unsigned int (*getCurrentPlaybackDevice)(std::uint64_t serverConnectionHandlerID, char** result, int* isDefault);
    // The mode comes first, then the device. Both are plain texts, so a swap compiles.
    unsigned int (*openCaptureDevice)(std::uint64_t serverConnectionHandlerID, const char* modeID,
                                      const char* captureDevice);
    unsigned int (*openPlaybackDevice)(std::uint64_t serverConnectionHandlerID, const char* modeID,
                                       const char* playbackDevice);
    // Takes no mode or device: the connection alone says what to close.
    unsigned int (*closeCaptureDevice)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*closePlaybackDevice)(std::uint64_t serverConnectionHandlerID);
    // Lets the connection's playback run out, then closes it and reports slot 32.
    unsigned int (*beginGracefulPlaybackShutdown)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*activateCaptureDevice)(std::uint64_t serverConnectionHandlerID);

    // Capture preprocessor, encoder and playback values, the local test mode.
    unsigned int (*getPreProcessorInfoValue)(std::uint64_t serverConnectionHandlerID, const char* ident, float* result);
    // The value is a text, while getPreProcessorInfoValue gives a float, so a number has to be
    // parsed by the caller.
    unsigned int (*getPreProcessorConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                               char** result);
    // Numbers have to be formatted as text before they are passed. The name comes first, then the
    // value.
    unsigned int (*setPreProcessorConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                               const char* value);
    unsigned int (*getEncodeConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident, char** result);
    // Reading and writing differ in type: this getter gives a float, while setPlaybackConfigValue
    // below takes a text.
    unsigned int (*getPlaybackConfigValueAsFloat)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                                  float* result);
    unsigned int (*setPlaybackConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                           const char* value);
    unsigned int (*setLocalTestMode)(std::uint64_t serverConnectionHandlerID, unsigned int mode);

    // Wave files and 3D on the connection's playback device.
    unsigned int (*playWaveFile)(std::uint64_t serverConnectionHandlerID, const char* path);
    // Returns a handle through waveHandle, which the pause, close and 3D calls need. A sound
    // started with playWaveFile yields no handle and cannot be reached by them.
    unsigned int (*playWaveFileHandle)(std::uint64_t serverConnectionHandlerID, const char* path, int loop,
                                       std::uint64_t* waveHandle);
    // pause is an int used as a flag, and it comes after the handle.
    unsigned int (*pauseWaveFileHandle)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle, int pause);
    unsigned int (*closeWaveFileHandle)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle);
    // The client id has 16 bits and a wave handle 64. A handle passed here by mistake is cut
    // silently: 65541 would address client 5.
    unsigned int (*set3DClientAttributes)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                          const struct Vector3D* position);
    unsigned int (*set3DWaveAttributes)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle,
                                        const struct Vector3D* position);
    // Three pointers of one type in the order position, forward, up. The compiler cannot tell when
    // they are mixed up.
    unsigned int (*set3DListenerAttributes)(std::uint64_t serverConnectionHandlerID, const struct Vector3D* position,
                                            const struct Vector3D* forward, const struct Vector3D* up);
    // Two floats side by side, the distance factor first and the rolloff scale second.
    unsigned int (*set3DSettings)(std::uint64_t serverConnectionHandlerID, float distanceFactor, float rolloffScale);

    // Voice recording announcement, client volumes and mutes (id lists end with 0).
    unsigned int (*startVoiceRecording)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*stopVoiceRecording)(std::uint64_t serverConnectionHandlerID);
    // Works on one client and takes no returnCode, unlike the mute requests below, which take a
    // list.
    unsigned int (*setClientVolumeModifier)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                            float value);
    // To mute client 5, pass the array {5, 0}. Without the closing 0 the library would read past
    // the end of the array.
    unsigned int (*requestMuteClients)(std::uint64_t serverConnectionHandlerID, const std::uint16_t* clientIDArray,
                                       const char* returnCode);
    unsigned int (*requestUnmuteClients)(std::uint64_t serverConnectionHandlerID, const std::uint16_t* clientIDArray,
                                         const char* returnCode);

    // The library's cache block: loaded at start (1538 for empty or unreadable bytes), handed out
    // at stop as a new block that the caller releases with freeMemory.
    unsigned int (*loadClientLibCache)(const void* data, int length);
    // length is an int, so it has to be checked and converted before it is used as an unsigned
    // size. Before the library is started the call fails, and a data pointer that was null stays
    // null.
    unsigned int (*getClientLibCache)(void** data, int* length);

    // The id that comes back through result is the one that startConnection and the other calls on
    // a connection take as their first argument.
    unsigned int (*spawnNewServerConnectionHandler)(int port, std::uint64_t* result);
    // Gives the identity as a text. The same form goes into startConnection and the identity
    // functions below.
    unsigned int (*createIdentity)(char** result);
    // Identities: the security level of a text, a text raised to a wanted level (long; a stop
    // makes a running computation return at its next attempt), the unique identifier of a text.
    unsigned int (*getIdentitySecurityLevel)(const char* identityString, int* result);
    // The input is left as it is and the raised text is a new one, so the caller has to store the
    // result to keep the work. With the fake, key2@9 raised to 12 gives key2@12, and an empty or
    // malformed text gives 519.
    unsigned int (*improveIdentitySecurityLevel)(const char* identityString, int wantedLevel, char** result);
    // Has to be called from another thread, because the thread that runs the improvement is busy
    // until it returns. It has no argument that would pick out one computation.
    unsigned int (*stopIdentityImprovement)();
    // Keys or buttons went down or up (the input service's key activity); 1801 without the library.
    unsigned int (*notifyHotkeyStateChanged)();
    // Depends on the identity text alone and takes no connection. In the fake the level does not
    // change the answer: key2@9 gives uid-key2.
    unsigned int (*identityStringToUniqueIdentifier)(const char* identityString, char** result);
    // The severity stands between two texts, the message and the channel. The channel is a text
    // here and not a channel id.
    unsigned int (*logMessage)(const char* logMessage, int severity, const char* channel, std::uint64_t logID);
    // Most parameters are texts, so the order has to be checked by eye: the identity comes before
    // the address, and the channel password before the server password. ip and enteredAddress are
    // two separate values. defaultChannelArray is an array of texts and not one path.
    unsigned int (*startConnection)(std::uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                    unsigned int port, const char* enteredAddress, const char* nickname,
                                    const char** defaultChannelArray, int rawChannelPath,
                                    const char* defaultChannelPassword, const char* serverPassword,
                                    const char* hardwareId);
    // Needs no connection. The input is const, and the converted text comes back as a separate
    // one.
    unsigned int (*unescapeString)(const char* text, char** result);

    // The data model of a connection.
    unsigned int (*getChannelList)(std::uint64_t serverConnectionHandlerID, std::uint64_t** result);
    // The elements are client ids of 16 bits, although the channel id that goes in has 64. The
    // client list helper reports a failure here as an exception with its own text.
    unsigned int (*getChannelClientList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                         std::uint16_t** result);
    // Covers the whole connection and has no channel parameter. Like getChannelClientList it gives
    // only ids, so names and other properties take further calls.
    unsigned int (*getClientList)(std::uint64_t serverConnectionHandlerID, std::uint16_t** result);
    // Channel ids have 64 bits, so result must not point to a variable of the client id's size.
    unsigned int (*getChannelOfClient)(std::uint64_t serverConnectionHandlerID, int clientID, std::uint64_t* result);
    unsigned int (*getParentChannelOfChannel)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                              std::uint64_t* result);
    // Which of the three channel getters fits follows from the property's kind. Flags come through
    // this one too: the tests store 5 for channel property 12, and the reader turns it into true.
    unsigned int (*getChannelVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::size_t flag, int* result);
    // Meant for values that may exceed 32 bits, such as channel property 31 in the kind table.
    unsigned int (*getChannelVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, std::uint64_t* result);
    unsigned int (*getChannelVariableAsString)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, char** result);
    // The arguments are connection, channel, property and value: in the tests (1,3,9,1) sets
    // property 9 of channel 3 to 1. The setters have no returnCode. It is flushChannelUpdates that
    // takes one, so an answer belongs to the flush and not to a single set.
    unsigned int (*setChannelVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::size_t flag, int value);
    unsigned int (*setChannelVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, std::uint64_t value);
    unsigned int (*setChannelVariableAsString)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, const char* value);
    // Has no client id, since it reads the own client on the connection. For the own talk state,
    // mutes, away and nickname the property reader prefers the self getters, because the server's
    // echo in the general client record may lag.
    unsigned int (*getClientSelfVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int* result);
    unsigned int (*getClientSelfVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                  char** result);
    unsigned int (*setClientSelfVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                  const char* value);
    unsigned int (*setClientSelfVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int value);
    // Like the channel flush it carries the returnCode that the self setters above lack, so
    // several sets can share one flush.
    unsigned int (*flushClientSelfUpdates)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    unsigned int (*getClientVariableAsInt)(std::uint64_t serverConnectionHandlerID, int clientID, std::size_t flag,
                                           int* result);
    unsigned int (*getClientVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, int clientID, std::size_t flag,
                                              std::uint64_t* result);
    // Reads a value of one client's connection, and the result is a double. The server-wide
    // counterpart below gives a float, so the variables behind the two are not interchangeable.
    unsigned int (*getConnectionVariableAsDouble)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, double* result);
    unsigned int (*getConnectionVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, std::uint64_t* result);
    unsigned int (*getConnectionVariableAsString)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, char** result);
    // No client id: these values belong to the connection to the server as a whole.
    unsigned int (*getServerConnectionVariableAsFloat)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                       float* result);
    unsigned int (*getServerConnectionVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                        std::uint64_t* result);
    // The server is known from the connection, so no server id is needed for reading. The setters
    // further down do take one.
    unsigned int (*getServerVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int* result);
    unsigned int (*getServerVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                              std::uint64_t* result);
    unsigned int (*getServerVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                              char** result);

    // File transfers (downloads only) and the avatar file name of a client's unique identifier.
    unsigned int (*requestFile)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID, const char* channelPW,
                                const char* file, int overwrite, int resume, const char* localDirectory,
                                std::uint16_t* result, const char* returnCode);
    // The same with the size the caller expects and the largest it takes (UINT64_MAX: not known).
    unsigned int (*requestFileExpecting)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                         const char* channelPW, const char* file, int overwrite, int resume,
                                         const char* localDirectory, std::uint64_t expectedSize,
                                         std::uint64_t maxSize, std::uint16_t* result, const char* returnCode);
    // Has no result pointer, so the entries are not available when the call returns. Its return
    // value only says whether the request was accepted.
    unsigned int (*requestFileList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                    const char* channelPW, const char* path, const char* returnCode);
    // transferID is the value that the file requests store through result. deleteUnfinishedFile is
    // an int used as a flag.
    unsigned int (*haltTransfer)(std::uint64_t serverConnectionHandlerID, std::uint16_t transferID,
                                 int deleteUnfinishedFile, const char* returnCode);
    // Takes only the transfer id and no connection, unlike haltTransfer.
    unsigned int (*getTransferFileSize)(std::uint16_t transferID, std::uint64_t* result);
    unsigned int (*getTransferFileSizeDone)(std::uint16_t transferID, std::uint64_t* result);
    // The avatar helper passes the client's unique identifier here. The fake writes each half byte
    // as a letter from a onwards: 0x41 0x42 has the halves 4, 1, 4, 2 and becomes ebec.
    unsigned int (*uniqueIdentifierToFileName)(const char* uniqueIdentifier, char** result);

    // Whispers and requests without an answer of their own.
    unsigned int (*getWhisperAllowList)(std::uint64_t serverConnectionHandlerID, std::uint16_t** result);
    // The answer is in *result. The return value is the error code, so a return of 0 means that
    // the call worked and not that the client is missing from the list.
    unsigned int (*isInWhisperAllowList)(std::uint64_t serverConnectionHandlerID, int clientID, int* result);
    // Changes the list by one client per call and has no returnCode to wait for.
    unsigned int (*allowWhispersFrom)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID);
    unsigned int (*removeFromAllowedWhispersFrom)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID);
    unsigned int (*requestChannelSubscribeAll)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    // The token comes before the returnCode, and a swap of these two texts compiles.
    unsigned int (*requestTokenUse)(std::uint64_t serverConnectionHandlerID, const char* token,
                                    const char* returnCode);
    unsigned int (*requestServerGroupList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    unsigned int (*requestChannelGroupList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);

    // Edits and requests of channels, clients and the server. Id lists end with a 0 entry.
    unsigned int (*flushChannelUpdates)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                        const char* returnCode);
    // Takes the parent, while flushChannelUpdates takes the channel itself. Both are 64-bit ids,
    // so passing the wrong one is not caught.
    unsigned int (*flushChannelCreation)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelParentID,
                                         const char* returnCode);
    // The new parent and the new order are both 64-bit integers, with the parent first.
    unsigned int (*requestChannelMove)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                       std::uint64_t newChannelParentID, std::uint64_t newChannelOrder,
                                       const char* returnCode);
    unsigned int (*requestChannelDescription)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                              const char* returnCode);
    unsigned int (*requestChannelDelete)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID, int force,
                                         const char* returnCode);
    unsigned int (*requestChannelSubscribe)(std::uint64_t serverConnectionHandlerID, const std::uint64_t* channelIDArray,
                                            const char* returnCode);
    // Moves all clients of the list into one channel. The password stands before the returnCode.
    unsigned int (*requestClientMove)(std::uint64_t serverConnectionHandlerID, const std::uint16_t* clientIDArray,
                                      std::uint64_t newChannelID, const char* password, const char* returnCode);
    // The reason is for all clients of the list, and it comes before the returnCode.
    unsigned int (*requestClientKickFromChannel)(std::uint64_t serverConnectionHandlerID,
                                                 const std::uint16_t* clientIDArray, const char* kickReason,
                                                 const char* returnCode);
    unsigned int (*requestClientKickFromServer)(std::uint64_t serverConnectionHandlerID,
                                                const std::uint16_t* clientIDArray, const char* kickReason,
                                                const char* returnCode);
    // Takes a single client and not a list, so several bans take several calls. The duration is in
    // seconds and has 64 bits.
    unsigned int (*banClient)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                              std::uint64_t timeInSeconds, const char* banReason, const char* returnCode);
    unsigned int (*requestClientVariables)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                           const char* returnCode);
    // The answer does not come through a parameter. The values are read afterwards with the
    // connection variable getters, and cleanupConnectionInfo takes the same client id once they
    // are no longer needed.
    unsigned int (*requestConnectionInfo)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                          const char* returnCode);
    unsigned int (*cleanupConnectionInfo)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID);
    unsigned int (*requestClientSetDescription)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                                const char* clientDescription, const char* returnCode);
    // Sets the state of the client that is named. requestIsTalker below names no client and
    // carries a message instead.
    unsigned int (*requestClientSetIsTalker)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                             int isTalker, const char* returnCode);
    unsigned int (*requestIsTalker)(std::uint64_t serverConnectionHandlerID, int isTalkerRequest,
                                    const char* isTalkerRequestMessage, const char* returnCode);
    // Connection id and server id are both 64-bit integers side by side, and a swap compiles. As
    // with channels, the returnCode belongs to the flush.
    unsigned int (*setServerVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverID,
                                           std::size_t flag, int value);
    unsigned int (*setServerVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverID,
                                              std::size_t flag, std::uint64_t value);
    unsigned int (*setServerVariableAsDouble)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverID,
                                              std::size_t flag, double value);
    unsigned int (*setServerVariableAsString)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverID,
                                              std::size_t flag, const char* value);
    unsigned int (*flushServerUpdates)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverID,
                                       const char* returnCode);
    unsigned int (*requestServerVariables)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*requestServerConnectionInfo)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    // Permissions, groups, privilege keys and whisper targets.
    unsigned int (*requestPermissionList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    // clientDatabaseID is a 64-bit id and not the 16-bit client id of the connection. A client id
    // passed here is widened without a warning and names the wrong record. The same holds for the
    // other permission and group calls with this parameter.
    unsigned int (*requestPermOverview)(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                        std::uint64_t channelID, const char* returnCode);
    unsigned int (*requestServerGroupPermList)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                               const char* returnCode);
    unsigned int (*requestChannelGroupPermList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                                const char* returnCode);
    unsigned int (*requestChannelPermList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                           const char* returnCode);
    unsigned int (*requestClientPermList)(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                          const char* returnCode);
    unsigned int (*requestChannelClientPermList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                                 std::uint64_t clientDatabaseID, const char* returnCode);
    // The four arrays run in parallel: entry i of each describes the same permission, and each
    // needs arraySize entries. A count is used because 0 is a possible value and cannot mark the
    // end. All four have the same type, so the order of values, negated and skip has to be checked
    // by eye.
    unsigned int (*requestServerGroupAddPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                              int continueOnError, const int* permissionIDArray,
                                              const int* permissionValueArray, const int* permissionNegatedArray,
                                              const int* permissionSkipArray, int arraySize, const char* returnCode);
    // Only ids and values here, without the negated and skip arrays of server groups.
    unsigned int (*requestChannelGroupAddPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                               int continueOnError, const int* permissionIDArray,
                                               const int* permissionValueArray, int arraySize,
                                               const char* returnCode);
    unsigned int (*requestChannelAddPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                          const int* permissionIDArray, const int* permissionValueArray,
                                          int arraySize, const char* returnCode);
    // Has a skip array but no negated one, so the third array here means something else than in
    // requestServerGroupAddPerm.
    unsigned int (*requestClientAddPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                         const int* permissionIDArray, const int* permissionValueArray,
                                         const int* permissionSkipArray, int arraySize, const char* returnCode);
    unsigned int (*requestChannelClientAddPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                                std::uint64_t clientDatabaseID, const int* permissionIDArray,
                                                const int* permissionValueArray, int arraySize,
                                                const char* returnCode);
    // Removal needs only the ids. arraySize counts them, and no 0 entry ends the list.
    unsigned int (*requestServerGroupDelPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                              int continueOnError, const int* permissionIDArray, int arraySize,
                                              const char* returnCode);
    unsigned int (*requestChannelGroupDelPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                               int continueOnError, const int* permissionIDArray, int arraySize,
                                               const char* returnCode);
    unsigned int (*requestChannelDelPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                          const int* permissionIDArray, int arraySize, const char* returnCode);
    unsigned int (*requestClientDelPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                         const int* permissionIDArray, int arraySize, const char* returnCode);
    unsigned int (*requestChannelClientDelPerm)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                                std::uint64_t clientDatabaseID, const int* permissionIDArray,
                                                int arraySize, const char* returnCode);
    unsigned int (*requestServerGroupAdd)(std::uint64_t serverConnectionHandlerID, const char* groupName,
                                          int groupType, const char* returnCode);
    unsigned int (*requestChannelGroupAdd)(std::uint64_t serverConnectionHandlerID, const char* groupName,
                                           int groupType, const char* returnCode);
    // The source comes before the target. Both are 64-bit ids, and swapping them would copy in the
    // wrong direction.
    unsigned int (*requestServerGroupCopy)(std::uint64_t serverConnectionHandlerID, const char* groupName,
                                           int groupType, std::uint64_t sourceServerGroupID,
                                           std::uint64_t targetServerGroupID, const char* returnCode);
    unsigned int (*requestChannelGroupCopy)(std::uint64_t serverConnectionHandlerID, const char* groupName,
                                            int groupType, std::uint64_t sourceChannelGroupID,
                                            std::uint64_t targetChannelGroupID, const char* returnCode);
    unsigned int (*requestServerGroupDel)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                          int force, const char* returnCode);
    unsigned int (*requestChannelGroupDel)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                           int force, const char* returnCode);
    unsigned int (*requestServerGroupRename)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                             const char* groupName, const char* returnCode);
    unsigned int (*requestChannelGroupRename)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                              const char* groupName, const char* returnCode);
    // The group comes first, then the client's database id. Both have 64 bits.
    unsigned int (*requestServerGroupAddClient)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                                std::uint64_t clientDatabaseID, const char* returnCode);
    unsigned int (*requestServerGroupDelClient)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                                std::uint64_t clientDatabaseID, const char* returnCode);
    unsigned int (*requestServerGroupsByClientID)(std::uint64_t serverConnectionHandlerID,
                                                  std::uint64_t clientDatabaseID, const char* returnCode);
    unsigned int (*requestServerGroupClientList)(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                                 int withNames, const char* returnCode);
    // The order is channel, client, group, while requestSetClientChannelGroup below takes group,
    // channel, client. Do not carry the arguments over from one call to the other.
    unsigned int (*requestChannelGroupClientList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                                  std::uint64_t clientDatabaseID, std::uint64_t channelGroupID,
                                                  const char* returnCode);
    // Three parallel arrays: entry i gives one assignment of a group to a client in a channel. All
    // three need arraySize entries.
    unsigned int (*requestSetClientChannelGroup)(std::uint64_t serverConnectionHandlerID,
                                                 const std::uint64_t* channelGroupIDArray,
                                                 const std::uint64_t* channelIDArray,
                                                 const std::uint64_t* clientDatabaseIDArray, int arraySize,
                                                 const char* returnCode);
    unsigned int (*requestTokenList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    // The type and the mode are both plain ints, with the type first. targetID has 64 bits.
    unsigned int (*setGroupWhisperTarget)(std::uint64_t serverConnectionHandlerID, int groupWhisperType,
                                          int groupWhisperTargetMode, std::uint64_t targetID);
    // The two lists have different element sizes, 64 bits for channels and 16 for clients, and no
    // counts, so both depend on their closing 0.
    unsigned int (*requestClientSetWhisperList)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                                const std::uint64_t* targetChannelIDArray,
                                                const std::uint16_t* targetClientIDArray, const char* returnCode);

    // The account data the own client shows on a server: each blob is empty for a null pointer or
    // a length of 0 or less; a null account-id text takes the id back.
    unsigned int (*updateMyCorvelantData)(std::uint64_t serverConnectionHandlerID, const void* certificate,
                                          int certificateLength, const void* signedBadges, int signedBadgesLength,
                                          const void* avatar, int avatarLength, int flags);
    // Null and an empty text are not the same here: only null is described as taking the id back.
    // Do not turn a missing value into an empty text before this call.
    unsigned int (*updateMyCorvelantId)(std::uint64_t serverConnectionHandlerID, const char* accountIdData);
};

// The table of the linked voice library.
VoiceLibApi real_voice_lib_api();

}  // namespace com::corvelant::client::ui
