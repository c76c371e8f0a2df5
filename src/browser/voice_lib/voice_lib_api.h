// VoiceLibApi: the voice library's flat functions that the browser process calls, as one table of
// function pointers with the library's own signatures. real_voice_lib_api() points at the linked
// library; tests put a fake's functions in its place. Plain data: copy it freely, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clientlib_api/cv3client_ui_functions.h"

struct Vector3D;

namespace com::corvelant::client::ui {

struct VoiceLibApi {
    unsigned int (*initClientLib)(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                  int usedLogTypes, const char* logFileFolder, const char* resourcesFolder);
    unsigned int (*destroyClientLib)();
    unsigned int (*freeMemory)(void* pointer);

    unsigned int (*getServerConnectionHandlerList)(std::uint64_t** result);
    unsigned int (*destroyServerConnectionHandler)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*getConnectionStatus)(std::uint64_t serverConnectionHandlerID, int* result);
    unsigned int (*stopConnection)(std::uint64_t serverConnectionHandlerID, const char* quitMessage);

    unsigned int (*getClientID)(std::uint64_t serverConnectionHandlerID, std::uint16_t* result);
    unsigned int (*getClientVariableAsString)(std::uint64_t serverConnectionHandlerID, int clientID,
                                              std::size_t flag, char** result);

