// The connection's side of the sound path: received voice to the decode manager, encoded voice to
// the transport, the queries and notices of the capture and playback side (SoundConnection), and
// the release of the connection's devices.
#include <optional>

#include "capture/capturemanager.h"
#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "decoding/decodemanager.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "playback/playbackmanager.h"
#include "preprocess/preprocess_base.h"
#include "schandler/sc_backend_guard.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_voice_accept.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"
#include "corvelant_common_lib/src/time/time_text.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// Shortest time between two ignored-whisper notices about the same talker; m_ignoredWhisperReports
// holds the time it is measured from.
constexpr uint64_t kIgnoredWhisperReportMs = 1000;
constexpr int32_t kMaxTalkStreams = 25;        // open streams of one kind per client
}  // namespace

// --- received voice ---

void ServerConnectionHandler::onVoicePacket(std::unique_ptr<IncomingPacket> packet) {
    // Works in two steps. Under the handler lock it gathers facts and decides whether the packet
    // keeps its voice; then, under the outer lock, it hands the packet to the decode manager. A
    // silenced packet is still delivered, only without its voice data.
    if (!packet) return;
    const uint16_t talker = packet->getVoiceClientId();
    bool reportIgnoredWhisper = false;
    VoiceTalkerSettings settings;
    {
        Lock handler(m_handlerLock);
        // Packets with the own client id are dropped, as is everything while no playback is open;
        // the unique_ptr frees the packet on return.
        if (!m_pDecodeManager || talker == m_clientID) return;
        // While playback is draining or the connection is not far enough along, no facts are
        // gathered: the packet goes on empty and settings keeps its defaults.
        if (m_gracefulShutdownStart.load() != 0 || m_connectStatus < STATUS_CONNECTION_ESTABLISHING || !m_pChanClients) {
            packet->clearVoiceData();
        } else {
            VoicePacketFacts facts;
            facts.whisper = packet->getPacketType() == 1;
            facts.codec = packet->getVoiceCodec();
            facts.hasFrameByte = (packet->getFlags() & 0x10) != 0;
            // A packet of 16 bytes or fewer has nothing at offset 16, so 0 is used instead of
            // reading past its end.
            facts.frameByte = packet->size() > 16 ? packet->data()[16] : 0;

            VoiceTalkerFacts who;
            who.mutedLocally = m_mutedClients.count(talker) != 0;
            // A talker missing from the client tree skips this block, so who keeps its defaults
            // apart from mutedLocally.
            if (Client* client = m_pChanClients->findClient(talker)) {
                const uint8_t trailer = packet->getVoiceTrailerByte();
                if (trailer != 255) client->setLastVoiceTrailer(trailer);
                const Variables& v = client->variables();
                who.known = true;
                who.inputMuted = v.getVariableAsBool(prop::CLIENT_INPUT_MUTED);
                who.away = v.getVariableAsBool(prop::CLIENT_AWAY);
                who.outputMuted = v.getVariableAsBool(prop::CLIENT_OUTPUT_MUTED);
                who.inputHardware = v.getVariableAsBool(prop::CLIENT_INPUT_HARDWARE);
                who.isTalker = v.getVariableAsBool(prop::CLIENT_IS_TALKER);
                who.talkPower = v.getVariableAsInt(prop::CLIENT_TALK_POWER);
                settings.known = true;
                settings.priority = v.getVariableAsInt(prop::CLIENT_IS_PRIORITY_SPEAKER) != 0;
                uint16_t unread = 0;
                const double volumeDb = v.getVariableAsDouble(prop::CLIENT_VOLUME_MODIFICATOR, &unread);
                // unread is the error code of the read: on failure the default modifier stays and
                // the returned value is ignored.
                if (unread == 0) settings.volumeModifierDb = static_cast<float>(volumeDb);
                if (Channel* channel = client->getChannel()) {
                    who.inOwnChannel = channel->getChannelID() == m_ownChannelID;
                    who.neededTalkPower = channel->variables().getVariableAsInt(prop::CHANNEL_NEEDED_TALK_POWER);
                }
            }

            VoiceListenerFacts own;
            own.outputMuted = m_clientSelfVariables->getVariableAsBool(prop::CLIENT_OUTPUT_MUTED);
            own.outputOnlyMuted = m_clientSelfVariables->getVariableAsBool(prop::CLIENT_OUTPUTONLY_MUTED);
            own.whisperAllowed = m_allowAllWhispers || m_allowedWhisperers.count(talker) != 0;
            own.serverBuild = m_serverBuild;

            settings.ownPingDeviationMs = ownPingDeviationForVoice();
            settings.talkerPingDeviationMs = pingDeviationMs(talker);

            const VoiceSilence silence = voiceSilenceReason(facts, who, own);
            if (silence != VoiceSilence::Heard) packet->clearVoiceData();
            if (silence == VoiceSilence::RefusedWhisper && m_context.ui->onIgnoredWhisperEvent) {
                const uint64_t now = get_monotonic_milliseconds();
                // emplace leaves an existing entry alone, so entry->second is the time of the last
                // notice or, before one, of the first refused packet. With refusals at 5000, 5400
                // and 6000 ms, the first creates the entry, the second falls inside the 1000 ms,
                // and the third is reported and moves the entry to 6000. A clock reading below the
                // stored time counts as expired, which keeps the unsigned subtraction from
                // wrapping.
                auto [entry, created] = m_ignoredWhisperReports.emplace(talker, now);
                if (!created && !(now >= entry->second && now - entry->second < kIgnoredWhisperReportMs)) {
                    reportIgnoredWhisper = true;
                    entry->second = now;
                }
            }
        }
    }
    // Called after the handler lock is released, so this function holds no lock while the callback
    // runs.
    if (reportIgnoredWhisper) m_context.ui->onIgnoredWhisperEvent(m_handlerID, talker);

    // The outer lock keeps the playback side from taking the decode manager away in between.
    Lock outer(m_outerLock);
    // Tested again because no lock was held since the first test and closePlaybackDevice may have
    // cleared the pointer. The packet is given up here and must not be used afterwards.
    if (m_pDecodeManager) m_pDecodeManager->on_voice_packet(m_handlerID, this, std::move(packet), settings);
}

