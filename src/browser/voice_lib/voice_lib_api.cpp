#include "voice_lib/voice_lib_api.h"

#include "app_logger/app_logger.h"
#include "clientlib_api/cv3client.h"

namespace com::corvelant::client::ui {

namespace {

// The frame of a function the linked library lacks: the library's own answers for an
// uninitialised library and an unknown handler, else "undefined error", logged with the name.
unsigned int missing_with_handler(const char* name, std::uint64_t handler) {
    std::uint64_t* ids = nullptr;
    const unsigned int listed = cv3client_getServerConnectionHandlerList(&ids);
    if (listed != voice_error::ok) return listed;
    bool known = false;
    for (const std::uint64_t* id = ids; id && *id != 0; ++id) known = known || *id == handler;
    cv3client_freeMemory(ids);
    if (!known) return voice_error::invalid_handler_id;
    app_log(spdlog::level::err, "{}: not available in this build of the voice library", name);
    return voice_error::undefined;
}

unsigned int stub_requestSendChannelTextMsg(std::uint64_t id, const char*, std::uint64_t, const char*) {
    return missing_with_handler("requestSendChannelTextMsg", id);
}
unsigned int stub_requestSendPrivateTextMsg(std::uint64_t id, const char*, std::uint16_t, const char*) {
    return missing_with_handler("requestSendPrivateTextMsg", id);
}
unsigned int stub_requestClientPoke(std::uint64_t id, std::uint16_t, const char*, const char*) {
    return missing_with_handler("requestClientPoke", id);
}
unsigned int stub_requestSendServerTextMsg(std::uint64_t id, const char*, const char*) {
    return missing_with_handler("requestSendServerTextMsg", id);
}
// Nothing to hand out: the caller keeps the stored cache.
unsigned int stub_getClientLibCache(void**, int*) { return voice_error::undefined; }

}  // namespace

VoiceLibApi real_voice_lib_api() {
    VoiceLibApi api{};
    api.initClientLib = &cv3client_initClientLib;
    api.destroyClientLib = &cv3client_destroyClientLib;
    api.freeMemory = &cv3client_freeMemory;
    api.getServerConnectionHandlerList = &cv3client_getServerConnectionHandlerList;
    api.destroyServerConnectionHandler = &cv3client_destroyServerConnectionHandler;
    api.getConnectionStatus = &cv3client_getConnectionStatus;
    api.stopConnection = &cv3client_stopConnection;
    api.getClientID = &cv3client_getClientID;
    api.getClientVariableAsString = &cv3client_getClientVariableAsString;
    api.requestSendChannelTextMsg = &stub_requestSendChannelTextMsg;
    api.requestSendPrivateTextMsg = &stub_requestSendPrivateTextMsg;
    api.requestClientPoke = &stub_requestClientPoke;
    api.requestSendServerTextMsg = &stub_requestSendServerTextMsg;
    api.loadClientLibCache = &cv3client_loadClientLibCache;
    api.getClientLibCache = &stub_getClientLibCache;
    return api;
}

}  // namespace com::corvelant::client::ui
