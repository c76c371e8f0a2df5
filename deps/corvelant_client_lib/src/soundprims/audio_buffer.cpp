/*
 * Converts chunks between caller formats and float planes, with one import and one export template
 * behind the 16-bit and float entry points. An import replaces the previous chunk and records the
 * input channel count and mask, which a later export needs to put the planes back at their
 * original channels. Until a first import or a change of the mono setting, an export returns
 * without touching its output.
 */
#include "soundprims/audio_buffer.h"

#include "corvelog/log.h"

#include <bitset>
#include <limits>


namespace com::corvelant::audio {

namespace {
// The two halves scale differently so that 1.0 becomes 32767 and -1.0 becomes -32768, both exact
// 16-bit limits. Values beyond full scale are kept as they are; toSample16 clips them on a 16-bit
// export.
float floatToStored(float value) { return value > 0.0f ? value * 32767.0f : value * 32768.0f; }
}  // namespace

Audio_Buffer::Audio_Buffer(bool monoMix) : m_mono_mix(monoMix) {}

std::unique_ptr<I_Audio_Buffer> createAudioBuffer(bool monoMix) { return std::make_unique<Audio_Buffer>(monoMix); }

void Audio_Buffer::setMonoMix(bool monoMix) {
    // Setting the same mode again keeps the chunk. A real change drops it, because one mixed plane
    // and separate channel planes cannot be read as each other.
    if (monoMix == m_mono_mix) return;
    m_frame_count = 0;
    m_stored_channels = 0;
    m_channel_mask = 0;
    m_samples.clear();
    m_content_valid = true;
    m_mono_mix = monoMix;
}

bool Audio_Buffer::selected(uint64_t mask, size_t channel) const {
    // These two values are compared whole before any bit is tested, so 0x40000000 means every
    // channel and not channel 30 alone. Other masks go bit by bit: 0x5 selects channels 0 and 2.
    if (mask == ALL_CHANNELS || mask == std::numeric_limits<uint64_t>::max()) return true;
    // A channel beyond the mask's 64 bits throws std::out_of_range.
    return std::bitset<64>(mask).test(channel);
}

int16_t Audio_Buffer::toSample16(float stored) {
    // The limits are tested first so that the cast below stays in range. Between them, halves
    // round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (stored >= 32766.5f) return 32767;
    if (stored <= -32767.5f) return -32768;
    return static_cast<int16_t>(stored > 0.0f ? stored + 0.5f : stored - 0.5f);
}

float Audio_Buffer::toSampleFloat(float stored) {
    return stored > 0.0f ? stored * (1.0f / 32767.0f) : stored * (1.0f / 32768.0f);
}

template <typename T, typename ToStored>
void Audio_Buffer::importSamples(std::span<const T> samples, uint16_t channels, bool interleaved, uint64_t mask,
                                 ToStored toStored) {
    const size_t C = channels;
    // Whole frames only: 7 interleaved samples of 2 channels make 3 frames and the last sample is
    // ignored. Zero channels give an empty chunk instead of a division by zero.
    const size_t F = C == 0 ? 0 : samples.size() / C;
    m_frame_count = F;
    m_input_channels = channels;
    m_channel_mask = mask;
    m_content_valid = true;
    auto at = [&](size_t frame, size_t channel) { return interleaved ? samples[frame * C + channel] : samples[channel * F + frame]; };

    if (m_mono_mix) {
        size_t count = 0;
        for (size_t c = 0; c < C; ++c) count += selected(mask, c) ? 1 : 0;
        m_samples.resize(F);
        for (size_t s = 0; s < F; ++s) {
            float sum = 0.0f;
            for (size_t c = 0; c < C; ++c) {
                if (selected(mask, c)) sum += static_cast<float>(at(s, c));
            }
            // A mask selecting nothing leaves silence rather than dividing by zero.
            m_samples[s] = count == 0 ? 0.0f : toStored(sum / static_cast<float>(count));
        }
        return;
    }
    size_t stored = 0;
    for (size_t c = 0; c < C; ++c) stored += selected(mask, c) ? 1 : 0;
    m_stored_channels = static_cast<uint16_t>(stored);
    // Selected channels are packed without gaps: with 4 inputs and mask 0x5, plane 0 holds channel
    // 0 and plane 1 holds channel 2.
    m_samples.resize(stored * F);
    size_t plane = 0;
    for (size_t c = 0; c < C; ++c) {
        if (!selected(mask, c)) continue;
        for (size_t s = 0; s < F; ++s) m_samples[plane * F + s] = toStored(static_cast<float>(at(s, c)));
        ++plane;
    }
}

void Audio_Buffer::importSamples16(std::span<const int16_t> samples, uint16_t channels, bool interleaved,
                                   uint64_t channelMask) {
    importSamples(samples, channels, interleaved, channelMask, [](float v) { return v; });
}

void Audio_Buffer::importSamplesFloat(std::span<const float> samples, uint16_t channels, bool interleaved,
                                      uint64_t channelMask) {
    importSamples(samples, channels, interleaved, channelMask, floatToStored);
}

template <typename T, typename FromStored>
void Audio_Buffer::exportSamples(std::span<T> out, bool interleaved, bool restoreLayout, FromStored fromStored) const {
    if (!m_content_valid) return;
    const size_t F = m_frame_count;
    // The caller must size the output for this count, which follows the restored layout or the
    // stored one; 480 frames restored to 4 input channels need 1920 samples.
    const size_t needed = (m_mono_mix && !restoreLayout) ? F : F * (restoreLayout ? m_input_channels : channelCount());
    CVLOG_ASSERT_CH(out.size() >= needed, {}, "", 0);
    if (m_mono_mix) {
        if (!restoreLayout) {
            for (size_t s = 0; s < F; ++s) out[s] = fromStored(m_samples[s]);
            return;
        }
        const size_t C = m_input_channels;
        // The factor depends on the input channel count, not on how many were selected. A mono
        // value of 10000 restored to stereo is written as 7000 to each selected channel, and
        // unselected ones get zeros.
        const float scale = C > 1 ? 0.7f : 1.0f;
        for (size_t c = 0; c < C; ++c) {
            bool on = selected(m_channel_mask, c);
            for (size_t s = 0; s < F; ++s) {
                T value = on ? fromStored(m_samples[s] * scale) : T{};
                out[interleaved ? s * C + c : c * F + s] = value;
            }
        }
        return;
    }
    const size_t n = restoreLayout ? m_input_channels : m_stored_channels;
    size_t plane = 0;
    for (size_t i = 0; i < n; ++i) {
        bool on = !restoreLayout || selected(m_channel_mask, i);
        // The plane index advances on selected channels only, undoing the packing of the import:
        // with mask 0x5, outputs 0 and 2 read planes 0 and 1 while 1 and 3 are silent. The current
        // frame count is the distance between planes, so code that replaces the samples must pack
        // them to the count it sets.
        const float* source = on && plane < m_stored_channels ? m_samples.data() + plane * F : nullptr;
        if (on) ++plane;
        for (size_t s = 0; s < F; ++s) {
            out[interleaved ? s * n + i : i * F + s] = source ? fromStored(source[s]) : T{};
        }
    }
}

void Audio_Buffer::exportSamples16(std::span<int16_t> out, bool interleaved, bool restoreLayout) const {
    exportSamples(out, interleaved, restoreLayout, toSample16);
}

void Audio_Buffer::exportSamplesFloat(std::span<float> out, bool interleaved, bool restoreLayout) const {
    exportSamples(out, interleaved, restoreLayout, toSampleFloat);
}

}  // namespace com::corvelant::audio
