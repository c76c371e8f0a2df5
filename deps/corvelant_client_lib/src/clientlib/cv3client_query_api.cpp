// The flat function API's queries of the data model (channel tree, properties, connection
// figures, whisper allow list) and the functions that need no library: version, error texts and
// log entries. Each handler query runs in the common frame: 1801 without a library, 1799 for an
// unknown handler, 1538 for a null out pointer; answers are copied out after the handler's lock
// is released.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/version_data.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

namespace {
using Handler = std::shared_ptr<ServerConnectionHandler>;

// Runs `query` on the handler when the library, the handler and the out pointer are there.
template <typename Out, typename Query>
unsigned int withHandler(uint64_t id, Out* out, Query&& query) {
    try {
        ClientLibPrivate* lib = ClientLibPrivate::instance();
        if (!lib) {
            writeLogEntry("calling clientlib functions on uninitialized clientLib", LogLevel_WARNING, "ClientLib", id);
            return cverr::lib_not_initialized;
        }
        Handler handler;
        if (uint32_t rc = lib->getServerConnectionHandler(id, handler)) return rc;
        if (!out) return cverr::invalid_parameter;
        return query(*handler);
    } catch (const std::exception& e) {
        writeLogEntry(std::string("unexpected error in client library call: ") + e.what(), LogLevel_ERROR, "ClientLib",
                      id);
        return cverr::undefined;
    }
}

char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

template <typename Id>
unsigned int handOutList(const std::vector<Id>& ids, Id** out) {
    auto* array = static_cast<Id*>(std::malloc((ids.size() + 1) * sizeof(Id)));
    if (!array) return cverr::undefined;
    for (size_t i = 0; i < ids.size(); ++i) array[i] = ids[i];
    array[ids.size()] = 0;
    *out = array;
    return cverr::ok;
}

// A list query: the working list is filled under the handler's lock and handed out after.
template <typename Id, typename Query>
unsigned int listAnswer(uint64_t id, Id** result, Query&& query) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) -> unsigned int {
        std::vector<Id> ids;
        if (uint32_t rc = query(h, ids)) return rc;
        return handOutList(ids, result);
    });
}

template <typename Query>
unsigned int textAnswer(uint64_t id, char** result, Query&& query) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) -> unsigned int {
        std::string text;
        if (uint32_t rc = query(h, text)) return rc;
        char* copy = copyText(text);
        if (!copy) return cverr::undefined;
        *result = copy;
        return cverr::ok;
    });
}

uint16_t clientIdOf(int clientID) { return static_cast<uint16_t>(clientID & 0xffff); }
}  // namespace

extern "C" {

unsigned int cv3client_getChannelList(uint64_t id, uint64_t** result) {
    return listAnswer(id, result, [](ServerConnectionHandler& h, std::vector<uint64_t>& l) { return h.getChannelList(l); });
}

unsigned int cv3client_getChannelClientList(uint64_t id, uint64_t channelID, uint16_t** result) {
    return listAnswer(id, result, [&](ServerConnectionHandler& h, std::vector<uint16_t>& l) {
        return h.getChannelClientList(channelID, l);
    });
}

unsigned int cv3client_getClientList(uint64_t id, uint16_t** result) {
    return listAnswer(id, result, [](ServerConnectionHandler& h, std::vector<uint16_t>& l) { return h.getClientList(l); });
}

unsigned int cv3client_getChannelOfClient(uint64_t id, int clientID, uint64_t* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getChannelOfClient(clientIdOf(clientID), *result); });
}

unsigned int cv3client_getParentChannelOfChannel(uint64_t id, uint64_t channelID, uint64_t* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getParentChannelOfChannel(channelID, *result); });
}

unsigned int cv3client_getChannelVariableAsInt(uint64_t id, uint64_t channelID, size_t flag, int* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getChannelVariableAsInt(channelID, flag, *result); });
}

unsigned int cv3client_getChannelVariableAsUInt64(uint64_t id, uint64_t channelID, size_t flag, uint64_t* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getChannelVariableAsUInt64(channelID, flag, *result); });
}

unsigned int cv3client_getChannelVariableAsString(uint64_t id, uint64_t channelID, size_t flag, char** result) {
    return textAnswer(id, result, [&](ServerConnectionHandler& h, std::string& text) {
        return h.getChannelVariableAsString(channelID, flag, text);
    });
}

unsigned int cv3client_getClientID(uint64_t id, uint16_t* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        *result = h.getClientID();
        return cverr::ok;
    });
}

unsigned int cv3client_getClientSelfVariableAsInt(uint64_t id, size_t flag, int* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) { return h.getClientSelfVariableAsInt(flag, *result); });
}

unsigned int cv3client_getClientSelfVariableAsString(uint64_t id, size_t flag, char** result) {
    return textAnswer(id, result,
                      [&](ServerConnectionHandler& h, std::string& text) { return h.getClientSelfVariableAsString(flag, text); });
}

