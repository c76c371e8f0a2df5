// How the loopback peer relays a client's voice to the other clients (docs/voice-transport.md):
// normal voice to the other clients of the sender's channel, a whisper list to the listed clients
// and the clients of the listed channels, a group whisper only in the cases defined below. Each
// relayed packet leaves in the server-to-client layout. Pure functions: the peer passes its table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace voice_script {

struct RelayClient {
    uint32_t connection = 0;  // the peer's session number
    uint16_t clientId = 0;
    uint64_t channelId = 0;
};

// Group whisper cases the peer serves; any other (type, mode) reaches no one.
constexpr uint8_t kGroupWhisperChannel = 1;     // with mode 0: the clients of the target channel
constexpr uint8_t kGroupWhisperAllClients = 3;  // with mode 0: every other client on the server
constexpr uint8_t kGroupWhisperTargetMode = 0;

// One voice packet as a client sent it: type (0 voice, 1 whisper), header flags and the payload
// behind the client header.
struct ClientVoice {
    uint8_t type = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
};

// What a receiver gets: its session, the packet type and flags (0x10 frame byte, 0x40 trailer)
// and the payload behind the server header: voice packet id, talker id, codec, [frame byte],
// data, [trailer: the sender's quality byte].
struct RelayedVoice {
    uint32_t connection = 0;
    uint8_t type = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
};

// The packets to send for `voice` from `sender`; none for a packet too short for what its flags
// and counts announce, or of another type.
std::vector<RelayedVoice> relayVoice(const ClientVoice& voice, const RelayClient& sender,
                                     const std::vector<RelayClient>& clients);

}  // namespace voice_script
