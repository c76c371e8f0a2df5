/*
 * Picks a converter for a pair of speaker masks and does the sample work behind it. The concrete
 * classes settle the gains, indexes and routing they need in their constructors, leaving convert()
 * to check the output size, walk the frames and report m_written. Two intermediate bases share
 * frame loops: spread() puts mono or stereo on a left and right pair, and mix() sums surround into
 * mono. Layout pairs that no special class covers go through a matrix flattened into a list of
 * operations. Values computed in float pass through clampSample() before they are stored.
 */
#include "soundconvert/genericchannelconverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvelog/log.h"
#include "soundprims/speakerchannelinfo.h"

namespace {

const char* const kChannel = "GenericChannelConverter";

// Stereo to surround tests each output speaker bit against these two masks. They share no bit, so
// a speaker plays the left input, the right input or, when it is in neither mask, nothing.
constexpr uint32_t kLeftGroup = 0x10009251;
constexpr uint32_t kRightGroup = 0x200244a2;
// Surround to stereo tests each input speaker bit against these two. They overlap, so one speaker
// can feed both sides; bit 0x4, for example, is set in both.
constexpr uint32_t kDownmixLeftGroup = 0x5001bb55;
constexpr uint32_t kDownmixRightGroup = 0x60036da6;

// Two different masks count as stereo, so two stereo layouts can differ as masks and still need
// nothing but a copy.
bool isStereo(uint32_t mask) { return mask == speaker::MASK_STEREO || mask == speaker::MASK_STEREO_NEAR; }
bool isMono(uint32_t mask) { return mask == speaker::MASK_MONO; }

// A negative index is treated as an absent speaker, so the maximum yields whichever of the two is
// present. With both in the mask, the one later in channel order wins.
int leftIndex(uint32_t mask) {
    return std::max(speakerChannelIndex(speaker::NEAR_LEFT, mask), speakerChannelIndex(speaker::FRONT_LEFT, mask));
}
int rightIndex(uint32_t mask) {
    return std::max(speakerChannelIndex(speaker::NEAR_RIGHT, mask), speakerChannelIndex(speaker::FRONT_RIGHT, mask));
}
// Both speakers must come from the same pair. When this holds, leftIndex() and rightIndex() each
// find a speaker, which FrontPairConverter asserts.
bool hasFrontPair(uint32_t mask) {
    return ((mask & speaker::FRONT_LEFT) && (mask & speaker::FRONT_RIGHT)) ||
           ((mask & speaker::NEAR_LEFT) && (mask & speaker::NEAR_RIGHT));
}

// The speaker bits of a mask in channel order.
std::vector<uint32_t> speakerBits(uint32_t mask) {
    std::vector<uint32_t> bits;
    // Walking up from bit 0 makes the position in the result equal to the channel index, so
    // callers can fill per-channel tables with push_back. Mask 0x13 gives 0x1, 0x2, 0x10.
    for (int i = 0; i < 32; ++i) {
        if (mask & (uint32_t{1} << i)) bits.push_back(uint32_t{1} << i);
    }
    return bits;
}

// Shifting a 32-bit one by 32 is undefined, so 32 channels get the full mask directly. Six
// channels give (1 << 6) - 1 = 0x3F.
uint32_t allChannels(int count) { return count >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << count) - 1; }

// Truncation toward zero, then limited to the 16-bit range.
int16_t clampSample(float value) {
    // Fractions drop before the limits are tested: -1.9 gives -1, while 40000 is cut to 32767
    // below.
    float t = std::trunc(value);
    // The negated comparison also catches NaN, which fails every ordered comparison and must not
    // reach the integer cast, where the result would be undefined.
    if (!(t >= -32768.0f)) return -32768;
    if (t > 32767.0f) return 32767;
    return static_cast<int16_t>(t);
}

}  // namespace

