// Speaker layouts: the speaker bits of a channel mask, their positions around the listener, and the
// record describing one layout. Immutable after construction; read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace speaker {
constexpr uint32_t FRONT_LEFT = 0x1;
constexpr uint32_t FRONT_RIGHT = 0x2;
constexpr uint32_t FRONT_CENTER = 0x4;
constexpr uint32_t LOW_FREQUENCY = 0x8;
constexpr uint32_t BACK_LEFT = 0x10;
constexpr uint32_t BACK_RIGHT = 0x20;
constexpr uint32_t FRONT_LEFT_OF_CENTER = 0x40;
constexpr uint32_t FRONT_RIGHT_OF_CENTER = 0x80;
constexpr uint32_t BACK_CENTER = 0x100;
constexpr uint32_t SIDE_LEFT = 0x200;
constexpr uint32_t SIDE_RIGHT = 0x400;
constexpr uint32_t NEAR_LEFT = 0x10000000;
constexpr uint32_t NEAR_RIGHT = 0x20000000;
constexpr uint32_t MONO = 0x40000000;

constexpr uint32_t MASK_MONO = MONO;
constexpr uint32_t MASK_STEREO = FRONT_LEFT | FRONT_RIGHT;
constexpr uint32_t MASK_STEREO_NEAR = NEAR_LEFT | NEAR_RIGHT;
constexpr uint32_t MASK_5_1 = 0x3F;
constexpr uint32_t MASK_7_1 = 0x63F;
}  // namespace speaker

struct SpeakerPosition {
    float x = 0.0f;  // negative left, positive right
    float y = 0.0f;  // 1 for the upper layer
    float z = 0.0f;  // positive in front, negative behind
};

// Number of channels (set bits) of a mask.
int speakerCount(uint32_t mask);
// Channel that carries the single speaker bit within the mask, or -1 when the mask lacks it.
int speakerChannelIndex(uint32_t speaker, uint32_t mask);

class SpeakerChannelInfo {
public:
    explicit SpeakerChannelInfo(uint32_t channelMask);

    // The shared record of the mono mask, built once and kept until exit.
    static const SpeakerChannelInfo& mono();

    int channelCount() const { return static_cast<int>(m_Channels.size()); }
    uint32_t channelMask() const { return m_channel_mask; }
    float directivityExponent() const { return m_directivity_exponent; }
    const std::vector<SpeakerPosition>& positions() const { return m_positions; }
    const std::vector<uint32_t>& channels() const { return m_Channels; }

private:
    std::vector<SpeakerPosition> m_positions;
    std::vector<uint32_t> m_Channels;
    uint32_t m_channel_mask;
    float m_directivity_exponent;
};