std::optional<double> ServerConnectionHandler::pingDeviationMs(uint16_t clientId) const {
    double value = 0.0;
    // A failed read becomes nullopt instead of 0.0, so the decode side can tell an unknown
    // deviation from a steady connection.
    if (getConnectionVariableAsDouble(clientId, static_cast<size_t>(prop::CONNECTION_PING_DEVIATION), value) != 0)
        return std::nullopt;
    return value;
}

std::optional<double> ServerConnectionHandler::ownPingDeviationForVoice() const {
    // The local test plays the own voice at once: the own connection adds no jitter.
    if (isLocalTestOnly()) return 0.0;
    return pingDeviationMs(0);
}

// --- queries of the sound side ---

uint16_t ServerConnectionHandler::soundClientVariables(uint16_t clientId, const Variables*& out) const {
    // Takes no lock: both callers hold m_handlerLock and must keep it while they read through out,
    // which points at the client's variables and not at a copy. On an error out is left untouched.
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING || !m_pChanClients)
        return static_cast<uint16_t>(cverr::not_connected);
    const Client* client = m_pChanClients->findClient(clientId);
    if (!client) return cverr::invalid_client_id;
    out = &client->variables();
    return 0;
}

// The muted and talking flags live in this handler's own containers, not in the client's
// variables, so they are answered before any client lookup: an unknown id yields 0 and success.
// Every other property needs the client to exist. An unknown property is reported before an
// unknown client.
uint16_t ServerConnectionHandler::getClientVariableAsInt(uint16_t clientId, const std::string& property,
                                                         int& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return static_cast<uint16_t>(cverr::not_connected);
    const int index = clientVariableTable().indexOf(property);
    if (index < 0) return static_cast<uint16_t>(cverr::invalid_parameter);
    if (index == prop::CLIENT_IS_MUTED) {
        value = m_mutedClients.count(clientId) ? 1 : 0;
        return 0;
    }
    if (index == prop::CLIENT_FLAG_TALKING) {
        value = m_clientTalkStatus.count(clientId) ? 1 : 0;
        return 0;
    }
    const Variables* variables = nullptr;
    if (uint16_t rc = soundClientVariables(clientId, variables)) return rc;
    uint16_t error = 0;
    value = variables->getVariableAsInt(static_cast<size_t>(index), &error);
    return error;
}

uint16_t ServerConnectionHandler::getClientVariableAsString(uint16_t clientId, const std::string& property,
                                                            std::string& value) const {
    // Unlike the integer query, id 0 is refused here, even before the connection state is looked
    // at.
    if (clientId == 0) return cverr::invalid_client_id;
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return static_cast<uint16_t>(cverr::not_connected);
    const int index = clientVariableTable().indexOf(property);
    if (index < 0) return static_cast<uint16_t>(cverr::invalid_parameter);
    if (index == prop::CLIENT_IS_MUTED || index == prop::CLIENT_FLAG_TALKING) {
        int flag = 0;
        // Locks m_handlerLock a second time on this thread, which works because the mutex is
        // recursive.
        const uint16_t rc = getClientVariableAsInt(clientId, property, flag);
        value = flag ? "1" : "0";
        return rc;
    }
    const Variables* variables = nullptr;
    if (uint16_t rc = soundClientVariables(clientId, variables)) return rc;
    uint16_t error = 0;
    value = variables->getVariableAsString(static_cast<size_t>(index), &error);
    return error;
}

