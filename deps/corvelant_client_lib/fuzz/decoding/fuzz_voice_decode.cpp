// Received voice datagrams of any content through the decode manager and the talkers' decoders.
// Input: a sequence of records [length byte][datagram bytes]; after each record every decoder
// created so far is pulled once, alternately asking for one and two channels.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoding/decodemanagerclient.h"
#include "fake_playback_base.h"
#include "fake_sound_connection.h"
#include "packet/incoming_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sound_fakes::FakeSoundConnection connection(1, 1);
    for (uint16_t id = 0; id < 8; ++id) {
        connection.setClientInt(id, "client_is_priority_speaker", id & 1);
        connection.setClientString(id, "client_volume_modificator", id & 2 ? "12.5" : "-40");
    }
    sound_fakes::FakePlaybackBase playback;
    DecodeManagerClient manager(&playback);
    bool stereo = false;
    size_t pos = 0;
    while (pos < size) {
        const size_t length = data[pos++];
        const size_t take = length < size - pos ? length : size - pos;
        auto packet = std::make_unique<IncomingPacket>(data + pos, take);
        // Clients 0 to 7 are known, with a priority and a volume modifier each.
        VoiceTalkerSettings talker;
        const uint16_t id = take >= 16 ? packet->getVoiceClientId() : 0;
        talker.known = id < 8;
        talker.priority = (id & 1) != 0;
        talker.volumeModifierDb = (id & 2) ? 12.5f : -40.0f;
        manager.on_voice_packet(1, &connection, std::move(packet), talker);
        pos += take;
        for (const auto& talker : playback.started()) {
            bool noVoice, bufferEmpty, waiting, talkEnded;
            int periods, channels = stereo ? 2 : 1;
            const int16_t* out = talker.decoder->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
            volatile int16_t sink = out[periods * talker.decoder->m_PeriodSizeInSamples * channels - 1];
            (void)sink;
            stereo = !stereo;
        }
    }
    return 0;
}
