// VoiceLibApi: the voice library's flat functions that the browser process calls, as one table of
// function pointers with the library's own signatures. real_voice_lib_api() points at the linked
// library; tests put a fake's functions in its place. Plain data: copy it freely, any thread.
#pragma once

#include <cstdint>

#include "clientlib_api/cv3client_ui_functions.h"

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

    // The library's cache block: loaded at start (1538 for empty or unreadable bytes), handed out
    // at stop as a new block that the caller releases with freeMemory.
    unsigned int (*loadClientLibCache)(const void* data, int length);
    unsigned int (*getClientLibCache)(void** data, int* length);
};

// The table of the linked voice library.
VoiceLibApi real_voice_lib_api();

// Voice error codes that the browser side produces or tests for.
namespace voice_error {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t undefined = 1;
inline constexpr std::uint32_t invalid_parameter = 1538;
inline constexpr std::uint32_t not_connected = 1794;
inline constexpr std::uint32_t invalid_handler_id = 1799;
inline constexpr std::uint32_t lib_not_initialized = 1801;
}  // namespace voice_error

}  // namespace com::corvelant::client::ui
