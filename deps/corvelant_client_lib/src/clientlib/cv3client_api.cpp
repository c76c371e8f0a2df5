// The flat function API: the frame (library check, handler lookup, handed-out memory) and the
// functions that manage the library, its handlers, identities and the connection start and stop.
// No exception crosses this boundary.
#include <cstdlib>
#include <cstring>
#include <string>

#include "chanclients/command_builder.h"
#include "clientlib/api_frame.h"
#include "clientlib/clientlib_private.h"
#include "clientlib/identity_text.h"
#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using clientlib_frame::guarded;
using clientlib_frame::library;

namespace {
constexpr int kRequiredSecurityLevel = 8;

char* handOut(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Default channel path: components joined with "/", each escaped unless raw.
std::string joinChannelPath(const char** components, bool raw) {
    std::string path;
    if (!components) return path;
    for (size_t i = 0; components[i] && components[i][0] != '\0'; ++i) {
        if (i) path += '/';
        path += raw ? std::string(components[i]) : CommandBuilder::escape(components[i]);
    }
    return path;
}
}  // namespace

extern "C" {

unsigned int cv3client_initClientLib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                     int usedLogTypes, const char* logFileFolder, const char* resourcesFolder) {
    return guarded([&]() -> unsigned int {
        if (ClientLibPrivate::instance()) return cverr::ok;
        ClientLibPrivate::waitForPendingDestruction();
        ClientLibPrivate::setInstance(
            new ClientLibPrivate(functions, functionsRare, usedLogTypes, logFileFolder, resourcesFolder));
        return cverr::ok;
    });
}

unsigned int cv3client_destroyClientLib(void) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate::destroy(ClientLibPrivate::instance());
        return cverr::ok;
    });
}

unsigned int cv3client_freeMemory(void* pointer) {
    std::free(pointer);
    return cverr::ok;
}

unsigned int cv3client_spawnNewServerConnectionHandler(int port, uint64_t* result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!result) return cverr::invalid_parameter;
        uint64_t id = 0;
        uint32_t rc = lib->spawnServerConnectionHandler(port, id);
        if (rc == cverr::ok) *result = id;
        return rc;
    });
}

unsigned int cv3client_destroyServerConnectionHandler(uint64_t id) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        return lib->destroyServerConnectionHandler(id);
    });
}

unsigned int cv3client_getServerConnectionHandlerList(uint64_t** result) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        if (!result) return cverr::invalid_parameter;
        std::vector<uint64_t> ids = lib->handlerIds();
        auto* out = static_cast<uint64_t*>(std::malloc((ids.size() + 1) * sizeof(uint64_t)));
        if (!out) return cverr::undefined;
        for (size_t i = 0; i < ids.size(); ++i) out[i] = ids[i];
        out[ids.size()] = 0;
        *result = out;
        return cverr::ok;
    });
}

unsigned int cv3client_loadClientLibCache(const void* data, int length) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(0);
        if (!lib) return cverr::lib_not_initialized;
        return lib->loadCache(static_cast<const uint8_t*>(data), length) ? cverr::ok : cverr::invalid_parameter;
    });
}

unsigned int cv3client_createIdentity(char** result) {
    return guarded([&]() -> unsigned int {
        if (!library(0)) return cverr::lib_not_initialized;
        if (!result) return cverr::invalid_parameter;
        KeyManager key(RandomNumber::threadInstance());
        uint64_t offset = identity_level::improveSecurityLevel(key.getKeyText(), 0, kRequiredSecurityLevel);
        *result = handOut(identity_text::makeIdentityText(key.getKeyText2(), offset));
        return cverr::ok;
    });
}

unsigned int cv3client_getIdentitySecurityLevel(const char* identityString, int* result) {
    return guarded([&]() -> unsigned int {
        if (!library(0)) return cverr::lib_not_initialized;
        identity_text::ParsedIdentity parsed;
        if (!identityString || !result || !identity_text::parseIdentityText(identityString, parsed))
            return cverr::could_not_validate_identity;
        *result = identity_level::securityLevel(parsed.key->getKeyText(), parsed.keyOffset);
        return cverr::ok;
    });
}

