// Talking on the connection: the talk decision the capture side asks before each period, encoded
// frames collected into voice packets of the own channel's latency factor, the whisper targets and
// allow list, the own talk flag, and the 3D settings of the playback engine.
//
// A voice packet carries at most 483 bytes of frames of one size and codec. The voice packet id
// counts frames, so that the receiver can tell how many periods a lost packet held.
#include <algorithm>
#include <cstring>

#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "decoding/decodemanager.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "preprocess/preprocess_base.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"
#include "corvelant_common_lib/src/time/time_text.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// The limit holds for channels and clients separately: 64 of each pass together, while 65 of
// either kind are refused.
constexpr int kMaxOwnWhisperIds = 64;
constexpr uint32_t kBurstPacketsWithQuality = 5;
// Marks a packet without a measurement. Measured values are capped at 254, so the two can't be
// confused.
constexpr uint8_t kNoQuality = 255;
// A server's latency factor can make every packet overflow; the message then waits this long.
constexpr uint64_t kOversizeLogIntervalMs = 10000;
}  // namespace

// --- the talk decision ---

SoundCaptureState ServerConnectionHandler::getCaptureState(bool transmitting) {
    Lock handler(m_handlerLock);
    SoundCaptureState state;
    // Copied before the flag is cleared below, so one call reports the change and the next
    // doesn't. Several changes between two calls give one restart with the latest settings.
    state.restart = m_talkSettingsChanged;
    if (m_talkSettingsChanged) {
        // A whisper never changes its target inside a packet being built.
        if (transmitting)
            m_applyTalkSettingsAfterPacket = true;
        else
            m_currentTalkSettings = m_pendingTalkSettings;
        // Cleared on both paths: while transmitting, m_applyTalkSettingsAfterPacket now carries
        // the change, and sendVoiceData makes the swap after its next packet.
        m_talkSettingsChanged = false;
    }
    // Comes after the settings swap, so a whisper target chosen while offline is already in place
    // when the connection is up. A local test goes on without a connection.
    if (m_connectStatus != STATUS_CONNECTION_ESTABLISHED && m_localTestMode == 0) return state;
    state.testMode = m_localTestMode;

    const Variables& own = *m_clientSelfVariables;
    const bool away = own.getVariableAsBool(prop::CLIENT_AWAY);
    const bool inputMuted = own.getVariableAsBool(prop::CLIENT_INPUT_MUTED);
    const bool noHardware = !own.getVariableAsBool(prop::CLIENT_INPUT_HARDWARE);
    const bool deactivated = own.getVariableAsBool(prop::CLIENT_INPUT_DEACTIVATED);
    // Read as true just when no other reason holds, which the next test relies on.
    const bool outputMuted =
        !(away || inputMuted || noHardware || deactivated) && own.getVariableAsBool(prop::CLIENT_OUTPUT_MUTED);
    if (away || inputMuted || noHardware || deactivated || outputMuted) {
        // True when the input mute blocks and away, missing hardware and deactivation don't. With
        // input and output both muted, outputMuted above comes out false, so this is still true;
        // muted and away gives false.
        state.blockedByMute = !away && !noHardware && !deactivated && !outputMuted;
        return state;
    }
    // A local test skips the channel and talk power rules, but not the mutes, which were checked
    // before.
    if (m_localTestMode != 0) {
        state.allowed = true;
        return state;
    }
    // Without the own channel in the tree its needed talk power is unknown: nothing is sent.
    const Channel* channel = m_pChanClients ? m_pChanClients->findChannel(m_ownChannelID) : nullptr;
    if (!channel) return state;
    // Equal power is enough: 50 against a needed 50 may talk, 49 may not unless the talker flag is
    // set. voiceSilenceReason applies the same comparison on the receiving side.
    state.allowed = own.getVariableAsBool(prop::CLIENT_IS_TALKER) ||
                    own.getVariableAsInt(prop::CLIENT_TALK_POWER) >=
                        channel->variables().getVariableAsInt(prop::CHANNEL_NEEDED_TALK_POWER);
    return state;
}

// --- voice to the server ---

