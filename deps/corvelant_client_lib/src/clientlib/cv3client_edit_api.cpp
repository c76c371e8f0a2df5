// The flat API's edits and flushes of channels, the own client and the server, the group whisper
// target, a client's volume, the hotkey notice and the library cache.
//
// Each setter takes only the property indexes its table below allows; any other is refused with
// 1538 and a warning before anything is stored. Passwords are stored as the password hook (or the
// SHA-1 fallback) makes them, never as typed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "chanclients/command_numbers.h"
#include "chanclients/property_tables.h"
#include "clientlib/api_frame.h"
#include "clientlib_api/cv3client.h"

using clientlib_frame::guarded;
using clientlib_frame::library;
using clientlib_frame::onHandler;

namespace {
using Handler = ServerConnectionHandler;

template <size_t N>
bool accepts(const std::array<uint8_t, N>& indexes, size_t index) {
    return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

constexpr std::array<uint8_t, 19> kChannelInt{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 16, 23, 24, 25, 28, 30};
// 17 to 22 are the table's placeholder entries; 16 (the delete delay) is set as a number only.
constexpr std::array<uint8_t, 25> kChannelString{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13,
                                                 14, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30};
constexpr std::array<uint8_t, 1> kChannelUInt64{8};
constexpr std::array<uint8_t, 12> kClientSelfInt{1, 5, 6, 7, 10, 15, 38, 39, 41, 53, 55, 57};
constexpr std::array<uint8_t, 17> kClientSelfString{1, 5, 6, 7, 10, 15, 38, 39, 41, 53, 55, 57, 60, 61, 62, 63, 65};
// One table for all four server setters.
constexpr std::array<uint8_t, 42> kServer{1,  2,  5,  6,  11, 22, 23, 25, 26, 28, 29, 30, 31, 32,
                                          33, 34, 35, 36, 37, 38, 40, 41, 42, 45, 46, 47, 49, 50,
                                          58, 59, 60, 61, 62, 63, 64, 66, 67, 68, 75, 78, 79, 83};

unsigned int refused(const char* message, uint64_t id) {
    writeLogEntry(message, LogLevel_WARNING, "ClientLib", id);
    return cverr::invalid_parameter;
}

// The frame of the channel and server setters: library, then index, then handler.
template <typename F>
unsigned int indexFirst(uint64_t id, bool accepted, const char* refusal, F&& body) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        if (!accepted) return refused(refusal, id);
        std::shared_ptr<Handler> handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        return body(*handler);
    });
}

// The own-client setters: library, then handler, then index.
template <typename F>
unsigned int handlerFirst(uint64_t id, bool accepted, const char* refusal, F&& body) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        if (!accepted) return refused(refusal, id);
        return body(handler);
    });
}

// Stores the hooked channel password and the flag that says the channel has one.
unsigned int storeChannelPassword(Handler& handler, uint64_t channelId, const std::string& password) {
    if (uint32_t rc = handler.setChannelVariableAsString(channelId, prop::CHANNEL_PASSWORD,
                                                         handler.encryptPassword(password)))
        return rc;
    return handler.setChannelVariableAsInt(channelId, prop::CHANNEL_FLAG_PASSWORD, password.empty() ? 0 : 1);
}

// A server password given as a number is hooked like a typed one: its text as the store would
// keep it.
template <typename Number>
std::string numberText(Number value) {
    std::string text;
    if constexpr (std::is_same_v<Number, double>)
        cmdnum::appendFixed4(text, value);
    else if constexpr (std::is_signed_v<Number>)
        cmdnum::appendI64(text, value);
    else
        cmdnum::appendU64(text, value);
    return text;
}

template <typename Number, typename Store>
unsigned int setServerNumber(uint64_t id, uint64_t serverId, size_t index, Number value, Store&& store) {
    return indexFirst(id, accepts(kServer, index), "Setting invalid Server flag", [&](Handler& handler) -> unsigned int {
        if (index == prop::VIRTUALSERVER_PASSWORD)
            return handler.setServerVariableAsString(serverId, index, handler.encryptPassword(numberText(value)));
        return store(handler);
    });
}
}  // namespace

extern "C" {

unsigned int cv3client_setChannelVariableAsInt(uint64_t id, uint64_t channelID, size_t flag, int value) {
    return indexFirst(id, accepts(kChannelInt, flag), "Setting invalid flag in setChannelVariableAsInt",
                      [&](Handler& handler) -> unsigned int {
                          if (flag == prop::CHANNEL_PASSWORD)
                              return storeChannelPassword(handler, channelID, std::to_string(value));
                          return handler.setChannelVariableAsInt(channelID, flag, value);
                      });
}

unsigned int cv3client_setChannelVariableAsUInt64(uint64_t id, uint64_t channelID, size_t flag, uint64_t value) {
    return indexFirst(id, accepts(kChannelUInt64, flag), "Setting invalid flag in setChannelVariableAsUInt64",
                      [&](Handler& handler) { return handler.setChannelVariableAsUInt64(channelID, flag, value); });
}

unsigned int cv3client_setChannelVariableAsString(uint64_t id, uint64_t channelID, size_t flag, const char* value) {
    return indexFirst(id, accepts(kChannelString, flag), "Setting invalid flag in cv3client_setChannelVariableAsString",
                      [&](Handler& handler) -> unsigned int {
                          if (!value) return cverr::invalid_parameter;
                          if (flag == prop::CHANNEL_PASSWORD) return storeChannelPassword(handler, channelID, value);
                          return handler.setChannelVariableAsString(channelID, flag, value);
                      });
}

unsigned int cv3client_flushChannelCreation(uint64_t id, uint64_t channelParentID, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) { return handler.flushChannelCreation(channelParentID, returnCode); });
}