unsigned int cv3client_getClientVariableAsInt(uint64_t id, int clientID, size_t flag, int* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        return h.getClientVariableAsInt(clientIdOf(clientID), flag, *result);
    });
}

unsigned int cv3client_getClientVariableAsUInt64(uint64_t id, int clientID, size_t flag, uint64_t* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        return h.getClientVariableAsUInt64(clientIdOf(clientID), flag, *result);
    });
}

unsigned int cv3client_getClientVariableAsString(uint64_t id, int clientID, size_t flag, char** result) {
    return textAnswer(id, result, [&](ServerConnectionHandler& h, std::string& text) {
        return h.getClientVariableAsString(clientIdOf(clientID), flag, text);
    });
}

unsigned int cv3client_getConnectionStatus(uint64_t id, int* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        *result = h.getConnectStatus();
        return cverr::ok;
    });
}

unsigned int cv3client_getConnectionVariableAsDouble(uint64_t id, int clientID, size_t flag, double* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        return h.getConnectionVariableAsDouble(clientIdOf(clientID), flag, *result);
    });
}

unsigned int cv3client_getConnectionVariableAsUInt64(uint64_t id, int clientID, size_t flag, uint64_t* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        return h.getConnectionVariableAsUInt64(clientIdOf(clientID), flag, *result);
    });
}

unsigned int cv3client_getConnectionVariableAsString(uint64_t id, int clientID, size_t flag, char** result) {
    return textAnswer(id, result, [&](ServerConnectionHandler& h, std::string& text) {
        return h.getConnectionVariableAsString(clientIdOf(clientID), flag, text);
    });
}

unsigned int cv3client_getServerVariableAsInt(uint64_t id, size_t flag, int* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) { return h.getServerVariableAsInt(flag, *result); });
}

unsigned int cv3client_getServerVariableAsUInt64(uint64_t id, size_t flag, uint64_t* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) { return h.getServerVariableAsUInt64(flag, *result); });
}

unsigned int cv3client_getServerVariableAsString(uint64_t id, size_t flag, char** result) {
    return textAnswer(id, result,
                      [&](ServerConnectionHandler& h, std::string& text) { return h.getServerVariableAsString(flag, text); });
}

unsigned int cv3client_getServerConnectionVariableAsFloat(uint64_t id, size_t flag, float* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getServerConnectionVariableAsFloat(flag, *result); });
}

unsigned int cv3client_getServerConnectionVariableAsUInt64(uint64_t id, size_t flag, uint64_t* result) {
    return withHandler(id, result,
                       [&](ServerConnectionHandler& h) { return h.getServerConnectionVariableAsUInt64(flag, *result); });
}

unsigned int cv3client_getWhisperAllowList(uint64_t id, uint16_t** result) {
    return listAnswer(id, result, [](ServerConnectionHandler& h, std::vector<uint16_t>& l) {
        h.getWhisperAllowList(l);
        return cverr::ok;
    });
}

unsigned int cv3client_isInWhisperAllowList(uint64_t id, int clientID, int* result) {
    return withHandler(id, result, [&](ServerConnectionHandler& h) {
        *result = h.isInWhisperAllowList(clientIdOf(clientID)) ? 1 : 0;
        return cverr::ok;
    });
}

unsigned int cv3client_getClientLibVersion(char** result) {
    if (!result) return cverr::invalid_parameter;
    char* copy = copyText(builtInVersionData().version);
    if (!copy) return cverr::undefined;
    *result = copy;
    return cverr::ok;
}

unsigned int cv3client_getClientLibVersionNumber(uint64_t* result) {
    if (!result) return cverr::invalid_parameter;
    // The build number of the version text ("5.0.0 [Build: 1765929600]").
    const std::string version = builtInVersionData().version;
    const size_t at = version.find("Build: ");
    uint64_t number = 0;
    for (size_t i = at == std::string::npos ? version.size() : at + 7; i < version.size(); ++i) {
        if (version[i] < '0' || version[i] > '9') break;
        number = number * 10 + static_cast<uint64_t>(version[i] - '0');
    }
    *result = number;
    return cverr::ok;
}

unsigned int cv3client_getErrorMessage(unsigned int errorCode, char** error) {
    if (!error) return cverr::invalid_parameter;
    char* copy = copyText(getErrorText(errorCode));
    if (!copy) return cverr::undefined;
    *error = copy;
    return cverr::ok;
}

unsigned int cv3client_logMessage(const char* logMessage, int severity, const char* channel, uint64_t logID) {
    if (!logMessage || !channel) return cverr::invalid_parameter;
    try {
        writeLogEntry(logMessage, severity, channel, logID);
    } catch (const std::exception&) {
        return cverr::undefined;
    }
    return cverr::ok;
}

}  // extern "C"