uint16_t ServerConnectionHandler::sendVoicePacket(const uint8_t* data, uint32_t length, int codecValue) {
    // The outer lock is taken before the handler lock, as in setCaptureTalkState; the reverse
    // order in one place could deadlock. The handler lock is a unique_lock because it is released
    // early for local playback.
    Lock outer(m_outerLock);
    std::unique_lock<std::recursive_mutex> handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED && m_localTestMode == 0) return static_cast<uint16_t>(cverr::not_connected);
    // Null data is valid with length 0, which marks the end of a talk period. The size check also
    // guarantees that any single frame fits the empty buffer.
    if (length > kVoiceBufferSize || (length > 0 && !data)) {
        log("Refused a voice frame of " + std::to_string(length) + " bytes", LogLevel_ERROR);
        return static_cast<uint16_t>(cverr::invalid_parameter);
    }
    const auto codec = static_cast<uint8_t>(codecValue);
    // Test mode 0 sends to the server, 1 just plays locally and 2 does both. In mode 2 without a
    // connection this part is skipped and the playback below still runs.
    if ((m_localTestMode == 0 || m_localTestMode == 2) && m_connectStatus >= STATUS_CONNECTED) {
        // A factor of 0 from the server would hold every frame until the buffer overflows.
        const uint32_t factor = std::max<uint32_t>(m_codecLatencyFactor, 1);
        if (length == 0) {
            // The end of a talk period: what is buffered goes first, then the empty frame alone,
            // so that the receiver ends the stream now and not with the next talk period.
            flushVoiceBuffer();
            sendVoiceData(nullptr, 0, codec, 1);
        } else if (m_voiceDataBufferSize == 0 && factor == 1) {
            // Skips the copy when nothing waits. If the factor drops from 3 to 1 with two frames
            // buffered, the new frame takes the branch below instead and leaves with them, in
            // order.
            sendVoiceData(data, length, codec, 1);
        } else {
            if (m_voiceDataBufferSize == 0) {
                m_voiceChunkSize = length;
                m_voiceDataCodec = codec;
                m_voiceChunkCount = 0;
            }
            // Holds because each appended frame has the chunk size and raises the count by one. A
            // mismatch is logged and sending goes on.
            if (m_voiceChunkSize * m_voiceChunkCount != m_voiceDataBufferSize) {
                log("Assertion failed: m_voiceDataBufferInformation.chunkSize * "
                    "m_voiceDataBufferInformation.numberChunks == m_voiceDataBufferForLatencyFactorSize",
                    LogLevel_CRITICAL);
            }
            const bool sameKind = length == m_voiceChunkSize && codec == m_voiceDataCodec;
            // With 100-byte frames, a factor of 6 and the 483-byte limit, four frames fill 400
            // bytes; the fifth would make 500, so the four leave early and the fifth starts a new
            // packet.
            if (!sameKind || m_voiceDataBufferSize + length > kVoiceBufferSize) {
                // A change of frame size or codec also forces a flush but is normal, so just the
                // overflow is reported.
                if (sameKind) {
                    const uint64_t now = get_monotonic_milliseconds();
                    // A stamp of 0 means nothing was reported yet. A clock reading below the stamp
                    // counts as an elapsed interval.
                    if (m_oversizeLoggedAtMs == 0 || now < m_oversizeLoggedAtMs ||
                        now - m_oversizeLoggedAtMs >= kOversizeLogIntervalMs) {
                        std::string text = "Tried to send oversized voice packet";
                        if (m_oversizeSuppressed)
                            text += " (" + std::to_string(m_oversizeSuppressed) + " more since the last report)";
                        log(text, LogLevel_ERROR);
                        m_oversizeLoggedAtMs = now == 0 ? 1 : now;
                        m_oversizeSuppressed = 0;
                    } else {
                        ++m_oversizeSuppressed;
                    }
                }
                // Must come before the two assignments: it sends the old frames under their own
                // codec, and emptying the buffer resets the chunk size to 0.
                flushVoiceBuffer();
                m_voiceChunkSize = length;
                m_voiceDataCodec = codec;
            }
            std::memcpy(m_voiceDataBuffer.data() + m_voiceDataBufferSize, data, length);
            m_voiceDataBufferSize += length;
            ++m_voiceChunkCount;
            // ">=": the factor may have dropped below what is buffered since the last frame.
            if (m_voiceChunkCount >= factor) flushVoiceBuffer();
        }
    }
    if ((m_localTestMode == 1 || m_localTestMode == 2) && m_pDecodeManager) {
        // The own voice plays as talker 0, frame by frame: the packet that went to the server
        // holds frames that were played already.
        auto packet = std::make_unique<IncomingPacket>(data, static_cast<int>(length), m_localTestPacketID, codec);
        // Counts separately from m_voicePacketID, by one for each call including the empty end
        // frame, and wraps from 65535 to 0.
        m_localTestPacketID = static_cast<uint16_t>(m_localTestPacketID + 1);
        VoiceTalkerSettings own;
        own.own = true;
        own.ownPingDeviationMs = ownPingDeviationForVoice();
        own.talkerPingDeviationMs = pingDeviationMs(0);
        // Everything that needs the handler lock is gathered by now. It is released so that the
        // decode manager isn't called under it; the outer lock stays held until the return.
        handler.unlock();
        m_pDecodeManager->on_voice_packet(m_handlerID, this, std::move(packet), own);
    }
    return static_cast<uint16_t>(cverr::ok);
}

