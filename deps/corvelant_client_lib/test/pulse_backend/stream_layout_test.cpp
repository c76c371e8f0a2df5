// How a server device's format becomes the format the program is told and the stream is opened
// with: one case per line.
#include "stream_layout.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using pulse_backend::layoutForDevice;

namespace {

pa_channel_map mapOf(std::initializer_list<pa_channel_position_t> positions) {
    pa_channel_map map{};
    for (auto p : positions) map.map[map.channels++] = p;
    return map;
}

std::vector<pa_channel_position_t> positions(const pa_channel_map& map) {
    return {map.map, map.map + map.channels};
}

pa_channel_map auxiliaries(unsigned count) {
    pa_channel_map map{};
    for (unsigned c = 0; c < count; ++c) map.map[map.channels++] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + c);
    return map;
}

constexpr auto FL = PA_CHANNEL_POSITION_FRONT_LEFT, FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
               FC = PA_CHANNEL_POSITION_FRONT_CENTER, LFE = PA_CHANNEL_POSITION_LFE,
               RL = PA_CHANNEL_POSITION_REAR_LEFT, RR = PA_CHANNEL_POSITION_REAR_RIGHT,
               SL = PA_CHANNEL_POSITION_SIDE_LEFT, SR = PA_CHANNEL_POSITION_SIDE_RIGHT,
               MONO = PA_CHANNEL_POSITION_MONO, AUX0 = PA_CHANNEL_POSITION_AUX0, AUX1 = PA_CHANNEL_POSITION_AUX1,
               AUX2 = PA_CHANNEL_POSITION_AUX2, AUX3 = PA_CHANNEL_POSITION_AUX3;

}  // namespace

TEST(PulseStreamLayout, FormatsTheProgramReads) {
    struct Case {
        pa_sample_format_t device;
        pa_sample_format_t stream;
        uint32_t bits;
    };
    for (const Case& c : std::vector<Case>{
             {PA_SAMPLE_U8, PA_SAMPLE_U8, 8},
             {PA_SAMPLE_S16LE, PA_SAMPLE_S16LE, 16},
             {PA_SAMPLE_S24LE, PA_SAMPLE_S24LE, 24},
             {PA_SAMPLE_FLOAT32LE, PA_SAMPLE_FLOAT32LE, 32},
             {PA_SAMPLE_S32LE, PA_SAMPLE_FLOAT32LE, 32},     // 32-bit means float to the program
             {PA_SAMPLE_S24_32LE, PA_SAMPLE_FLOAT32LE, 32},
             {PA_SAMPLE_S16BE, PA_SAMPLE_FLOAT32LE, 32},     // big-endian: converted by the server
             {PA_SAMPLE_ALAW, PA_SAMPLE_FLOAT32LE, 32},
         }) {
        const auto layout = layoutForDevice({c.device, 44100, 2}, mapOf({FL, FR}));
        EXPECT_EQ(layout.spec.format, c.stream) << c.device;
        EXPECT_EQ(layout.bits, c.bits) << c.device;
        EXPECT_EQ(layout.spec.rate, 44100u);
    }
}

TEST(PulseStreamLayout, SpeakersInMaskOrder) {
    struct Case {
        std::string what;
        pa_channel_map device;
        uint32_t mask;
        std::vector<pa_channel_position_t> stream;
    };
    for (const Case& c : std::vector<Case>{
             {"stereo", mapOf({FL, FR}), 0x3, {FL, FR}},
             {"mono", mapOf({MONO}), 0x40000000, {MONO}},
             {"one front speaker is mono", mapOf({FL}), 0x40000000, {MONO}},
             {"5.1 as the server orders it", mapOf({FL, FR, RL, RR, FC, LFE}), 0x3F, {FL, FR, FC, LFE, RL, RR}},
             {"7.1", mapOf({FL, FR, FC, LFE, RL, RR, SL, SR}), 0x63F, {FL, FR, FC, LFE, RL, RR, SL, SR}},
             {"swapped stereo", mapOf({FR, FL}), 0x3, {FL, FR}},
             // Positions without a speaker of the program's: the device's own map, channel for channel.
             {"auxiliary pair", mapOf({AUX0, AUX1}), 0x3, {AUX0, AUX1}},
             {"four auxiliaries", mapOf({AUX0, AUX1, AUX2, AUX3}), 0x33, {AUX0, AUX1, AUX2, AUX3}},
             {"three auxiliaries", mapOf({AUX0, AUX1, AUX2}), 0x7, {AUX0, AUX1, AUX2}},
             {"a front pair and two auxiliaries", mapOf({FL, FR, AUX0, AUX1}), 0x33, {FL, FR, AUX0, AUX1}},
             {"a repeated speaker", mapOf({FL, FL}), 0x3, {FL, FL}},
             {"mono among others", mapOf({MONO, FL}), 0x3, {MONO, FL}},
             {"more auxiliaries than the program has speakers", auxiliaries(20), 0x3FFFF, positions(auxiliaries(18))},
         }) {
        const auto layout = layoutForDevice({PA_SAMPLE_S16LE, 48000, c.device.channels}, c.device);
        EXPECT_EQ(layout.mask, c.mask) << c.what;
        EXPECT_EQ(positions(layout.map), c.stream) << c.what;
        EXPECT_EQ(layout.spec.channels, c.stream.size()) << c.what;
    }
}
