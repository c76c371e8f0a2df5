// The connection's sound devices: opening with retries while a device is busy, the graceful end of
// playback, the preprocessor, encoder and playback values with the echo pairing, the current
// devices and modes, and the local test mode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "capture/capturemanager.h"
#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "codecs/encode_base.h"
#include "corvelog/log.h"
#include "decoding/decodemanagerclient.h"
#include "devicelinks/device_manager_links.h"
#include "playback/genericplayback.h"
#include "playback/playbackmanager.h"
#include "preprocess/preprocess_base.h"
#include "schandler/sc_backend_guard.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"
#include "corvelant_common_lib/src/time/time_text.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// With the default pause, four attempts spend at most 3 x 100 = 300 ms sleeping.
constexpr int kOpenAttempts = 4;
constexpr std::chrono::milliseconds kBusyPause{100};
// Used by openCaptureDevice while the own client or its channel is not known.
constexpr int kDefaultCodec = 4;
constexpr unsigned kDefaultCodecQuality = 10;

bool isEchoIdent(const std::string& ident) { return ident == "aec" || ident == "echo_canceling"; }
}  // namespace

// Replaces the sleep between open attempts; an empty function brings the sleep back.
void ServerConnectionHandler::setDeviceRetryPause(std::function<void()> pause) { m_deviceRetryPause = std::move(pause); }

namespace {
// Runs `attempt` until it answers something other than "busy" or the attempts are used up; the
// pause before every attempt but the first runs with no lock held (attempt takes its own).
template <typename Attempt>
uint32_t withBusyRetries(const std::function<void()>& pause, Attempt attempt) {
    uint32_t result = attempt();
    // made counts the attempts already done. Busy, busy, success takes three attempts and two
    // pauses; four busy answers return busy with no pause after the last. Any other error ends the
    // loop at once.
    for (int made = 1; made < kOpenAttempts && result == cverr::sound_device_busy; ++made) {
        if (pause)
            pause();
        else
            std::this_thread::sleep_for(kBusyPause);
        result = attempt();
    }
    return result;
}
}  // namespace

uint32_t ServerConnectionHandler::openCaptureDevice(const std::string& mode, const std::string& deviceId) {
    if (!m_pSoundDeviceManager || !m_pCaptureManager) return cverr::sound_could_not_open_capture;
    const uint32_t opened = withBusyRetries(m_deviceRetryPause, [&]() -> uint32_t {
        // The locks are taken inside the attempt, in the order backends, processing, outer, codec,
        // handler, so they are free during the pauses. The codec is looked up afresh each time, so
        // a channel switch during a pause is taken into account.
        BackendGuard backends(m_pSoundDeviceManager);
        CaptureManager::ProcessingGuard processing = m_pCaptureManager->lock_processing();
        Lock outer(m_outerLock);
        Lock codecLock(m_codecLock);
        int codec = kDefaultCodec;
        unsigned quality = kDefaultCodecQuality;
        {
            Lock handler(m_handlerLock);
            const Client* self = m_pChanClients ? m_pChanClients->findClient(m_clientID) : nullptr;
            // A missing own client quietly keeps the defaults; one without a channel is logged but
            // opens with them too.
            if (self) {
                if (const Channel* channel = self->getChannel()) {
                    codec = channel->variables().getVariableAsInt(prop::CHANNEL_CODEC);
                    quality = static_cast<unsigned>(channel->variables().getVariableAsInt(prop::CHANNEL_CODEC_QUALITY));
                } else {
                    log("Own client without a channel; the capture opens with the default codec", LogLevel_ERROR);
                }
            }
        }
        CaptureObjects objects;
        const uint32_t result =
            m_pSoundDeviceManager->open_capture_device(this, codec, static_cast<int32_t>(quality), mode, deviceId, &objects);
        // Returned before the pointers change, so a failed open does not overwrite them.
        if (result != 0) return result;
        Lock handler(m_handlerLock);
        m_pPreProcessor = objects.preprocessor;
        m_pEncoder = objects.encoder;
        return 0;
    });
    // The change report calls into the user interface: only the outer and handler locks stay held.
    if (opened == 0) markOwnHardware(prop::CLIENT_INPUT_HARDWARE);
    return opened;
}