// Does nothing on an empty buffer, so callers needn't check. The buffer is emptied after the send
// because sendVoiceData reads straight from it.
void ServerConnectionHandler::flushVoiceBuffer() {
    if (m_voiceDataBufferSize == 0) return;
    sendVoiceData(m_voiceDataBuffer.data(), m_voiceDataBufferSize, m_voiceDataCodec,
                  static_cast<int>(m_voiceChunkCount));
    emptyVoiceBuffer();
}

// The codec and the old bytes stay behind; a size of 0 makes the next buffered frame set both
// anew.
void ServerConnectionHandler::emptyVoiceBuffer() {
    m_voiceDataBufferSize = 0;
    m_voiceChunkCount = 0;
    m_voiceChunkSize = 0;
}

// Sends one packet to the current target, then advances the packet id and applies a waiting target
// change, in that order. It takes no lock itself; sendVoicePacket holds both around it.
void ServerConnectionHandler::sendVoiceData(const uint8_t* data, uint32_t size, uint8_t codec, int frames) {
    uint8_t quality = kNoQuality;
    // The count rises even when no ping is known yet, so such a packet uses up one of the five.
    // setCaptureTalkState resets it on silence.
    if (m_talkBurstPacketCount < kBurstPacketsWithQuality) {
        ++m_talkBurstPacketCount;
        ConnectionStatistics statistics;
        if (m_transport && m_transport->connectionStatistics(statistics) && statistics.havePing) {
            const double q = static_cast<double>(statistics.pingDeviationMs) * 3.0;
            // Three units per millisecond, fraction dropped: a deviation of 12.5 ms gives 37, and
            // 90 ms would give 270 and is capped at 254.
            quality = q >= 254.0 ? 254 : q > 0.0 ? static_cast<uint8_t>(q) : 0;  // NaN reads as 0
        }
    }
    const TalkSettings& talk = m_currentTalkSettings;
    if (m_transport) {
        switch (talk.talkTarget) {
            case 0:
                m_transport->sendVoice(data, size, m_clientID, m_voicePacketID, codec, frames, m_codecIsUnencrypted,
                                       quality);
                break;
            case 1:
                // A whisper with both lists empty sends nothing rather than falling back to the
                // own channel, where others would hear it. The packet id still advances.
                if (!talk.channelIds.empty() || !talk.clientIds.empty()) {
                    m_transport->sendVoice(data, size, m_clientID, m_voicePacketID, codec, frames,
                                           m_codecIsUnencrypted, quality,
                                           VoiceWhisperLists{talk.channelIds, talk.clientIds});
                }
                break;
            default:
                m_transport->sendVoice(data, size, m_clientID, m_voicePacketID, codec, frames, m_codecIsUnencrypted,
                                       quality,
                                       VoiceGroupWhisper{talk.groupType, talk.groupTargetMode, talk.groupTargetId});
                break;
        }
    }
    // Advances by frames and wraps at 16 bits: 65534 plus 3 frames gives 1.
    m_voicePacketID = static_cast<uint16_t>(m_voicePacketID + frames);
    if (m_applyTalkSettingsAfterPacket) {
        m_currentTalkSettings = m_pendingTalkSettings;
        m_applyTalkSettingsAfterPacket = false;
    }
}

// --- whisper targets and the allow list ---

uint32_t ServerConnectionHandler::setWhisperList(const uint64_t* channelIds, int channelCount,
                                                 const uint16_t* clientIds, int clientCount, bool active) {
    if (channelCount < 0 || clientCount < 0 || channelCount > kMaxOwnWhisperIds || clientCount > kMaxOwnWhisperIds)
        return cverr::invalid_parameter_size;
    if ((channelCount > 0 && !channelIds) || (clientCount > 0 && !clientIds)) return cverr::invalid_parameter;
    Lock handler(m_handlerLock);
    TalkSettings& pending = m_pendingTalkSettings;
    // Both lists are replaced as a whole and copied, so the caller's arrays need to last just for
    // this call.
    pending.channelIds.assign(channelIds, channelIds + channelCount);
    pending.clientIds.assign(clientIds, clientIds + clientCount);
    // Inactive keeps the lists but returns to the own channel. Nothing changes for outgoing
    // packets until getCaptureState picks up the flag set below.
    pending.talkTarget = active ? 1 : 0;
    m_talkSettingsChanged = true;
    return cverr::ok;
}