// Serves identical masks and pairs of stereo layouts, where samples can cross over unchanged and
// every output channel is written.
class ChannelConverter_NoConverting final : public GenericChannelConverter {
public:
    ChannelConverter_NoConverting(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(allChannels(speakerCount(out)), in, out, p) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        if (out.size() < in.size()) return false;
        std::copy(in.begin(), in.end(), out.begin());
        written = m_written;
        return true;
    }
};

// Duplicates each mono sample at full level into both channels, so the written set is fixed at
// 0x3. Three input samples need six output slots.
class ChannelConverter_MonoToStereo final : public GenericChannelConverter {
public:
    ChannelConverter_MonoToStereo(uint32_t in, uint32_t out, int32_t p) : GenericChannelConverter(0x3, in, out, p) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        if (out.size() < 2 * in.size()) return false;
        for (size_t s = 0; s < in.size(); ++s) out[2 * s] = out[2 * s + 1] = in[s];
        written = m_written;
        return true;
    }
};

// Puts mono on the center speaker alone, at full level. The other channels of each frame are
// skipped, and the written set tells the caller which one holds sound. create() picks this class
// only if the output has a front center.
class ChannelConverter_MonoToCenter final : public GenericChannelConverter {
public:
    ChannelConverter_MonoToCenter(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0, in, out, p),
          m_out_channels(speakerCount(out)),
          m_center_channel_index(speakerChannelIndex(speaker::FRONT_CENTER, out)) {
        CVLOG_ASSERT_CH(m_center_channel_index >= 0, {}, kChannel, 0);
        // The base starts with an empty set because the index is known only once the members are
        // initialized. Center at index 2 gives 0x4.
        m_written = uint32_t{1} << m_center_channel_index;
    }
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t n = static_cast<size_t>(m_out_channels);
        if (out.size() < in.size() * n) return false;
        // The stride is the output frame width: with six channels and center at 2, sample 1 lands
        // at 1 * 6 + 2 = 8.
        for (size_t s = 0; s < in.size(); ++s) out[s * n + static_cast<size_t>(m_center_channel_index)] = in[s];
        written = m_written;
        return true;
    }

private:
    int m_out_channels;
    int m_center_channel_index;
};

// Converters that write the front (or near) left and right speakers of the output.
class FrontPairConverter : public GenericChannelConverter {
protected:
    FrontPairConverter(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0, in, out, p),
          m_out_channels(speakerCount(out)),
          m_left_channel_index(leftIndex(out)),
          m_right_channel_index(rightIndex(out)) {
        CVLOG_ASSERT_CH(m_left_channel_index >= 0 && m_right_channel_index >= 0, {}, kChannel, 0);
        m_written = (uint32_t{1} << m_left_channel_index) | (uint32_t{1} << m_right_channel_index);
    }

    // Writes left and right of each output frame from `frames` input frames of `inChannels`.
    bool spread(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written, size_t inChannels) const {
        const size_t n = static_cast<size_t>(m_out_channels);
        const size_t frames = in.size() / inChannels;
        // The check counts output samples: 4 stereo samples are 2 frames, so six output channels
        // need 4 * 6 / 2 = 12 slots.
        if (out.size() < in.size() * n / inChannels) return false;
        const auto left = static_cast<size_t>(m_left_channel_index);
        const auto right = static_cast<size_t>(m_right_channel_index);
        for (size_t f = 0; f < frames; ++f) {
            out[f * n + left] = in[f * inChannels];
            // The last channel of the input frame goes right. With one input channel that is the
            // same sample as left; with two it is the second one.
            out[f * n + right] = in[f * inChannels + inChannels - 1];
        }
        written = m_written;
        return true;
    }

    int m_out_channels;
    int m_left_channel_index;
    int m_right_channel_index;
};

class ChannelConverter_MonoToFrontLeftRight final : public FrontPairConverter {
public:
    ChannelConverter_MonoToFrontLeftRight(uint32_t in, uint32_t out, int32_t p) : FrontPairConverter(in, out, p) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        return spread(in, out, written, 1);
    }
};

