#include "voice_lib/voice_lib_api.h"

#include "clientlib_api/cv3client.h"

namespace com::corvelant::client::ui {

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
    api.requestSendChannelTextMsg = &cv3client_requestSendChannelTextMsg;
    api.requestSendPrivateTextMsg = &cv3client_requestSendPrivateTextMsg;
    api.requestClientPoke = &cv3client_requestClientPoke;
    api.requestSendServerTextMsg = &cv3client_requestSendServerTextMsg;
    api.loadClientLibCache = &cv3client_loadClientLibCache;
    api.getClientLibCache = &cv3client_getClientLibCache;
    return api;
}

}  // namespace com::corvelant::client::ui
