/*
 * Turns a channel mask into parallel lists of speaker bits and positions, ordered from the lowest
 * bit to the highest. That order is also what speakerChannelIndex counts by, so its result can
 * index both lists of a record built from the same mask.
 */
#include "soundprims/speakerchannelinfo.h"

#include <bit>
#include <string>

#include "corvelog/log.h"

namespace {

// Expects exactly one bit. An unlisted bit gives the origin and false, leaving the caller to
// decide what to do with it.
bool positionOf(uint32_t bit, SpeakerPosition& out) {
    switch (bit) {
        case 0x1: out = {-0.5f, 0, 1}; return true;
        case 0x2: out = {0.5f, 0, 1}; return true;
        case 0x4: out = {0, 0, 1}; return true;
        case 0x8: out = {0, 0, 0}; return true;
        case 0x10: out = {-0.5f, 0, -1}; return true;
        case 0x20: out = {0.5f, 0, -1}; return true;
        case 0x40: out = {-0.25f, 0, 1}; return true;
        case 0x80: out = {0.25f, 0, 1}; return true;
        case 0x100: out = {0, 0, -1}; return true;
        case 0x200: out = {-1, 0, 0}; return true;
        case 0x400: out = {1, 0, 0}; return true;
        case 0x800: out = {0, 1, 1}; return true;
        case 0x1000: out = {-0.5f, 1, 1}; return true;
        case 0x2000: out = {0, 1, 1}; return true;
        case 0x4000: out = {0.5f, 1, 1}; return true;
        case 0x8000: out = {-0.5f, 1, -1}; return true;
        case 0x10000: out = {0, 1, -1}; return true;
        case 0x20000: out = {0.5f, 1, -1}; return true;
        case 0x10000000: out = {-0.1f, 0, 0}; return true;
        case 0x20000000: out = {0.1f, 0, 0}; return true;
        case 0x40000000: out = {0, 0, 1}; return true;
        default: out = {}; return false;
    }
}

}  // namespace

int speakerCount(uint32_t mask) { return std::popcount(mask); }

// The index is the number of mask bits below the speaker's own: 0x200 in mask 0x63F has six bits
// below it and gives 6. A value with several bits matches no shift and ends in the assertion.
int speakerChannelIndex(uint32_t speaker, uint32_t mask) {
    if ((speaker & mask) == 0) return -1;
    int i = 0;
    while (i < 32 && (uint32_t{1} << i) != speaker) ++i;
    CVLOG_ASSERT_CH(i < 32, {}, "", 0);
    return std::popcount(mask & ((uint32_t{1} << i) - 1));
}

SpeakerChannelInfo::SpeakerChannelInfo(uint32_t channelMask) : m_channel_mask(channelMask) {
    for (int i = 0; i < 32; ++i) {
        uint32_t bit = uint32_t{1} << i;
        if (!(channelMask & bit)) continue;
        SpeakerPosition position;
        if (!positionOf(bit, position)) {
            writeLogEntry("Unknown speaker location " + std::to_string(i) + " in mask " +
                              std::to_string(channelMask),
                          LogLevel_WARNING, "", 0);
        }
        // An unknown bit is added too, at the origin, so that the channel count and the indexes
        // still agree with the mask.
        m_Channels.push_back(bit);
        m_positions.push_back(position);
    }
    int channels = channelCount();
    // Six channels give 4.0; one to three stay at 1.0.
    m_directivity_exponent = channels < 4 ? 1.0f : static_cast<float>(channels) / 1.5f;
}

const SpeakerChannelInfo& SpeakerChannelInfo::mono() {
    // Initialisation of a local static is thread-safe, so concurrent first calls still build one
    // record.
    static const SpeakerChannelInfo info(speaker::MASK_MONO);
    return info;
}