// Sends one scaled value across the output frame. create() comes here for placement 3, and for
// other placements when the output lacks the speakers they want.
class ChannelConverter_MonoToSurround final : public GenericChannelConverter {
public:
    ChannelConverter_MonoToSurround(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0, in, out, p), m_out_channels(speakerCount(out)) {
        bool lfe = (out & speaker::LOW_FREQUENCY) != 0;
        // Shares two channels' worth of level among the speakers, leaving the low-frequency one
        // out of the count when there are more than two channels. Six channels with low frequency
        // give 2 / 5 = 0.4, so 1000 becomes 400; four without it give 0.5.
        m_gain = lfe && m_out_channels > 2 ? 2.0f / static_cast<float>(m_out_channels - 1)
                                          : 2.0f / static_cast<float>(m_out_channels);
        m_written = allChannels(m_out_channels);
        int lfeIndex = speakerChannelIndex(speaker::LOW_FREQUENCY, out);
        if (lfeIndex >= 0) m_written &= ~(uint32_t{1} << lfeIndex);
    }
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t n = static_cast<size_t>(m_out_channels);
        if (out.size() < in.size() * n) return false;
        for (size_t s = 0; s < in.size(); ++s) {
            // A one-channel output has gain 2: limited rather than wrapped.
            int16_t v = clampSample(static_cast<float>(in[s]) * m_gain);
            for (size_t c = 0; c < n; ++c) out[s * n + c] = v;
        }
        written = m_written;
        return true;
    }

private:
    int m_out_channels;
    float m_gain;
};

class ChannelConverter_StereoToMono final : public GenericChannelConverter {
public:
    ChannelConverter_StereoToMono(uint32_t in, uint32_t out, int32_t p) : GenericChannelConverter(0x1, in, out, p) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t frames = in.size() / 2;
        if (out.size() < frames) return false;
        // Both samples are promoted to int before the addition, so the sum cannot overflow and the
        // average fits 16 bits. The division truncates toward zero: -3 / 2 gives -1.
        for (size_t f = 0; f < frames; ++f) out[f] = static_cast<int16_t>((in[2 * f] + in[2 * f + 1]) / 2);
        written = m_written;
        return true;
    }
};

// Copies the two input channels onto the pair unscaled, since neither is split over several
// speakers.
class ChannelConverter_StereoToFrontLeftRight final : public FrontPairConverter {
public:
    ChannelConverter_StereoToFrontLeftRight(uint32_t in, uint32_t out, int32_t p) : FrontPairConverter(in, out, p) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        return spread(in, out, written, 2);
    }
};

// Spreads each stereo side over the output speakers of its group and divides the level among them.
// create() uses it for placement 3 or an output without a front pair.
class ChannelConverter_StereoToSurround final : public GenericChannelConverter {
public:
    ChannelConverter_StereoToSurround(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0, in, out, p), m_out_channels(speakerCount(out)) {
        int lefts = 0, rights = 0;
        // The bits arrive in channel order, so entry c of m_sources describes output channel c.
        for (uint32_t bit : speakerBits(out)) {
            int8_t source = -1;
            if (bit & kLeftGroup) {
                source = 0;
                ++lefts;
            } else if (bit & kRightGroup) {
                source = 1;
                ++rights;
            }
            m_sources.push_back(source);
        }
        // Each side is scaled by its own speaker count: with two left speakers an input of 3000
        // gives 1500 on each. A side with no speaker gets gain 0, which convert() takes as its
        // sign to refuse.
        m_left_gain = lefts ? 1.0f / static_cast<float>(lefts) : 0.0f;
        m_right_gain = rights ? 1.0f / static_cast<float>(rights) : 0.0f;
        for (size_t c = 0; c < m_sources.size(); ++c) {
            if (m_sources[c] >= 0) m_written |= uint32_t{1} << c;
        }
    }
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t n = static_cast<size_t>(m_out_channels);
        // If one side has no speaker, that half of the stereo signal would vanish, so nothing is
        // converted. create() does not test for this; the caller learns of it from the result
        // here.
        if (m_left_gain == 0.0f || m_right_gain == 0.0f) {
            written = 0;
            return false;
        }
        if (out.size() < n * in.size() / 2) return false;
        const size_t frames = in.size() / 2;
        for (size_t f = 0; f < frames; ++f) {
            int16_t l = clampSample(static_cast<float>(in[2 * f]) * m_left_gain);
            int16_t r = clampSample(static_cast<float>(in[2 * f + 1]) * m_right_gain);
            // Channels with source -1 are passed over and keep what the caller had in the buffer,
            // matching their missing bit in m_written.
            for (size_t c = 0; c < n; ++c) {
                if (m_sources[c] == 0) out[f * n + c] = l;
                else if (m_sources[c] == 1) out[f * n + c] = r;
            }
        }
        written = m_written;
        return true;
    }

