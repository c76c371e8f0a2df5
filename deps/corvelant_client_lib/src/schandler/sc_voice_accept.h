// The rules by which a received voice or whisper packet is heard or silenced, kept apart from the
// handler so they can be tested one case per line. A silenced packet still reaches the decoder,
// emptied, so that the decoder keeps seeing the talker's packet sequence.
#pragma once

#include <cstdint>

// What the packet says of itself.
struct VoicePacketFacts {
    bool whisper = false;         // packet type 1
    uint8_t codec = 0;            // low three bits of the codec byte
    bool hasFrameByte = false;    // header flag 0x10
    uint8_t frameByte = 0;        // the byte after the codec when hasFrameByte
};

// What the receiving connection knows of the talker (all false/0 when it is not in the tree).
struct VoiceTalkerFacts {
    bool known = false;           // in the channel tree
    bool mutedLocally = false;    // muted by the own user
    bool inputMuted = false;
    bool away = false;
    bool outputMuted = false;
    bool inputHardware = false;
    bool inOwnChannel = false;
    bool isTalker = false;
    int32_t talkPower = 0;
    int32_t neededTalkPower = 0;  // of the talker's channel
};

// The own client's side.
struct VoiceListenerFacts {
    bool outputMuted = false;
    bool outputOnlyMuted = false;
    bool whisperAllowed = false;  // every whisper is allowed, or this talker's
    uint64_t serverBuild = ~uint64_t{0};
};

enum class VoiceSilence : uint8_t {
    Heard = 0,
    MutedLocally,
    TalkerMuted,
    OwnOutputMuted,
    OtherChannel,
    TalkPowerTooLow,
    RefusedWhisper,
    OldCodecStream,
};

// The first rule that silences the packet, in the order the rules are checked, or Heard.
VoiceSilence voiceSilenceReason(const VoicePacketFacts& packet, const VoiceTalkerFacts& talker,
                                const VoiceListenerFacts& listener);