// Runs after the open has released its locks, so the state is tested again before the flag goes to
// 1. For capture, either object is enough.
void ServerConnectionHandler::markOwnHardware(size_t index) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    // A close between the open and this call already took the flag back.
    const bool open = index == prop::CLIENT_INPUT_HARDWARE ? (m_pPreProcessor || m_pEncoder) : m_pPlayBack != nullptr;
    if (!open) return;
    (void)setClientSelfVariableAsString(index, "1");
    (void)flushClientSelfUpdates(nullptr);
}

uint32_t ServerConnectionHandler::openPlaybackDevice(const std::string& mode, const std::string& deviceId) {
    if (!m_pSoundDeviceManager) return cverr::sound_could_not_open_playback;
    const uint32_t opened = withBusyRetries(m_deviceRetryPause, [&]() -> uint32_t {
        BackendGuard backends(m_pSoundDeviceManager);
        Lock outer(m_outerLock);
        PlaybackObjects objects;
        const uint32_t result = m_pSoundDeviceManager->open_playback_device(this, mode, deviceId, &objects);
        if (result != 0) return result;
        // A success without both objects is treated as a failure, and the device is closed again
        // so that it does not stay open unattached.
        if (!objects.playback || !objects.decode_manager) {
            log("Playback device opened without its playback objects", LogLevel_ERROR);
            (void)m_pSoundDeviceManager->close_playback_device(this);
            return cverr::sound_could_not_open_playback;
        }
        // Must come before the ducking below, which goes through the m_pPlayBack set here.
        attachPlayback(objects.playback, objects.decode_manager);  // also ends any earlier shutdown state
        Lock handler(m_handlerLock);
        // Without server variables no ducking is set; a NaN or infinite modifier is skipped as
        // well.
        if (m_pcurServerVariables) {
            const double dimm =
                m_pcurServerVariables->getVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR);
            if (std::isfinite(dimm)) (void)m_pPlayBack->setPriorityDucking(this, static_cast<float>(dimm));
        }
        return 0;
    });
    if (opened == 0) markOwnHardware(prop::CLIENT_OUTPUT_HARDWARE);
    return opened;
}

void ServerConnectionHandler::beginGracefulPlaybackShutdown() {
    bool drained = false;
    {
        Lock outer(m_outerLock);
        {
            Lock handler(m_handlerLock);
            // Once the start time is set, onVoicePacket empties incoming packets, so no new voice
            // is added. A second call, or one without open playback, does nothing. If sound is
            // still playing, the method returns with the shutdown pending.
            if (m_gracefulShutdownStart.load() != 0 || !m_pDecodeManager) return;
            if (!m_pPlayBack) {
                log("Graceful playback shutdown without a playback engine", LogLevel_ERROR);
                return;
            }
            // 0 means "no shutdown": a clock that reads 0 still starts one.
            m_gracefulShutdownStart = std::max<uint64_t>(get_monotonic_milliseconds(), 1);
        }
        drained = m_pPlayBack->isPlaybackFinished(this);
    }
    // Called after the outer lock is released: closePlaybackDevice takes the backends first, and
    // doing so under the outer lock would reverse the lock order.
    if (drained) finishGracefulStop();
}

// --- values of the preprocessor, the encoder and the playback ---

uint32_t ServerConnectionHandler::setPreProcessorConfigValue(const std::string& ident, const std::string& value) {
    bool echoBefore = false;
    bool echoAfter = false;
    uint32_t result = 0;
    {
        // Held only for this block, because the backends taken further down come before the codec
        // lock in the lock order.
        Lock codec(m_codecLock);
        if (!m_pPreProcessor) return cverr::sound_preprocessor_disabled;
        echoBefore = m_pPreProcessor->isEchoCanceling();
        result = m_pPreProcessor->setConfigValue(ident, value);
        // The state is compared, not the value text, so setting echo cancelling to what it already
        // was skips the device work.
        echoAfter = m_pPreProcessor->isEchoCanceling();
    }
    if (!isEchoIdent(ident) || echoBefore == echoAfter || !m_pSoundDeviceManager || !m_pCaptureManager) return result;

    // The capture device's echo canceller hears the playback device of the same mode, or none.
    BackendGuard backends(m_pSoundDeviceManager);
    std::string captureMode, captureDevice, playbackDevice;
    bool captures = false;
    m_pCaptureManager->get_device_info(this, captureMode, captureDevice, captures);
    // Switching off leaves playbackDevice empty, so the capture device is associated with none.
    // Switching on with both sides in mode "A" passes the playback device; with different modes
    // the name is emptied again.
    if (echoAfter && m_pPlaybackManager) {
        std::string playbackMode;
        m_pPlaybackManager->get_device_info(this, playbackMode, playbackDevice);
        if (playbackMode != captureMode) playbackDevice.clear();
    }
    if (!captureDevice.empty())
        (void)m_pSoundDeviceManager->associate_aec_device(captureMode, captureDevice, playbackDevice);
    return result;
}