private:
    int m_out_channels;
    float m_left_gain;
    float m_right_gain;
    std::vector<int8_t> m_sources;  // per output channel: 0 left, 1 right, -1 none
};

// Folds surround to stereo by averaging, for each side, the speakers that feed it. Dividing by the
// number of contributors keeps equal full-scale inputs at full scale instead of clipping them.
class ChannelConverter_SurroundToStereo final : public GenericChannelConverter {
public:
    ChannelConverter_SurroundToStereo(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0x3, in, out, p), m_in_channels(speakerCount(in)) {
        int lefts = 0, rights = 0;
        for (uint32_t bit : speakerBits(in)) {
            // A speaker in both masks ends up with feeds 3 and is counted on both sides, so its
            // whole sample enters each sum.
            uint8_t feeds = 0;
            if (bit & kDownmixLeftGroup) {
                feeds |= 1;
                ++lefts;
            }
            if (bit & kDownmixRightGroup) {
                feeds |= 2;
                ++rights;
            }
            m_feeds.push_back(feeds);
        }
        // A side that nothing feeds has gain 0 and comes out silent. It is still stored, which
        // keeps the fixed set 0x3 true.
        m_left_gain = lefts ? 1.0f / static_cast<float>(lefts) : 0.0f;
        m_right_gain = rights ? 1.0f / static_cast<float>(rights) : 0.0f;
    }
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t n = static_cast<size_t>(m_in_channels);
        if (out.size() < in.size() * 2 / n) return false;
        const size_t frames = in.size() / n;
        for (size_t f = 0; f < frames; ++f) {
            // With at most 32 channels a sum stays within 32 * 32768 = 1048576, far inside int32_t
            // and exact when turned into float.
            int32_t left = 0, right = 0;
            for (size_t c = 0; c < n; ++c) {
                if (m_feeds[c] & 1) left += in[f * n + c];
                if (m_feeds[c] & 2) right += in[f * n + c];
            }
            out[2 * f] = clampSample(static_cast<float>(left) * m_left_gain);
            out[2 * f + 1] = clampSample(static_cast<float>(right) * m_right_gain);
        }
        written = m_written;
        return true;
    }

private:
    int m_in_channels;
    float m_left_gain;
    float m_right_gain;
    std::vector<uint8_t> m_feeds;  // per input channel: bit 0 feeds left, bit 1 feeds right
};

// Surround to mono: the scaled sum of every input channel but one (or all, with skip < 0).
class SurroundToMonoConverter : public GenericChannelConverter {
protected:
    SurroundToMonoConverter(uint32_t in, uint32_t out, int32_t p)
        : GenericChannelConverter(0x1, in, out, p), m_in_channels(speakerCount(in)) {}