uint16_t ServerConnectionHandler::getConnectionVariableAsDouble(uint16_t clientId, const std::string& property,
                                                                double& value) const {
    const int index = connectionVariableTable().indexOf(property);
    if (index < 0) return static_cast<uint16_t>(cverr::invalid_parameter);
    return static_cast<uint16_t>(getConnectionVariableAsDouble(clientId, static_cast<size_t>(index), value));
}

bool ServerConnectionHandler::isLocalTestOnly() const {
    Lock handler(m_handlerLock);
    return m_localTestMode == 1;
}

// Gives the monotonic start time of the graceful playback shutdown in milliseconds, 0 when none
// was begun. It stays set after the shutdown finishes, until attachPlayback gets a decode manager.
uint64_t ServerConnectionHandler::getConnectionInfoValue() const { return m_gracefulShutdownStart.load(); }

uint16_t ServerConnectionHandler::getConnectStatus(int& status) const {
    status = m_connectStatus.load();
    return 0;
}

void ServerConnectionHandler::getInfos3D(SoundPosition3D& position, uint16_t clientId) const {
    // Reset first, so id 0, a missing connection and an unknown client all leave the default
    // position, not what the caller had in it.
    position = SoundPosition3D{};
    if (clientId == 0) return;
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING || !m_pChanClients) {
        log("Trying to get Infos3D while not connected", LogLevel_WARNING);
        return;
    }
    if (const Client* client = m_pChanClients->findClient(clientId)) {
        const Vector3D& at = client->getPosition3D();
        position = SoundPosition3D{at.x, at.y, at.z};
    }
}

// --- notices of the sound side ---

void ServerConnectionHandler::onTalkStarted(uint16_t clientId, bool whisper) {
    if (clientId == 0) return;
    int32_t before;
    {
        Lock handler(m_handlerLock);
        // Whisper and normal streams are counted apart, so one client can have both. The mere
        // presence of the entry is what getClientVariableAsInt reports as CLIENT_FLAG_TALKING.
        TalkStatus& entry = m_clientTalkStatus[clientId];
        int32_t& counter = whisper ? entry.m_Whispering : entry.m_TalkingNormally;
        if (counter >= kMaxTalkStreams - 1) {
            log("Too many voice streams of client " + std::to_string(clientId) + ", ignored", LogLevel_ERROR);
            return;
        }
        before = counter++;
    }
    // Only the step from 0 to 1 is reported. With two normal streams the counter goes 0, 1, 2 and
    // gives one start notice; onTalkStatusChanged gives one end notice when it falls from 1 to 0.
    if (before == 0 && m_context.ui->onTalkStatusChangeEvent)
        m_context.ui->onTalkStatusChangeEvent(m_handlerID, 1, whisper ? 1 : 0, clientId);
}

// Handles the end of a stream. It has to be called once for each onTalkStarted, with the same
// whisper value.
void ServerConnectionHandler::onTalkStatusChanged(uint16_t clientId, bool whisper) {
    if (clientId == 0) return;
    int32_t before;
    {
        Lock handler(m_handlerLock);
        auto it = m_clientTalkStatus.find(clientId);
        int32_t* counter = nullptr;
        if (it != m_clientTalkStatus.end()) counter = whisper ? &it->second.m_Whispering : &it->second.m_TalkingNormally;
        // A missing entry and a counter at 0 are treated alike, so the counter never goes
        // negative.
        if (!counter || *counter <= 0) {
            log("End of a voice stream that never started, client " + std::to_string(clientId), LogLevel_ERROR);
            return;
        }
        before = (*counter)--;
        // Left behind with both counters at 0, the entry would still show the client as talking.
        // counter points into it and is invalid after the erase, so before is copied first.
        if (it->second.m_Whispering == 0 && it->second.m_TalkingNormally == 0) m_clientTalkStatus.erase(it);
    }
    if (before == 1 && m_context.ui->onTalkStatusChangeEvent)
        m_context.ui->onTalkStatusChangeEvent(m_handlerID, 0, whisper ? 1 : 0, clientId);
}

