// How a device of the sound server is opened: the sample format and speaker layout that the program
// is told, and the matching stream format for the server. The device's own rate and channel
// count are kept (the program converts), the sample format is one the program reads (8-bit unsigned,
// 16-bit, packed 24-bit, 32-bit float), and the stream's channel order is the ascending order of the
// speaker bits, so that the mask describes the samples as they arrive. Pure functions, any thread.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <cstdint>

namespace pulse_backend {

struct StreamLayout {
    pa_sample_spec spec{};  // what the stream is opened with
    pa_channel_map map{};
    uint32_t bits = 0;      // 8, 16, 24 or 32 (float)
    uint32_t mask = 0;      // speaker bits, one per channel, in channel order
};

// The speaker bit of one server channel position; 0 when the program has none for it.
uint32_t speakerBit(pa_channel_position_t position);

// The layout for a device that the server describes with `spec` and `map`. A device whose positions
// the program cannot name (auxiliary channels, repeats) is opened with its own map, channel for
// channel (at most as many channels as the program has speakers), and the program is told its usual
// layout for that channel count; a device without a valid map gets that layout as named speakers,
// or stereo when there is none, and the server maps the channels.
StreamLayout layoutForDevice(const pa_sample_spec& spec, const pa_channel_map& map);

}  // namespace pulse_backend