    // The gain must fit the number of channels summed, which the derived classes work out. The
    // channel counter is compared as int because skip may be -1, which then matches no channel.
    bool mix(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written, int skip, float gain) const {
        const size_t n = static_cast<size_t>(m_in_channels);
        const size_t frames = in.size() / n;
        if (out.size() < frames) return false;
        for (size_t f = 0; f < frames; ++f) {
            int32_t sum = 0;
            for (size_t c = 0; c < n; ++c) {
                if (static_cast<int>(c) != skip) sum += in[f * n + c];
            }
            out[f] = clampSample(static_cast<float>(sum) * gain);
        }
        written = m_written;
        return true;
    }

    int m_in_channels;
};

// Averages the input without its low-frequency channel: six channels give a gain of 1 / 5, since
// five are summed.
class ChannelConverter_SurroundWithLFEToMono final : public SurroundToMonoConverter {
public:
    ChannelConverter_SurroundWithLFEToMono(uint32_t in, uint32_t out, int32_t p)
        : SurroundToMonoConverter(in, out, p), m_lfe_idx(speakerChannelIndex(speaker::LOW_FREQUENCY, in)) {
        CVLOG_ASSERT_CH(m_lfe_idx >= 0, {}, kChannel, 0);
        // The low-frequency channel alone mixes to silence.
        m_gain = m_in_channels > 1 ? 1.0f / static_cast<float>(m_in_channels - 1) : 0.0f;
    }
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        return mix(in, out, written, m_lfe_idx, m_gain);
    }

private:
    int m_lfe_idx;
    float m_gain;
};

// Averages all input channels, so four of them use a gain of 0.25. The channel count belongs to
// the base, which is constructed first, so it is ready when m_gain is computed from it.
class ChannelConverter_SurroundWithoutLFEToMono final : public SurroundToMonoConverter {
public:
    ChannelConverter_SurroundWithoutLFEToMono(uint32_t in, uint32_t out, int32_t p)
        : SurroundToMonoConverter(in, out, p), m_gain(1.0f / static_cast<float>(m_in_channels)) {}
    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        return mix(in, out, written, -1, m_gain);
    }

private:
    float m_gain;
};

// Surround to surround through a weighted matrix, compiled once into a flat list of operations:
// an entry with bit 7 set stores the running sum into the current output channel and steps forward
// by its low seven bits; any other entry adds input[code] x weight.
class ChannelConverter_SurroundConvert final : public GenericChannelConverter {
public:
    struct Operation {
        uint8_t code;
        float weight;
    };