uint32_t ServerConnectionHandler::getPreProcessorConfigValue(const std::string& ident, std::string& value) {
    Lock codec(m_codecLock);
    // The codec lock spans the test and the call, so closeCaptureDevice cannot clear the pointer
    // in between.
    if (!m_pPreProcessor) return cverr::sound_preprocessor_disabled;
    return m_pPreProcessor->getConfigValue(ident, value);
}

uint32_t ServerConnectionHandler::getPreProcessorInfoValue(const std::string& ident, float& value) {
    Lock codec(m_codecLock);
    if (!m_pPreProcessor) return cverr::sound_preprocessor_disabled;
    return m_pPreProcessor->getInfoValue(ident, value);
}

uint32_t ServerConnectionHandler::getEncodeConfigValue(const std::string& ident, std::string& value) {
    Lock codec(m_codecLock);
    if (!m_pEncoder) return cverr::sound_no_capture_device;
    return m_pEncoder->getConfigValue(ident, value);
}

uint32_t ServerConnectionHandler::getPlaybackConfigValueAsFloat(const std::string& ident, float& value) {
    Lock outer(m_outerLock);
    // closePlaybackDevice itself nulls only m_pDecodeManager, so that pointer is what tells a
    // closed playback from an open one.
    if (!m_pPlayBack || !m_pDecodeManager) return cverr::sound_no_playback_device;
    return m_pPlayBack->getPlaybackConfigValue(this, ident, &value);
}

uint32_t ServerConnectionHandler::setPlaybackConfigValue(const std::string& ident, const std::string& value) {
    Lock outer(m_outerLock);
    if (!m_pPlayBack || !m_pDecodeManager) return cverr::sound_no_playback_device;
    return m_pPlayBack->setPlaybackConfigValue(this, ident, value);
}

void ServerConnectionHandler::reapplyPlaybackDeviceSetting(const std::string& ident) {
    // Other idents are ignored. Only the ident is passed on, not a value.
    if (ident != "comfort_noise_enabled" && ident != "comfort_noise_volume_db") return;
    Lock outer(m_outerLock);
    // Comfort noise is made per device; without one there is nothing to pick the setting up.
    if (m_pPlaybackManager && m_pDecodeManager) m_pPlaybackManager->refresh_config_value(this, ident);
}

// --- the current devices and the local test mode ---

uint32_t ServerConnectionHandler::getCurrentCaptureDevice(std::string& deviceId, bool& isDefault) {
    // This query and the three after it go straight to the managers, with this as the key, and
    // take no handler lock themselves. A missing manager is answered like a missing device.
    if (!m_pCaptureManager) return cverr::sound_no_capture_device;
    return m_pCaptureManager->get_device(this, deviceId, isDefault);
}

uint32_t ServerConnectionHandler::getCurrentPlaybackDevice(std::string& deviceId, bool& isDefault) {
    if (!m_pPlaybackManager) return cverr::sound_no_playback_device;
    return m_pPlaybackManager->get_device(this, deviceId, isDefault);
}

uint32_t ServerConnectionHandler::getCurrentCaptureMode(std::string& mode) {
    if (!m_pCaptureManager) return cverr::sound_no_capture_device;
    return m_pCaptureManager->get_mode(this, mode);
}

uint32_t ServerConnectionHandler::getCurrentPlaybackMode(std::string& mode) {
    if (!m_pPlaybackManager) return cverr::sound_no_playback_device;
    return m_pPlaybackManager->get_mode(this, mode);
}

void ServerConnectionHandler::setLocalTestMode(int32_t mode) {
    Lock handler(m_handlerLock);
    // Any value is stored as given, but isLocalTestOnly reacts to 1 alone. With 1, voice packets
    // handled from then on get an own ping deviation of 0.0.
    m_localTestMode = mode;
}
