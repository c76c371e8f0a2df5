// The voice library's decode manager: takes on a talker when the connection knows its client (or
// it is a whisper or loop-back stream), with the client's volume modifier and priority as the
// connection handed them in, and buffers four times the larger of the own and the talker's ping
// deviation.
#pragma once

#include "decoding/decodemanager.h"

class DecodeManagerClient final : public DecodeManager {
public:
    explicit DecodeManagerClient(PlaybackBase* playback, MonotonicMsClock clock = monotonicMilliseconds)
        : DecodeManager(playback, std::move(clock)) {}

    bool accept_talker(int talkerKey, const IncomingPacket& packet, const VoiceTalkerSettings& talker,
                       float& volumeModifierDb, int& bufferingMs, bool& priority) override;
};