    // Collects the weighted sources of each output channel in two passes over the speaker bits,
    // then flattens them. Each routed input hands out weights that add up to 1, whether it goes to
    // one output or is split over two; the final scaling depends on that.
    ChannelConverter_SurroundConvert(uint32_t a, uint32_t b, int32_t p)
        : GenericChannelConverter(0, a, b, p), m_in_channels(speakerCount(a)), m_out_channels(speakerCount(b)) {
        struct Source {
            int input;
            float weight;
        };
        std::vector<std::vector<Source>> lists(static_cast<size_t>(m_out_channels));
        const int L = leftIndex(b), R = rightIndex(b);
        const bool frontPair = L >= 0 && R >= 0;
        int k = 0;
        // The output speaker must be present in b, because its index is used unchecked. The
        // callers below test the mask first.
        auto to = [&](uint32_t outBit, int input, float weight) {
            lists[static_cast<size_t>(speakerChannelIndex(outBit, b))].push_back({input, weight});
        };
        auto toIndex = [&](int outIndex, int input, float weight) {
            lists[static_cast<size_t>(outIndex)].push_back({input, weight});
        };
        // Speakers found in both layouts pass straight through at weight 1. k counts the inputs
        // that found a place.
        for (int i = 0; i < 32; ++i) {
            uint32_t bit = uint32_t{1} << i;
            if ((a & bit) && (b & bit)) {
                to(bit, speakerChannelIndex(bit, a), 1.0f);
                ++k;
            }
        }
        for (int i = 0; i < 32; ++i) {
            uint32_t bit = uint32_t{1} << i;
            if (!(a & bit) || (b & bit)) continue;
            const int input = speakerChannelIndex(bit, a);
            // Cleared when the output has no fallback speaker for this input. The input is then
            // dropped and left out of k, so it does not lower the level of the others.
            bool appended = true;
            switch (bit) {
                case speaker::FRONT_CENTER:
                    if (frontPair) {
                        toIndex(L, input, 0.5f);
                        toIndex(R, input, 0.5f);
                    } else {
                        appended = false;
                    }
                    break;
                case speaker::BACK_LEFT:
                case speaker::BACK_RIGHT:
                    // A back center takes either back channel at full weight; only without it do
                    // they move to the front speaker on their own side.
                    if (b & speaker::BACK_CENTER) to(speaker::BACK_CENTER, input, 1.0f);
                    else if (frontPair) toIndex(bit == speaker::BACK_LEFT ? L : R, input, 1.0f);
                    else appended = false;
                    break;
                case speaker::FRONT_LEFT_OF_CENTER:
                case speaker::FRONT_RIGHT_OF_CENTER: {
                    if (!frontPair) {
                        appended = false;
                        break;
                    }
                    const bool left = bit == speaker::FRONT_LEFT_OF_CENTER;
                    const uint32_t side = left ? speaker::SIDE_LEFT : speaker::SIDE_RIGHT;
                    if (b & side) {
                        to(side, input, 0.5f);
                        toIndex(left ? L : R, input, 0.5f);
                    } else {
                        toIndex(left ? L : R, input, 1.0f);
                    }
                    break;
                }
                case speaker::BACK_CENTER:
                    // Both back speakers are required, since the signal is halved evenly between
                    // left and right.
                    if ((b & speaker::BACK_LEFT) && (b & speaker::BACK_RIGHT)) {
                        to(speaker::BACK_LEFT, input, 0.5f);
                        to(speaker::BACK_RIGHT, input, 0.5f);
                    } else if (frontPair) {
                        toIndex(L, input, 0.5f);
                        toIndex(R, input, 0.5f);
                    } else {
                        appended = false;
                    }
                    break;
                case speaker::SIDE_LEFT:
                case speaker::SIDE_RIGHT: {
                    if (!frontPair) {
                        appended = false;
                        break;
                    }
                    const bool left = bit == speaker::SIDE_LEFT;
                    const uint32_t back = left ? speaker::BACK_LEFT : speaker::BACK_RIGHT;
                    const int front = left ? L : R;
                    // Preference runs from the back speaker on the same side to back center, and
                    // then to the front alone. The first two keep half of the signal in front.
                    if (b & back) {
                        to(back, input, 0.5f);
                        toIndex(front, input, 0.5f);
                    } else if (b & speaker::BACK_CENTER) {
                        to(speaker::BACK_CENTER, input, 0.5f);
                        toIndex(front, input, 0.5f);
                    } else {
                        toIndex(front, input, 1.0f);
                    }
                    break;
                }
                default:
                    appended = false;
            }
            if (appended) ++k;
        }
        int u = 0;
        // Channel 0 is in the set even when nothing feeds it: convert() starts at position 0 and
        // stores there at its first step entry or at the end, writing 0 if no source was added.
        m_written = 0x1;
        for (size_t c = 0; c < lists.size(); ++c) {
            if (lists[c].empty()) continue;
            ++u;
            m_written |= uint32_t{1} << c;
        }
        // Makes the weights average 1 per fed output. Take front left, right and center going to
        // front left and right plus two back speakers: k = 3 inputs reach u = 2 outputs, so scale
        // is 2 / 3, and left gets 0.667 of its own channel plus 0.333 of center.
        const float scale = k > 0 ? static_cast<float>(u) / static_cast<float>(k) : 1.0f;
        size_t previous = 0;
        for (size_t c = 0; c < lists.size(); ++c) {
            if (lists[c].empty()) continue;
            // Channel 0 needs no step entry, as convert() starts there. Fed channels 0, 1 and 4
            // yield the sources of 0, then 0x81, the sources of 1, then 0x83 and the sources of 4.
            if (c != 0) {
                m_operations.push_back({static_cast<uint8_t>(0x80 | (c - previous)), 0.0f});
                previous = c;
            }
            // Input indexes stay below 32, so bit 7 is clear and a source cannot be mistaken for a
            // step.
            for (const Source& s : lists[c]) m_operations.push_back({static_cast<uint8_t>(s.input), s.weight * scale});
        }
    }

    bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const override {
        const size_t nIn = static_cast<size_t>(m_in_channels);
        const size_t nOut = static_cast<size_t>(m_out_channels);
        if (out.size() < in.size() * nOut / nIn) return false;
        const size_t frames = in.size() / nIn;
        for (size_t f = 0; f < frames; ++f) {
            const int16_t* frameIn = in.data() + f * nIn;
            int16_t* frameOut = out.data() + f * nOut;
            float sum = 0.0f;
            size_t position = 0;
            for (const Operation& op : m_operations) {
                if (op.code & 0x80) {
                    // The limit matters because the scale evens out only the average: an output
                    // that gathers several inputs can have weights adding up to more than 1.
                    frameOut[position] = clampSample(sum);
                    position += op.code & 0x7F;
                    sum = 0.0f;
                } else {
                    sum += static_cast<float>(frameIn[op.code]) * op.weight;
                }
            }
            // The list ends with sources rather than a step, so the last fed channel is stored
            // after the loop.
            frameOut[position] = clampSample(sum);
        }
        written = m_written;
        return true;
    }

    const std::vector<Operation>& operations() const { return m_operations; }

private:
    int m_in_channels;
    int m_out_channels;
    std::vector<Operation> m_operations;
};

std::unique_ptr<GenericChannelConverter> GenericChannelConverter::create(uint32_t in, uint32_t out,
                                                                         int32_t placement) {
    // The converters divide by channel counts, so a mask without speakers is turned away first.
    if (in == 0 || out == 0) return nullptr;
    if (in == out) return std::make_unique<ChannelConverter_NoConverting>(in, out, placement);
    if (isMono(in)) {
        if (isStereo(out)) return std::make_unique<ChannelConverter_MonoToStereo>(in, out, placement);
        // Placement 1 with no front center in the output falls through and tries the front pair
        // next.
        if ((out & speaker::FRONT_CENTER) && placement == 1)
            return std::make_unique<ChannelConverter_MonoToCenter>(in, out, placement);
        if (placement != 3 && hasFrontPair(out))
            return std::make_unique<ChannelConverter_MonoToFrontLeftRight>(in, out, placement);
        return std::make_unique<ChannelConverter_MonoToSurround>(in, out, placement);
    }
    if (isStereo(in)) {
        if (isStereo(out)) return std::make_unique<ChannelConverter_NoConverting>(in, out, placement);
        if (isMono(out)) return std::make_unique<ChannelConverter_StereoToMono>(in, out, placement);
        // Placement steers stereo input as well: 3 asks for all speakers, while 1 has no special
        // meaning here.
        if (placement != 3 && hasFrontPair(out))
            return std::make_unique<ChannelConverter_StereoToFrontLeftRight>(in, out, placement);
        return std::make_unique<ChannelConverter_StereoToSurround>(in, out, placement);
    }
    // From here on the input is neither the mono nor a stereo mask, though it may still have a
    // single channel, such as low frequency alone.
    if (isStereo(out)) return std::make_unique<ChannelConverter_SurroundToStereo>(in, out, placement);
    if (isMono(out)) {
        if (in & speaker::LOW_FREQUENCY) return std::make_unique<ChannelConverter_SurroundWithLFEToMono>(in, out, placement);
        return std::make_unique<ChannelConverter_SurroundWithoutLFEToMono>(in, out, placement);
    }
    return std::make_unique<ChannelConverter_SurroundConvert>(in, out, placement);
}
