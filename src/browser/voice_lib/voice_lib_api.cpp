/*
 * Fills the function table with the addresses of the linked library's functions. Each assignment
 * joins a member to the library function of the same name with the cv3client_ prefix, so callers
 * that go through the table need no library header of their own for the call. Nothing of the
 * library runs here. The compiler compares the signatures at each assignment, which makes this the
 * place where a changed library header breaks the build.
 */
#include "voice_lib/voice_lib_api.h"

#include "clientlib_api/cv3client.h"

namespace com::corvelant::client::ui {

// May be called before initClientLib, as the test of the real table does, because taking an
// address needs no started library. Each name used here has to resolve when the program is linked.
VoiceLibApi real_voice_lib_api() {
    // The braces set all pointers to null first, so a member without an assignment below is null
    // and not indeterminate.
    VoiceLibApi api{};
    api.initClientLib = &cv3client_initClientLib;
    api.destroyClientLib = &cv3client_destroyClientLib;
    // Belongs with the getters below: a block has to go back to the library that handed it out. A
    // table that mixes a fake's getters with this function would release foreign memory.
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
    // The capture and playback functions come in pairs with identical types. The compiler accepts
    // a crossed pair, so compare the names on both sides when you edit these lines.
    api.getCaptureModeList = &cv3client_getCaptureModeList;
    api.getPlaybackModeList = &cv3client_getPlaybackModeList;
    api.getDefaultCaptureMode = &cv3client_getDefaultCaptureMode;
    api.getDefaultPlaybackMode = &cv3client_getDefaultPlaybackMode;
    api.getCaptureDeviceList = &cv3client_getCaptureDeviceList;
    api.getPlaybackDeviceList = &cv3client_getPlaybackDeviceList;
    api.getDefaultCaptureDevice = &cv3client_getDefaultCaptureDevice;
    api.getDefaultPlaybackDevice = &cv3client_getDefaultPlaybackDevice;
    api.getCurrentCaptureMode = &cv3client_getCurrentCaptureMode;
    api.getCurrentPlaybackMode = &cv3client_getCurrentPlaybackMode;
    api.getCurrentCaptureDevice = &cv3client_getCurrentCaptureDevice;
    api.getCurrentPlaybackDevice = &cv3client_getCurrentPlaybackDevice;
    api.openCaptureDevice = &cv3client_openCaptureDevice;
    api.openPlaybackDevice = &cv3client_openPlaybackDevice;
    api.closeCaptureDevice = &cv3client_closeCaptureDevice;
    api.closePlaybackDevice = &cv3client_closePlaybackDevice;
    api.beginGracefulPlaybackShutdown = &cv3client_beginGracefulPlaybackShutdown;
    api.activateCaptureDevice = &cv3client_activateCaptureDevice;
    api.getPreProcessorInfoValue = &cv3client_getPreProcessorInfoValue;
    api.getPreProcessorConfigValue = &cv3client_getPreProcessorConfigValue;
    api.setPreProcessorConfigValue = &cv3client_setPreProcessorConfigValue;
    api.getEncodeConfigValue = &cv3client_getEncodeConfigValue;
    api.getPlaybackConfigValueAsFloat = &cv3client_getPlaybackConfigValueAsFloat;
    api.setPlaybackConfigValue = &cv3client_setPlaybackConfigValue;
    api.setLocalTestMode = &cv3client_setLocalTestMode;
    api.playWaveFile = &cv3client_playWaveFile;
    api.playWaveFileHandle = &cv3client_playWaveFileHandle;
    api.pauseWaveFileHandle = &cv3client_pauseWaveFileHandle;
    api.closeWaveFileHandle = &cv3client_closeWaveFileHandle;
    // The position types match only because the header declares Vector3D in the global namespace,
    // where the library's own type lives.
    api.set3DClientAttributes = &cv3client_set3DClientAttributes;
    api.set3DWaveAttributes = &cv3client_set3DWaveAttributes;
    api.set3DListenerAttributes = &cv3client_set3DListenerAttributes;
    api.set3DSettings = &cv3client_set3DSettings;
    api.startVoiceRecording = &cv3client_startVoiceRecording;
    api.stopVoiceRecording = &cv3client_stopVoiceRecording;
    api.setClientVolumeModifier = &cv3client_setClientVolumeModifier;
    // Mute and unmute have the same type too, and exchanging them would compile and reverse the
    // effect.
    api.requestMuteClients = &cv3client_requestMuteClients;
    api.requestUnmuteClients = &cv3client_requestUnmuteClients;
    api.loadClientLibCache = &cv3client_loadClientLibCache;
    api.getClientLibCache = &cv3client_getClientLibCache;
    api.spawnNewServerConnectionHandler = &cv3client_spawnNewServerConnectionHandler;
    api.createIdentity = &cv3client_createIdentity;
    api.startConnection = &cv3client_startConnection;
    api.unescapeString = &cv3client_unescapeString;
    api.getChannelList = &cv3client_getChannelList;
    api.getChannelClientList = &cv3client_getChannelClientList;
    api.getClientList = &cv3client_getClientList;
    api.getChannelOfClient = &cv3client_getChannelOfClient;
    api.getParentChannelOfChannel = &cv3client_getParentChannelOfChannel;
    // The result pointer differs between the Int, UInt64 and String getters, so a mix-up within
    // this group is a compile error.
    api.getChannelVariableAsInt = &cv3client_getChannelVariableAsInt;
    api.getChannelVariableAsUInt64 = &cv3client_getChannelVariableAsUInt64;
    api.getChannelVariableAsString = &cv3client_getChannelVariableAsString;
    api.setChannelVariableAsInt = &cv3client_setChannelVariableAsInt;
    api.setChannelVariableAsUInt64 = &cv3client_setChannelVariableAsUInt64;
    api.setChannelVariableAsString = &cv3client_setChannelVariableAsString;
    // The self functions take no client id, which sets their types apart from the general client
    // getters below.
    api.getClientSelfVariableAsInt = &cv3client_getClientSelfVariableAsInt;
    api.getClientSelfVariableAsString = &cv3client_getClientSelfVariableAsString;
    api.setClientSelfVariableAsString = &cv3client_setClientSelfVariableAsString;
    api.setClientSelfVariableAsInt = &cv3client_setClientSelfVariableAsInt;
    api.flushClientSelfUpdates = &cv3client_flushClientSelfUpdates;
    api.getClientVariableAsInt = &cv3client_getClientVariableAsInt;
    api.getClientVariableAsUInt64 = &cv3client_getClientVariableAsUInt64;
    api.getConnectionVariableAsDouble = &cv3client_getConnectionVariableAsDouble;
    api.getConnectionVariableAsUInt64 = &cv3client_getConnectionVariableAsUInt64;
    api.getConnectionVariableAsString = &cv3client_getConnectionVariableAsString;
    api.getServerConnectionVariableAsFloat = &cv3client_getServerConnectionVariableAsFloat;
    api.getServerConnectionVariableAsUInt64 = &cv3client_getServerConnectionVariableAsUInt64;
    api.getServerVariableAsInt = &cv3client_getServerVariableAsInt;
    api.getServerVariableAsUInt64 = &cv3client_getServerVariableAsUInt64;
    api.getServerVariableAsString = &cv3client_getServerVariableAsString;
    api.getWhisperAllowList = &cv3client_getWhisperAllowList;
    api.isInWhisperAllowList = &cv3client_isInWhisperAllowList;
    api.allowWhispersFrom = &cv3client_allowWhispersFrom;
    api.removeFromAllowedWhispersFrom = &cv3client_removeFromAllowedWhispersFrom;
    // This function and the two group list requests share one type, a connection id and a
    // returnCode, so here too only the name guards against a mix-up.
    api.requestChannelSubscribeAll = &cv3client_requestChannelSubscribeAll;
    api.requestTokenUse = &cv3client_requestTokenUse;
    api.requestServerGroupList = &cv3client_requestServerGroupList;
    api.requestChannelGroupList = &cv3client_requestChannelGroupList;
    // Returned by value: the caller owns its copy and may replace single members without affecting
    // other tables.
    return api;
}

}  // namespace com::corvelant::client::ui