// Maps the name to its table index and the value to text for setClientSelfVariableAsString. An
// unknown name is logged and changes nothing.
void ServerConnectionHandler::setClientSelfVariableAsInt(const std::string& property, int value) {
    const int index = clientVariableTable().indexOf(property);
    if (index < 0) {
        log("Sound side set an unknown own property: " + property, LogLevel_ERROR);
        return;
    }
    (void)setClientSelfVariableAsString(static_cast<size_t>(index), std::to_string(value));
}

void ServerConnectionHandler::flushClientSelfUpdates() { (void)flushClientSelfUpdates(nullptr); }

// Both callers hold m_handlerLock. A flag that is already 0 is left alone and causes no flush.
void ServerConnectionHandler::storeOwnHardwareFlag(size_t index) {
    // Stored without the change report; the flush tells the server when connected.
    if (m_clientSelfVariables->getVariableAsInt(index) == 0) return;
    (void)m_clientSelfVariables->setVariableAsInt(index, 0);
    (void)flushClientSelfUpdates(nullptr);
}

// Writes the flag directly, as storeOwnHardwareFlag does, but flushes even when it was 0 already.
// The encoder and preprocessor pointers stay set; closeCaptureDevice clears them.
void ServerConnectionHandler::captureDeviceLost() {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    (void)m_clientSelfVariables->setVariableAsInt(prop::CLIENT_INPUT_HARDWARE, 0);
    (void)flushClientSelfUpdates(nullptr);
}

uint16_t ServerConnectionHandler::playbackDeviceLost() {
    Lock outer(m_outerLock);
    // The playback pointers are kept, so that playbackDeviceRestored can resume on them. After
    // closePlaybackDevice both methods return early and leave the flag alone.
    if (!m_pDecodeManager || !m_pPlayBack) return 0;
    (void)m_pPlayBack->stopPlayback(this);
    (void)setClientSelfVariableAsString(prop::CLIENT_OUTPUT_HARDWARE, "0");
    (void)flushClientSelfUpdates(nullptr);
    return 0;
}

uint16_t ServerConnectionHandler::playbackDeviceRestored() {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return 0;
    (void)m_pPlayBack->resumePlayback(this);
    (void)setClientSelfVariableAsString(prop::CLIENT_OUTPUT_HARDWARE, "1");
    (void)flushClientSelfUpdates(nullptr);
    return 0;
}

void ServerConnectionHandler::reapplyComfortNoise() {
    // The setting belongs to the device; a connection without one has nothing to re-apply (and a
    // request without a device would stand in for the request of a connection that has one).
    Lock outer(m_outerLock);
    if (m_pPlaybackManager && m_pDecodeManager) m_pPlaybackManager->refresh_config_value(this, "comfort_noise_enabled");
}

// --- the connection's devices ---

void ServerConnectionHandler::attachPlayback(GenericPlayback* playback, DecodeManager* decodeManager) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    m_pPlayBack = playback;
    m_pDecodeManager = decodeManager;
    // A new decode manager ends an earlier graceful shutdown: onVoicePacket lets voice through
    // again and finishGracefulStop can run once more. Passing null leaves the shutdown state as it
    // is.
    if (decodeManager) {
        m_gracefulShutdownStart = 0;
        m_playbackShutdownDone = false;
    }
}

// Readers of these pointers use different locks: getEncodeConfigValue takes only the codec lock,
// markOwnHardware only the outer and handler locks. The writer therefore takes all three, in the
// same order as activateCaptureDevice.
void ServerConnectionHandler::attachCapture(com::corvelant::audio::PreProcessBase* preprocessor, EncodeBase* encoder) {
    Lock outer(m_outerLock);
    Lock codec(m_codecLock);
    Lock handler(m_handlerLock);
    m_pPreProcessor = preprocessor;
    m_pEncoder = encoder;
}

