/*
 * Decides on a new talker and works out its volume, priority and buffering time from the arguments
 * alone; it touches no shared state, so on_voice_packet can call it without the manager lock.
 */
#include "decoding/decodemanagerclient.h"

#include <algorithm>

#include "packet/incoming_packet.h"

namespace {

constexpr double kDefaultJitterMs = 16.0;
constexpr double kMaxBufferingMs = 250.0;

}  // namespace

bool DecodeManagerClient::accept_talker(int talkerKey, const IncomingPacket& packet, const VoiceTalkerSettings& talker,
                                        float& volumeModifierDb, int& bufferingMs, bool& priority) {
    volumeModifierDb = 1.0f;
    priority = false;
    // A whisper talker's key is its client id negated; its settings are the client's.
    if (!talker.own) {
        if (!talker.known) {
            if (talkerKey > 0) return false;
        } else {
            priority = talker.priority;
            if (talker.volumeModifierDb)
                volumeModifierDb = std::clamp(*talker.volumeModifierDb, kMinVolumeDb, kMaxVolumeDb);
        }
    }

    const double ownJitter = talker.ownPingDeviationMs.value_or(kDefaultJitterMs);
    const uint8_t trailer = packet.getVoiceTrailerByte();
    // The trailer counts thirds of a millisecond, and 255 means it holds no value. A trailer of 60
    // with an own deviation of 5 ms gives max(5, 20) x 4 = 80 ms; 254 would give about 338 and is
    // capped at 250.
    const double talkerJitter = trailer != 255 ? trailer / 3.0 : talker.talkerPingDeviationMs.value_or(kDefaultJitterMs);
    bufferingMs = static_cast<int>(std::min(std::max(ownJitter, talkerJitter) * 4.0, kMaxBufferingMs));
    return true;
}
