/*
 * Judges a packet by its header values alone, returning the first reason that applies or nothing
 * when it may pass, and supplies the log text for each reason.
 */
#include "decoding/voice_packet_gate.h"

#include "codecs/codec_numbers.h"
#include "packet/incoming_packet.h"

std::optional<VoiceDropReason> checkVoicePacket(const IncomingPacket& packet) {
    const int size = packet.getVoiceDataSize();
    // A negative size means the header did not fit, so this is tested before any header field is
    // used.
    if (size < 0) return VoiceDropReason::TooShortForHeader;
    if (packet.getVoiceCodec() > CODEC_OPUS_MUSIC) return VoiceDropReason::UnknownCodec;
    const int frames = packet.getVoiceFrameCount();
    if (frames == 0) return VoiceDropReason::NoFrames;
    // An empty packet ends the talk whatever its frame count.
    if (size > 0 && size < frames) return VoiceDropReason::DataShorterThanFrames;
    return std::nullopt;
}

const char* voiceDropReasonText(VoiceDropReason reason) {
    switch (reason) {
        case VoiceDropReason::TooShortForHeader: return "datagram too short for its voice header";
        case VoiceDropReason::UnknownCodec: return "unknown codec";
        case VoiceDropReason::NoFrames: return "frame count 0";
        case VoiceDropReason::DataShorterThanFrames: return "voice data shorter than its frame count";
        case VoiceDropReason::TooLate: return "too late for the playout point";
        case VoiceDropReason::TooManyTalkers: return "too many talkers on the connection";
    }
    // Reached only by a value outside the enum.
    return "unknown";
}