uint16_t ServerConnectionHandler::activateCaptureDevice() {
    // The device manager calls this with the backends locked; so every handler operation takes
    // the backends before the capture manager's processing lock.
    BackendGuard backends(m_pSoundDeviceManager);
    {
        std::optional<CaptureManager::ProcessingGuard> processing;
        if (m_pCaptureManager) processing.emplace(m_pCaptureManager->lock_processing());
        Lock outer(m_outerLock);
        Lock codec(m_codecLock);
        {
            Lock handler(m_handlerLock);
            // A flag already set stops a second activation here.
            if (m_clientSelfVariables->getVariableAsInt(prop::CLIENT_INPUT_HARDWARE) != 0) return cverr::unchanged;
        }
        if (!m_pCaptureManager) return static_cast<uint16_t>(cverr::invalid_handler_id);
        if (uint16_t rc = m_pCaptureManager->activate_device(this)) return rc;

        std::string captureMode, captureDevice;
        bool captures = false;
        m_pCaptureManager->get_device_info(this, captureMode, captureDevice, captures);
        std::string playbackDevice;
        // The echo canceller is given a playback device of the same mode or none. With capture in
        // mode "A" and playback in mode "B", playbackDevice is emptied; it also stays empty when
        // echo cancelling is off.
        if (m_pPreProcessor && m_pPreProcessor->isEchoCanceling() && m_pPlaybackManager) {
            std::string playbackMode;
            m_pPlaybackManager->get_device_info(this, playbackMode, playbackDevice);
            if (playbackMode != captureMode) playbackDevice.clear();
        }
        if (!captureDevice.empty() && m_pSoundDeviceManager)
            (void)m_pSoundDeviceManager->associate_aec_device(captureMode, captureDevice, playbackDevice);
    }
    // The change report calls into the user interface: not under the processing or codec lock.
    markOwnHardware(prop::CLIENT_INPUT_HARDWARE);
    return 0;
}

void ServerConnectionHandler::closeCaptureDevice() {
    {
        // Checks under the codec lock alone and lets go of it before taking the backends, which
        // come first in the lock order.
        Lock codec(m_codecLock);
        if (!m_pEncoder && !m_pPreProcessor) return;  // never opened, or closed already
    }
    {
        BackendGuard backends(m_pSoundDeviceManager);
        std::optional<CaptureManager::ProcessingGuard> processing;
        if (m_pCaptureManager) processing.emplace(m_pCaptureManager->lock_processing());
        Lock outer(m_outerLock);
        Lock codec(m_codecLock);
        // The codec lock is held from the close until both pointers are null, so the preprocessor
        // and encoder queries cannot use them in between.
        if (m_pSoundDeviceManager) (void)m_pSoundDeviceManager->close_capture_device(this);
        Lock handler(m_handlerLock);
        m_pEncoder = nullptr;
        m_pPreProcessor = nullptr;
        storeOwnHardwareFlag(prop::CLIENT_INPUT_HARDWARE);
    }
    if (m_pSoundDeviceManager) m_pSoundDeviceManager->wait_for_closed_devices();
}

void ServerConnectionHandler::closePlaybackDevice() {
    {
        Lock outer(m_outerLock);
        if (!m_pDecodeManager) return;  // never opened, or closed already
    }
    {
        BackendGuard backends(m_pSoundDeviceManager);
        Lock outer(m_outerLock);
        {
            Lock handler(m_handlerLock);
            // Cleared before the device is closed. The handler lock covers the first test in
            // onVoicePacket and the outer lock the second, so no packet is passed on during the
            // close.
            m_pDecodeManager = nullptr;
        }
        if (m_pSoundDeviceManager) (void)m_pSoundDeviceManager->close_playback_device(this);
        Lock handler(m_handlerLock);
        storeOwnHardwareFlag(prop::CLIENT_OUTPUT_HARDWARE);
    }
    if (m_pSoundDeviceManager) m_pSoundDeviceManager->wait_for_closed_devices();
}

void ServerConnectionHandler::finishGracefulStop() {
    // exchange lets one caller through, so the close and the notice happen once per shutdown even
    // if two threads arrive together. attachPlayback rearms it.
    if (m_playbackShutdownDone.exchange(true)) return;
    closePlaybackDevice();
    if (m_context.ui->onPlaybackShutdownFinishedEvent) m_context.ui->onPlaybackShutdownFinishedEvent(m_handlerID);
}

// A null latencyFactor or unencrypted leaves the stored value as it is. Without an encoder,
// set_codec is called only when createMissing is true; otherwise the call just stores the two
// values.
void ServerConnectionHandler::retuneEncoder(int codec, unsigned quality, bool createMissing,
                                            const uint32_t* latencyFactor, const bool* unencrypted) {
    BackendGuard backends(m_pSoundDeviceManager);
    std::optional<CaptureManager::ProcessingGuard> processing;
    if (m_pCaptureManager) processing.emplace(m_pCaptureManager->lock_processing());
    Lock codecLock(m_codecLock);
    {
        // The voice sender reads these under the handler lock.
        Lock handler(m_handlerLock);
        if (latencyFactor) m_codecLatencyFactor = *latencyFactor;
        if (unencrypted) m_codecIsUnencrypted = *unencrypted;
    }
    if (m_pCaptureManager && (m_pEncoder || createMissing))
        (void)m_pCaptureManager->set_codec(this, codec, quality, m_pEncoder);
}