unsigned int cv3client_improveIdentitySecurityLevel(const char* identityString, int wantedLevel, char** result) {
    return guarded([&]() -> unsigned int {
        if (!library(0)) return cverr::lib_not_initialized;
        identity_text::ParsedIdentity parsed;
        if (!identityString || !result || !identity_text::parseIdentityText(identityString, parsed))
            return cverr::could_not_validate_identity;
        const std::string publicText = parsed.key->getKeyText();
        uint64_t offset = parsed.keyOffset;
        // Offset 0 is never kept: the search then starts at 1 even when 0 reaches the level.
        if (offset == 0 || !identity_level::hasSecurityLevel(publicText, offset, wantedLevel))
            offset = identity_level::improveSecurityLevel(publicText, offset, wantedLevel);
        *result = handOut(identity_text::makeIdentityText(parsed.key->getKeyText2(), offset));
        return cverr::ok;
    });
}

unsigned int cv3client_identityStringToUniqueIdentifier(const char* identityString, char** result) {
    return guarded([&]() -> unsigned int {
        identity_text::ParsedIdentity parsed;
        if (!identityString || !result || !identity_text::parseIdentityText(identityString, parsed))
            return cverr::could_not_validate_identity;
        *result = handOut(identity_level::uniqueIdentifier(parsed.key->getKeyText()));
        return cverr::ok;
    });
}

unsigned int cv3client_uniqueIdentifierToFileName(const char* uniqueIdentifier, char** result) {
    return guarded([&]() -> unsigned int {
        std::string name;
        if (!uniqueIdentifier || !result || !identity_text::uniqueIdentifierToFileName(uniqueIdentifier, name))
            return cverr::convert_error;
        *result = handOut(name);
        return cverr::ok;
    });
}

unsigned int cv3client_stopIdentityImprovement(void) {
    identity_level::stopImprovement();
    return cverr::ok;
}

unsigned int cv3client_startConnectionEx(uint64_t id, const char* identity, const char* ip, unsigned int port,
                                         const char* enteredAddress, const char* nickname,
                                         const char** defaultChannelArray, int rawChannelPath,
                                         const char* defaultChannelPassword, const char* serverPassword,
                                         const char* hardwareId, const char* metaData) {
    return guarded([&]() -> unsigned int {
        const std::string path = joinChannelPath(defaultChannelArray, rawChannelPath != 0);
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        std::shared_ptr<ServerConnectionHandler> handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        if (!identity || !ip || !nickname || !defaultChannelPassword || !serverPassword || !hardwareId)
            return cverr::invalid_parameter;
        // The port arrives as an unsigned int; anything outside 1..65535 would otherwise wrap to
        // another port.
        if (port == 0 || port > 65535) return cverr::invalid_parameter;
        identity_text::ParsedIdentity parsed;
        if (!identity_text::parseIdentityText(identity, parsed)) return cverr::could_not_validate_identity;
        if (!identity_level::hasSecurityLevel(parsed.key->getKeyText(), parsed.keyOffset, kRequiredSecurityLevel))
            return cverr::could_not_validate_identity;
        std::string meta = metaData ? metaData : "";
        return handler->startConnection(std::move(parsed.key), parsed.keyOffset, ip, static_cast<uint16_t>(port),
                                        enteredAddress ? enteredAddress : "", nickname, path, defaultChannelPassword,
                                        serverPassword, hardwareId, metaData ? &meta : nullptr);
    });
}

unsigned int cv3client_startConnection(uint64_t id, const char* identity, const char* ip, unsigned int port,
                                       const char* enteredAddress, const char* nickname,
                                       const char** defaultChannelArray, int rawChannelPath,
                                       const char* defaultChannelPassword, const char* serverPassword,
                                       const char* hardwareId) {
    return cv3client_startConnectionEx(id, identity, ip, port, enteredAddress, nickname, defaultChannelArray,
                                       rawChannelPath, defaultChannelPassword, serverPassword, hardwareId, nullptr);
}

unsigned int cv3client_stopConnection(uint64_t id, const char* quitMessage) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        std::shared_ptr<ServerConnectionHandler> handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        if (!quitMessage) return cverr::invalid_parameter;
        return handler->stopConnection(quitMessage);
    });
}

unsigned int cv3client_setServerIdentifierPin(uint64_t id, const char* uniqueIdentifier) {
    return guarded([&]() -> unsigned int {
        ClientLibPrivate* lib = library(id);
        if (!lib) return cverr::lib_not_initialized;
        std::shared_ptr<ServerConnectionHandler> handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        if (!uniqueIdentifier) return cverr::invalid_parameter;
        handler->setServerIdentifierPin(uniqueIdentifier);
        return cverr::ok;
    });
}

}  // extern "C"
