#include "stream_layout.h"

#include <algorithm>
#include <array>
#include <utility>

#include "soundbackend/backend_support.h"

namespace pulse_backend {

namespace {

constexpr uint32_t kMonoBit = 0x40000000;

const std::array<std::pair<pa_channel_position_t, uint32_t>, 18> kBits{{
    {PA_CHANNEL_POSITION_FRONT_LEFT, 0x1},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, 0x2},
    {PA_CHANNEL_POSITION_FRONT_CENTER, 0x4},
    {PA_CHANNEL_POSITION_LFE, 0x8},
    {PA_CHANNEL_POSITION_REAR_LEFT, 0x10},
    {PA_CHANNEL_POSITION_REAR_RIGHT, 0x20},
    {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, 0x40},
    {PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER, 0x80},
    {PA_CHANNEL_POSITION_REAR_CENTER, 0x100},
    {PA_CHANNEL_POSITION_SIDE_LEFT, 0x200},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, 0x400},
    {PA_CHANNEL_POSITION_TOP_CENTER, 0x800},
    {PA_CHANNEL_POSITION_TOP_FRONT_LEFT, 0x1000},
    {PA_CHANNEL_POSITION_TOP_FRONT_CENTER, 0x2000},
    {PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, 0x4000},
    {PA_CHANNEL_POSITION_TOP_REAR_LEFT, 0x8000},
    {PA_CHANNEL_POSITION_TOP_REAR_CENTER, 0x10000},
    {PA_CHANNEL_POSITION_TOP_REAR_RIGHT, 0x20000},
}};

pa_channel_position_t positionOfBit(uint32_t bit) {
    if (bit == kMonoBit) return PA_CHANNEL_POSITION_MONO;
    for (const auto& [position, b] : kBits)
        if (b == bit) return position;
    return PA_CHANNEL_POSITION_INVALID;
}

// The stream map that lists the mask's speakers in ascending bit order.
pa_channel_map mapOfMask(uint32_t mask) {
    pa_channel_map map{};
    for (uint32_t bit = 1; bit != 0 && map.channels < PA_CHANNELS_MAX; bit <<= 1)
        if (mask & bit) map.map[map.channels++] = positionOfBit(bit);
    return map;
}

}  // namespace

uint32_t speakerBit(pa_channel_position_t position) {
    if (position == PA_CHANNEL_POSITION_MONO) return kMonoBit;
    for (const auto& [p, bit] : kBits)
        if (p == position) return bit;
    return 0;
}

StreamLayout layoutForDevice(const pa_sample_spec& spec, const pa_channel_map& map) {
    StreamLayout layout;
    switch (spec.format) {
        case PA_SAMPLE_U8: layout.spec.format = PA_SAMPLE_U8; layout.bits = 8; break;
        case PA_SAMPLE_S16LE: layout.spec.format = PA_SAMPLE_S16LE; layout.bits = 16; break;
        case PA_SAMPLE_S24LE: layout.spec.format = PA_SAMPLE_S24LE; layout.bits = 24; break;
        default: layout.spec.format = PA_SAMPLE_FLOAT32LE; layout.bits = 32; break;  // wider or foreign formats
    }
    layout.spec.rate = spec.rate;

    const uint32_t channels = std::min<uint32_t>(spec.channels, PA_CHANNELS_MAX);
    uint32_t mask = 0;
    bool named = channels > 0 && map.channels == channels;
    for (uint32_t c = 0; named && c < channels; ++c) {
        const uint32_t bit = speakerBit(map.map[c]);
        // Mono is a layout of one channel only; a repeated speaker cannot be told apart.
        named = bit != 0 && !(mask & bit) && (bit != kMonoBit || channels == 1);
        mask |= bit;
    }
    if (channels == 1) {
        mask = kMonoBit;  // whatever the server calls its one speaker
    } else if (!named && map.channels == channels) {
        // Positions the program has no speakers for (a "pro audio" device's aux0..N): the stream
        // takes the device's own map, channel for channel, since the server maps a named speaker
        // to no such channel (silence both ways). The program is told its usual layout for the
        // count, or the first speakers in its order, as many as it has.
        const uint32_t count = std::min<uint32_t>(channels, kBits.size());
        mask = soundbackend::defaultChannelMask(count);
        if (mask == 0)
            for (uint32_t c = 0; c < count; ++c) mask |= kBits[c].second;
        layout.mask = mask;
        layout.map.channels = static_cast<uint8_t>(count);
        for (uint32_t c = 0; c < count; ++c) layout.map.map[c] = map.map[c];
        layout.spec.channels = layout.map.channels;
        return layout;
    } else if (!named) {
        mask = soundbackend::defaultChannelMask(channels);
        if (mask == 0) mask = 0x3;
    }
    layout.mask = mask;
    layout.map = mapOfMask(mask);
    layout.spec.channels = layout.map.channels;
    return layout;
}

}  // namespace pulse_backend