uint32_t ServerConnectionHandler::setGroupWhisperTarget(uint8_t groupType, uint8_t targetMode, uint64_t targetId) {
    Lock handler(m_handlerLock);
    m_pendingTalkSettings.groupType = groupType;
    m_pendingTalkSettings.groupTargetMode = targetMode;
    m_pendingTalkSettings.groupTargetId = targetId;
    // Any target other than 0 and 1 is sent as a group whisper by sendVoiceData. The stored
    // channel and client lists are left alone.
    m_pendingTalkSettings.talkTarget = 2;
    m_talkSettingsChanged = true;
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onHotkeyStateChanged() {
    Lock codec(m_codecLock);
    if (!m_pPreProcessor) return cverr::sound_no_capture_device;
    return static_cast<uint32_t>(m_pPreProcessor->requestKeyPressed());
}

uint32_t ServerConnectionHandler::allowWhispersFrom(uint16_t clientId) {
    Lock handler(m_handlerLock);
    if (clientId == 0)
        m_allowAllWhispers = true;
    else
        m_allowedWhisperers.insert(clientId);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::removeFromAllowedWhispersFrom(uint16_t clientId) {
    Lock handler(m_handlerLock);
    // Id 0 stands for everyone. Clearing it leaves single permissions in place, and removing a
    // single id doesn't end the permission for all.
    if (clientId == 0) {
        m_allowAllWhispers = false;
        return cverr::ok;
    }
    return m_allowedWhisperers.erase(clientId) ? cverr::ok : cverr::invalid_client_id;
}

// --- the own talk flag ---

void ServerConnectionHandler::setCaptureTalkState(int32_t state) {
    // States 0 and 2 both clear the talk flag; they differ in the burst count below.
    const bool talking = state == 1;
    bool changed = false;
    bool whisper = false;
    {
        Lock handler(m_handlerLock);
        changed = m_clientSelfVariables->getVariableAsBool(prop::CLIENT_FLAG_TALKING) != talking;
        if (changed) {
            (void)m_clientSelfVariables->setVariableAsBool(prop::CLIENT_FLAG_TALKING, talking);
            // The own client's entry in the tree holds a second copy of the flag, changed under
            // the same lock so that the two agree.
            if (Client* self = m_pChanClients ? m_pChanClients->findClient(m_clientID) : nullptr)
                (void)self->variables().setVariableAsBool(prop::CLIENT_FLAG_TALKING, talking);
        }
        // Only a report of silence starts a new burst; a status of 2 (held back by the mute)
        // keeps the count.
        if (state == 0) m_talkBurstPacketCount = 0;
        whisper = m_currentTalkSettings.talkTarget != 0;
    }
    // Called after the lock above is released. The old value needs no storing: a changed flag was
    // the opposite before.
    if (changed && m_context.uiRare->onClientSelfVariableUpdateEvent)
        m_context.uiRare->onClientSelfVariableUpdateEvent(m_handlerID, prop::CLIENT_FLAG_TALKING, talking ? "0" : "1",
                                                          talking ? "1" : "0");
    {
        Lock outer(m_outerLock);
        Lock handler(m_handlerLock);
        // Runs on every report, changed or not.
        if (m_pDecodeManager && m_pPlayBack) (void)m_pPlayBack->setDuckingActive(this, talking);
    }
    // Passes the raw state, so a 2 reaches the user interface as 2 although the talk flag reads 0.
    if (m_context.ui->onTalkStatusChangeEvent)
        m_context.ui->onTalkStatusChangeEvent(m_handlerID, state, whisper ? 1 : 0, getClientID());
}

// --- 3D playback settings ---

uint32_t ServerConnectionHandler::set3DListenerAttributes(const Vector3D* position, const Vector3D* forward,
                                                          const Vector3D* up) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return cverr::sound_no_playback_device;
    using com::corvelant::audio::Vector3;
    Vector3 at[3];
    const Vector3D* given[3] = {position, forward, up};
    for (int i = 0; i < 3; ++i)
        if (given[i]) at[i] = {given[i]->x, given[i]->y, given[i]->z};
    // A vector that wasn't given goes on as null, not as the unfilled entry of the array.
    return m_pPlayBack->set3DListenerAttributes(this, position ? &at[0] : nullptr, forward ? &at[1] : nullptr,
                                                up ? &at[2] : nullptr);
}

uint32_t ServerConnectionHandler::set3DSettings(float distanceFactor, float rolloffScale) {
    Lock outer(m_outerLock);
    if (!m_pDecodeManager || !m_pPlayBack) return cverr::sound_no_playback_device;
    return m_pPlayBack->set3DSettings(this, distanceFactor, rolloffScale);
}
