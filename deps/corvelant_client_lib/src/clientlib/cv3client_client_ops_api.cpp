// The flat API's functions that hand the call to an operation of the connection: kicks, mutes,
// connection figures, recording, the account data, the whisper allow list, wave files and 3D;
// and the text unescape, which needs no connection.
#include <cstdlib>
#include <cstring>
#include <string>

#include "chanclients/command_builder.h"
#include "chanclients/vector3d.h"
#include "clientlib/api_frame.h"
#include "clientlib_api/cv3client.h"

using clientlib_frame::guarded;
using clientlib_frame::onHandler;

namespace {
using Handler = ServerConnectionHandler;

constexpr int kKickFromChannel = 4;
constexpr int kKickFromServer = 5;

unsigned int kick(uint64_t id, const uint16_t* clients, const char* reason, int reasonId, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!clients || !reason) return cverr::invalid_parameter;
        return handler.kickClient(clients, reason, reasonId, returnCode);
    });
}

std::string blob(const void* bytes, int length) {
    if (!bytes || length <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}
}  // namespace

extern "C" {

unsigned int cv3client_requestClientKickFromChannel(uint64_t id, const uint16_t* clientIDArray, const char* kickReason,
                                                    const char* returnCode) {
    return kick(id, clientIDArray, kickReason, kKickFromChannel, returnCode);
}
unsigned int cv3client_requestClientKickFromServer(uint64_t id, const uint16_t* clientIDArray, const char* kickReason,
                                                   const char* returnCode) {
    return kick(id, clientIDArray, kickReason, kKickFromServer, returnCode);
}
unsigned int cv3client_requestConnectionInfo(uint64_t id, uint16_t clientID, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) { return handler.requestConnectionInfo(clientID, returnCode); });
}
unsigned int cv3client_requestMuteClients(uint64_t id, const uint16_t* clientIDArray, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!clientIDArray) return cverr::invalid_parameter;
        return handler.muteClients(clientIDArray, returnCode);
    });
}
unsigned int cv3client_requestUnmuteClients(uint64_t id, const uint16_t* clientIDArray, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!clientIDArray) return cverr::invalid_parameter;
        return handler.unmuteClients(clientIDArray, returnCode);
    });
}
unsigned int cv3client_startVoiceRecording(uint64_t id) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        (void)handler.setRecordingStatus(true);
        return cverr::ok;
    });
}
unsigned int cv3client_stopVoiceRecording(uint64_t id) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        (void)handler.setRecordingStatus(false);
        return cverr::ok;
    });
}
unsigned int cv3client_updateMyCorvelantData(uint64_t id, const void* certificate, int certificateLength,
                                             const void* signedBadges, int signedBadgesLength, const void* avatar,
                                             int avatarLength, int flags) {
    return onHandler(id, [&](Handler& handler) {
        return handler.updateMyCorvelantData(blob(certificate, certificateLength), blob(signedBadges, signedBadgesLength),
                                             blob(avatar, avatarLength), flags);
    });
}
unsigned int cv3client_updateMyCorvelantId(uint64_t id, const char* accountIdData) {
    return onHandler(id, [&](Handler& handler) { return handler.updateMyCorvelantId(accountIdData ? accountIdData : ""); });
}
unsigned int cv3client_allowWhispersFrom(uint64_t id, uint16_t clientID) {
    return onHandler(id, [&](Handler& handler) { return handler.allowWhispersFrom(clientID); });
}
unsigned int cv3client_removeFromAllowedWhispersFrom(uint64_t id, uint16_t clientID) {
    return onHandler(id, [&](Handler& handler) { return handler.removeFromAllowedWhispersFrom(clientID); });
}
unsigned int cv3client_cleanupConnectionInfo(uint64_t id, uint16_t clientID) {
    return onHandler(id, [&](Handler& handler) { return handler.cleanupConnectionInfo(clientID); });
}

unsigned int cv3client_set3DClientAttributes(uint64_t id, uint16_t clientID, const Vector3D* position) {
    return onHandler(id, [&](Handler& handler) { return handler.set3DClientAttributes(clientID, position); });
}
unsigned int cv3client_playWaveFile(uint64_t id, const char* path) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!path) return cverr::invalid_parameter;
        return handler.playWaveFile(path);
    });
}
unsigned int cv3client_playWaveFileHandle(uint64_t id, const char* path, int loop, uint64_t* waveHandle) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!path) return cverr::invalid_parameter;
        return handler.playWaveFileHandle(path, loop != 0, waveHandle);
    });
}
unsigned int cv3client_pauseWaveFileHandle(uint64_t id, uint64_t waveHandle, int pause) {
    return onHandler(id, [&](Handler& handler) { return handler.pauseWaveFileHandle(waveHandle, pause != 0); });
}
unsigned int cv3client_closeWaveFileHandle(uint64_t id, uint64_t waveHandle) {
    return onHandler(id, [&](Handler& handler) { return handler.closeWaveFileHandle(waveHandle); });
}
unsigned int cv3client_set3DWaveAttributes(uint64_t id, uint64_t waveHandle, const Vector3D* position) {
    return onHandler(id, [&](Handler& handler) { return handler.set3DWaveAttributes(waveHandle, position); });
}
unsigned int cv3client_set3DListenerAttributes(uint64_t id, const Vector3D* position, const Vector3D* forward,
                                               const Vector3D* up) {
    return onHandler(id, [&](Handler& handler) { return handler.set3DListenerAttributes(position, forward, up); });
}
unsigned int cv3client_set3DSettings(uint64_t id, float distanceFactor, float rolloffScale) {
    return onHandler(id, [&](Handler& handler) { return handler.set3DSettings(distanceFactor, rolloffScale); });
}

unsigned int cv3client_unescapeString(const char* text, char** result) {
    return guarded([&]() -> unsigned int {
        if (!text || !result) return cverr::invalid_parameter;
        const std::string plain = CommandBuilder::unescape(text);
        char* out = static_cast<char*>(std::malloc(plain.size() + 1));
        if (!out) return cverr::undefined;
        std::memcpy(out, plain.c_str(), plain.size() + 1);
        *result = out;
        return cverr::ok;
    });
}

}  // extern "C"