unsigned int cv3client_flushChannelUpdates(uint64_t id, uint64_t channelID, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) { return handler.flushChannelUpdates(channelID, returnCode); });
}

unsigned int cv3client_setClientSelfVariableAsInt(uint64_t id, size_t flag, int value) {
    return handlerFirst(id, accepts(kClientSelfInt, flag), "Setting invalid flag in setClientSelfVariableAsInt",
                        [&](Handler& handler) { return handler.setClientSelfVariableAsInt(flag, value); });
}

unsigned int cv3client_setClientSelfVariableAsString(uint64_t id, size_t flag, const char* value) {
    return handlerFirst(id, accepts(kClientSelfString, flag),
                        "Setting invalid flag in cv3client_setClientSelfVariableAsString",
                        [&](Handler& handler) -> unsigned int {
                            if (!value) return cverr::invalid_parameter;
                            return handler.setClientSelfVariableAsString(flag, value);
                        });
}

unsigned int cv3client_flushClientSelfUpdates(uint64_t id, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) { return handler.flushClientSelfUpdates(returnCode); });
}

unsigned int cv3client_setServerVariableAsInt(uint64_t id, uint64_t serverID, size_t flag, int value) {
    return setServerNumber(id, serverID, flag, value,
                           [&](Handler& handler) { return handler.setServerVariableAsInt(serverID, flag, value); });
}

unsigned int cv3client_setServerVariableAsUInt64(uint64_t id, uint64_t serverID, size_t flag, uint64_t value) {
    return setServerNumber(id, serverID, flag, value,
                           [&](Handler& handler) { return handler.setServerVariableAsUInt64(serverID, flag, value); });
}

unsigned int cv3client_setServerVariableAsDouble(uint64_t id, uint64_t serverID, size_t flag, double value) {
    return setServerNumber(id, serverID, flag, value,
                           [&](Handler& handler) { return handler.setServerVariableAsDouble(serverID, flag, value); });
}

unsigned int cv3client_setServerVariableAsString(uint64_t id, uint64_t serverID, size_t flag, const char* value) {
    return indexFirst(id, accepts(kServer, flag), "Setting invalid Server flag", [&](Handler& handler) -> unsigned int {
        if (!value) return cverr::invalid_parameter;
        // The flag that says the server has a password is the server's to set.
        if (flag == prop::VIRTUALSERVER_PASSWORD)
            return handler.setServerVariableAsString(serverID, flag, handler.encryptPassword(value));
        return handler.setServerVariableAsString(serverID, flag, value);
    });
}

unsigned int cv3client_flushServerUpdates(uint64_t id, uint64_t serverID, const char* returnCode) {
    return onHandler(id, [&](Handler& handler) { return handler.flushServerUpdates(serverID, returnCode); });
}

unsigned int cv3client_setGroupWhisperTarget(uint64_t id, int groupWhisperType, int groupWhisperTargetMode,
                                             uint64_t targetID) {
    return onHandler(id, [&](Handler& handler) -> unsigned int {
        (void)handler.setGroupWhisperTarget(static_cast<uint8_t>(groupWhisperType),
                                            static_cast<uint8_t>(groupWhisperTargetMode), targetID);
        return cverr::ok;
    });
}

unsigned int cv3client_setClientVolumeModifier(uint64_t id, uint16_t clientID, float value) {
    return onHandler(id, [&](Handler& handler) { return handler.setClientVolumeModifier(clientID, value); });
}

unsigned int cv3client_notifyHotkeyStateChanged(void) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = ClientLibPrivate::instance();
        if (!lib) return cverr::lib_not_initialized;
        // Each handler takes its codec lock for the notice; the handler map is not held meanwhile,
        // since a callback holding that codec lock may be waiting for the map.
        for (const std::shared_ptr<Handler>& handler : lib->handlers()) (void)handler->onHotkeyStateChanged();
        return cverr::ok;
    });
}

unsigned int cv3client_getClientLibCache(void** result, int* resultSize) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!result || !resultSize) return cverr::invalid_parameter;
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        lib->exportCache(bytes, size);
        if (!bytes) return cverr::undefined;
        *result = bytes;
        *resultSize = size;
        return cverr::ok;
    });
}

}  // extern "C"
