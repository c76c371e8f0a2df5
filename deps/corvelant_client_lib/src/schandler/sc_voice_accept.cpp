#include "schandler/sc_voice_accept.h"

namespace {
constexpr uint8_t kCodecCeltMono = 3;
// Servers from this build on mark a stream of the old codec that may still be played with a
// frame byte whose upper bits read 1.
constexpr uint64_t kOldCodecMarkBuild = 13965;
}  // namespace

VoiceSilence voiceSilenceReason(const VoicePacketFacts& packet, const VoiceTalkerFacts& talker,
                                const VoiceListenerFacts& listener) {
    if (talker.mutedLocally) return VoiceSilence::MutedLocally;
    if (talker.known && (talker.inputMuted || talker.away || talker.outputMuted || !talker.inputHardware))
        return VoiceSilence::TalkerMuted;
    if (listener.outputMuted || listener.outputOnlyMuted) return VoiceSilence::OwnOutputMuted;
    if (!packet.whisper && (!talker.known || !talker.inOwnChannel)) return VoiceSilence::OtherChannel;
    if (!packet.whisper && talker.known && !talker.isTalker && talker.talkPower < talker.neededTalkPower)
        return VoiceSilence::TalkPowerTooLow;
    if (packet.whisper && !listener.whisperAllowed) return VoiceSilence::RefusedWhisper;
    if (packet.codec == kCodecCeltMono && listener.serverBuild >= kOldCodecMarkBuild &&
        !(packet.hasFrameByte && (packet.frameByte >> 3) == 1))
        return VoiceSilence::OldCodecStream;
    return VoiceSilence::Heard;
}
