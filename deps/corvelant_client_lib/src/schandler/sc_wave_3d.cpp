// Wave files, 3D positions and client volumes of the connection: requests of the user interface
// passed to the playback engine, which exists while the connection has a playback device.
#include <cmath>

#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "playback/genericplayback.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kNoPlaybackDevice = cverr::sound_no_playback_device;
// The playback engine refuses gains above 30 dB: a larger modifier would leave the talker at
// its old volume, and one who starts talking later without any playback.
constexpr float kMaxVolumeModifierDb = 30.0f;
constexpr float kMinVolumeModifierDb = -30.0f;
}  // namespace

uint32_t ServerConnectionHandler::playWaveFile(const std::string& path) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    return m_pPlayBack->playWaveFile(this, path);
}

uint32_t ServerConnectionHandler::playWaveFileHandle(const std::string& path, bool loop, uint64_t* handle) {
    if (!handle) return cverr::missing_required_parameter;
    Lock outer(m_outerLock);
    {
        // Without output hardware the sound is skipped quietly: it is a notification sound.
        Lock handler(m_handlerLock);
        if (m_clientSelfVariables->getVariableAsInt(prop::CLIENT_OUTPUT_HARDWARE) == 0) return cverr::ok;
    }
    if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    return m_pPlayBack->playWaveFileHandle(this, path, loop, handle);
}

uint32_t ServerConnectionHandler::pauseWaveFileHandle(uint64_t handle, bool pause) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    return m_pPlayBack->pauseWaveFileHandle(this, handle, pause);
}

uint32_t ServerConnectionHandler::closeWaveFileHandle(uint64_t handle) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    return m_pPlayBack->closeWaveFileHandle(this, handle);
}

uint32_t ServerConnectionHandler::set3DWaveAttributes(uint64_t handle, const Vector3D* position) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    com::corvelant::audio::Vector3 at;
    if (position) at = {position->x, position->y, position->z};
    return m_pPlayBack->set3DWaveAttributes(this, handle, position ? &at : nullptr);
}

uint32_t ServerConnectionHandler::set3DClientAttributes(uint16_t clientId, const Vector3D* position) {
    Lock outer(m_outerLock);
    {
        Lock handler(m_handlerLock);
        if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
        if (!m_pChanClients) {
            log("set3DClientAttributes without a channel tree", LogLevel_ERROR);
            return cverr::not_connected;
        }
        Client* client = m_pChanClients->findClient(clientId);
        if (!client) return cverr::invalid_client_id;
        client->setPosition3D(position);
        if (!m_pDecodeManager || !m_pPlayBack) return kNoPlaybackDevice;
    }
    // The engine reads the stored position back through getInfos3D, which takes the handler lock.
    return m_pPlayBack->refresh3DClientPosition(this, clientId);
}

float ServerConnectionHandler::clampVolumeModifier(float modifierDb) {
    if (!(modifierDb < kMaxVolumeModifierDb)) return kMaxVolumeModifierDb;  // also not a number
    if (modifierDb <= kMinVolumeModifierDb) return kMinVolumeModifierDb;
    return modifierDb;
}

uint32_t ServerConnectionHandler::setClientVolumeModifier(uint16_t clientId, float modifierDb) {
    const float db = clampVolumeModifier(modifierDb);
    Lock outer(m_outerLock);
    {
        Lock handler(m_handlerLock);
        if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
        if (!m_pChanClients) {
            log("setClientVolumeModifier without a channel tree", LogLevel_ERROR);
            return cverr::not_connected;
        }
        Client* client = m_pChanClients->findClient(clientId);
        if (!client) return cverr::invalid_client_id;
        (void)client->variables().setVariableAsDouble(prop::CLIENT_VOLUME_MODIFICATOR, db);
    }
    if (!m_pDecodeManager || !m_pPlayBack) return cverr::ok;
    return m_pPlayBack->setClientVolume(this, clientId, db);
}