    unsigned int (*requestSendChannelTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                              std::uint64_t targetChannelID, const char* returnCode);
    unsigned int (*requestSendPrivateTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                              std::uint16_t targetClientID, const char* returnCode);
    unsigned int (*requestClientPoke)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                      const char* message, const char* returnCode);
    unsigned int (*requestSendServerTextMsg)(std::uint64_t serverConnectionHandlerID, const char* message,
                                             const char* returnCode);

    // Sound modes and devices: a mode list is a null-terminated array of texts, a device a record
    // of two texts (name, identifier), a device list a null-terminated array of such records.
    unsigned int (*getCaptureModeList)(char*** result);
    unsigned int (*getPlaybackModeList)(char*** result);
    unsigned int (*getDefaultCaptureMode)(char** result);
    unsigned int (*getDefaultPlaybackMode)(char** result);
    unsigned int (*getCaptureDeviceList)(const char* modeID, char**** result);
    unsigned int (*getPlaybackDeviceList)(const char* modeID, char**** result);
    unsigned int (*getDefaultCaptureDevice)(const char* modeID, char*** result);
    unsigned int (*getDefaultPlaybackDevice)(const char* modeID, char*** result);
    unsigned int (*getCurrentCaptureMode)(std::uint64_t serverConnectionHandlerID, char** result);
    unsigned int (*getCurrentPlaybackMode)(std::uint64_t serverConnectionHandlerID, char** result);
    unsigned int (*getCurrentCaptureDevice)(std::uint64_t serverConnectionHandlerID, char** result, int* isDefault);
    unsigned int (*getCurrentPlaybackDevice)(std::uint64_t serverConnectionHandlerID, char** result, int* isDefault);
    unsigned int (*openCaptureDevice)(std::uint64_t serverConnectionHandlerID, const char* modeID,
                                      const char* captureDevice);
    unsigned int (*openPlaybackDevice)(std::uint64_t serverConnectionHandlerID, const char* modeID,
                                       const char* playbackDevice);
    unsigned int (*closeCaptureDevice)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*closePlaybackDevice)(std::uint64_t serverConnectionHandlerID);
    // Lets the connection's playback run out, then closes it and reports slot 32.
    unsigned int (*beginGracefulPlaybackShutdown)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*activateCaptureDevice)(std::uint64_t serverConnectionHandlerID);

    // Capture preprocessor, encoder and playback values, the local test mode.
    unsigned int (*getPreProcessorInfoValue)(std::uint64_t serverConnectionHandlerID, const char* ident, float* result);
    unsigned int (*getPreProcessorConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                               char** result);
    unsigned int (*setPreProcessorConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                               const char* value);
    unsigned int (*getEncodeConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident, char** result);
    unsigned int (*getPlaybackConfigValueAsFloat)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                                  float* result);
    unsigned int (*setPlaybackConfigValue)(std::uint64_t serverConnectionHandlerID, const char* ident,
                                           const char* value);
    unsigned int (*setLocalTestMode)(std::uint64_t serverConnectionHandlerID, unsigned int mode);

    // Wave files and 3D on the connection's playback device.
    unsigned int (*playWaveFile)(std::uint64_t serverConnectionHandlerID, const char* path);
    unsigned int (*playWaveFileHandle)(std::uint64_t serverConnectionHandlerID, const char* path, int loop,
                                       std::uint64_t* waveHandle);
    unsigned int (*pauseWaveFileHandle)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle, int pause);
    unsigned int (*closeWaveFileHandle)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle);
    unsigned int (*set3DClientAttributes)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                          const struct Vector3D* position);
    unsigned int (*set3DWaveAttributes)(std::uint64_t serverConnectionHandlerID, std::uint64_t waveHandle,
                                        const struct Vector3D* position);
    unsigned int (*set3DListenerAttributes)(std::uint64_t serverConnectionHandlerID, const struct Vector3D* position,
                                            const struct Vector3D* forward, const struct Vector3D* up);
    unsigned int (*set3DSettings)(std::uint64_t serverConnectionHandlerID, float distanceFactor, float rolloffScale);

    // Voice recording announcement, client volumes and mutes (id lists end with 0).
    unsigned int (*startVoiceRecording)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*stopVoiceRecording)(std::uint64_t serverConnectionHandlerID);
    unsigned int (*setClientVolumeModifier)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                            float value);
    unsigned int (*requestMuteClients)(std::uint64_t serverConnectionHandlerID, const std::uint16_t* clientIDArray,
                                       const char* returnCode);
    unsigned int (*requestUnmuteClients)(std::uint64_t serverConnectionHandlerID, const std::uint16_t* clientIDArray,
                                         const char* returnCode);

    // The library's cache block: loaded at start (1538 for empty or unreadable bytes), handed out
    // at stop as a new block that the caller releases with freeMemory.
    unsigned int (*loadClientLibCache)(const void* data, int length);
    unsigned int (*getClientLibCache)(void** data, int* length);

    unsigned int (*spawnNewServerConnectionHandler)(int port, std::uint64_t* result);
    unsigned int (*createIdentity)(char** result);
    unsigned int (*startConnection)(std::uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                    unsigned int port, const char* enteredAddress, const char* nickname,
                                    const char** defaultChannelArray, int rawChannelPath,
                                    const char* defaultChannelPassword, const char* serverPassword,
                                    const char* hardwareId);
    unsigned int (*unescapeString)(const char* text, char** result);

    // The data model of a connection.
    unsigned int (*getChannelList)(std::uint64_t serverConnectionHandlerID, std::uint64_t** result);
    unsigned int (*getChannelClientList)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                         std::uint16_t** result);
    unsigned int (*getClientList)(std::uint64_t serverConnectionHandlerID, std::uint16_t** result);
    unsigned int (*getChannelOfClient)(std::uint64_t serverConnectionHandlerID, int clientID, std::uint64_t* result);
    unsigned int (*getParentChannelOfChannel)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                              std::uint64_t* result);
    unsigned int (*getChannelVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::size_t flag, int* result);
    unsigned int (*getChannelVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, std::uint64_t* result);
    unsigned int (*getChannelVariableAsString)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, char** result);
    unsigned int (*setChannelVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::size_t flag, int value);
    unsigned int (*setChannelVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, std::uint64_t value);
    unsigned int (*setChannelVariableAsString)(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                               std::size_t flag, const char* value);
    unsigned int (*getClientSelfVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int* result);
    unsigned int (*getClientSelfVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                  char** result);
    unsigned int (*setClientSelfVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                  const char* value);
    unsigned int (*setClientSelfVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int value);
    unsigned int (*flushClientSelfUpdates)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    unsigned int (*getClientVariableAsInt)(std::uint64_t serverConnectionHandlerID, int clientID, std::size_t flag,
                                           int* result);
    unsigned int (*getClientVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, int clientID, std::size_t flag,
                                              std::uint64_t* result);
    unsigned int (*getConnectionVariableAsDouble)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, double* result);
    unsigned int (*getConnectionVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, std::uint64_t* result);
    unsigned int (*getConnectionVariableAsString)(std::uint64_t serverConnectionHandlerID, int clientID,
                                                  std::size_t flag, char** result);
    unsigned int (*getServerConnectionVariableAsFloat)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                       float* result);
    unsigned int (*getServerConnectionVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                                        std::uint64_t* result);
    unsigned int (*getServerVariableAsInt)(std::uint64_t serverConnectionHandlerID, std::size_t flag, int* result);
    unsigned int (*getServerVariableAsUInt64)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                              std::uint64_t* result);
    unsigned int (*getServerVariableAsString)(std::uint64_t serverConnectionHandlerID, std::size_t flag,
                                              char** result);

    // Whispers and requests without an answer of their own.
    unsigned int (*getWhisperAllowList)(std::uint64_t serverConnectionHandlerID, std::uint16_t** result);
    unsigned int (*isInWhisperAllowList)(std::uint64_t serverConnectionHandlerID, int clientID, int* result);
    unsigned int (*allowWhispersFrom)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID);
    unsigned int (*removeFromAllowedWhispersFrom)(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID);
    unsigned int (*requestChannelSubscribeAll)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    unsigned int (*requestTokenUse)(std::uint64_t serverConnectionHandlerID, const char* token,
                                    const char* returnCode);
    unsigned int (*requestServerGroupList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
    unsigned int (*requestChannelGroupList)(std::uint64_t serverConnectionHandlerID, const char* returnCode);
};

// The table of the linked voice library.
VoiceLibApi real_voice_lib_api();

// Voice error codes that the browser side produces or tests for.
namespace voice_error {
inline constexpr std::uint32_t ok = 0;
// "ok", but nothing was changed (a value already held, a meter still in use).
inline constexpr std::uint32_t unchanged = 3;
inline constexpr std::uint32_t undefined = 1;
inline constexpr std::uint32_t invalid_parameter = 1538;
inline constexpr std::uint32_t not_connected = 1794;
inline constexpr std::uint32_t currently_not_possible = 1796;
inline constexpr std::uint32_t failed_connection_initialization = 1797;
inline constexpr std::uint32_t could_not_resolve_hostname = 1798;
inline constexpr std::uint32_t invalid_handler_id = 1799;
inline constexpr std::uint32_t lib_not_initialized = 1801;
}  // namespace voice_error

}  // namespace com::corvelant::client::ui
