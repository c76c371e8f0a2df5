#include "decoding/decodemanagerclient.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "packet/incoming_packet.h"
#include "soundlinks/sound_connection.h"
#include "strings/strings_numbers.h"

namespace {

constexpr double kDefaultJitterMs = 16.0;
constexpr double kMaxBufferingMs = 250.0;

}  // namespace

bool DecodeManagerClient::accept_talker(int talkerKey, uint64_t, SoundConnection* connection,
                                        const IncomingPacket& packet, float& volumeModifierDb, int& bufferingMs,
                                        bool& priority) {
    volumeModifierDb = 1.0f;
    priority = false;
    // A whisper talker's key is its client id negated; its settings are the client's.
    const auto clientId = static_cast<uint16_t>(talkerKey < 0 ? -talkerKey : talkerKey);
    if (clientId != connection->getClientID()) {
        int isPriority = 0;
        std::string modifier;
        const bool known = connection->getClientVariableAsInt(clientId, "client_is_priority_speaker", isPriority) == 0 &&
                           connection->getClientVariableAsString(clientId, "client_volume_modificator", modifier) == 0;
        if (!known) {
            if (talkerKey > 0) return false;
        } else {
            priority = isPriority != 0;
            std::error_code ec;
            const float value = strings::parse_float(modifier, ec);
            if (!ec) volumeModifierDb = std::clamp(value, kMinVolumeDb, kMaxVolumeDb);
        }
    }

    double ownJitter = 0.0;
    if (!connection->isLocalTestOnly()) {
        if (connection->getConnectionVariableAsDouble(0, "connection_ping_deviation", ownJitter) != 0) {
            ownJitter = kDefaultJitterMs;
        }
    }
    double talkerJitter;
    const uint8_t trailer = packet.getVoiceTrailerByte();
    if (trailer != 255) {
        talkerJitter = trailer / 3.0;
    } else if (connection->getConnectionVariableAsDouble(clientId, "connection_ping_deviation", talkerJitter) != 0) {
        talkerJitter = kDefaultJitterMs;
    }
    bufferingMs = static_cast<int>(std::min(std::max(ownJitter, talkerJitter) * 4.0, kMaxBufferingMs));
    return true;
}
