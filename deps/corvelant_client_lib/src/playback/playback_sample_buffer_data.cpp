/*
 * Keeps one decoded block at a time and converts it to the mixing rate as it is drawn. push
 * replaces the block and rewinds the read position; take then hands out pieces until it returns 0,
 * which tells the caller to push the next block. The resampler lives across pushes so that its
 * filter history joins consecutive blocks without a break.
 */
#include "playback/playback_sample_buffer_data.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "corvelog/log.h"

namespace com::corvelant::audio::playback {

Sample_Buffer_Data::~Sample_Buffer_Data() {
    if (m_resampler) speex_resampler_destroy(m_resampler);
}

void Sample_Buffer_Data::push(const int16_t* samples, int32_t frames, int32_t channels, int32_t inRate,
                              int32_t outRate) {
    m_samples.assign(samples, samples + static_cast<size_t>(frames) * static_cast<size_t>(channels));
    // take chooses its path by testing m_resampler, so it has to be null for the plain copy to be
    // used.
    if (inRate == outRate) {
        if (m_resampler) speex_resampler_destroy(m_resampler);
        m_resampler = nullptr;
    } else if (m_resampler && channels == m_channels) {
        spx_uint32_t in = 0, out = 0;
        speex_resampler_get_rate(m_resampler, &in, &out);
        if (in != spx_uint32_t(inRate) || out != spx_uint32_t(outRate)) {
            speex_resampler_set_rate(m_resampler, spx_uint32_t(inRate), spx_uint32_t(outRate));
        }
    } else {
        // The channel count is fixed when a speex state is created, so a change between mono and
        // stereo needs a new state.
        if (m_resampler) speex_resampler_destroy(m_resampler);
        int err = 0;
        m_resampler = speex_resampler_init(spx_uint32_t(channels), spx_uint32_t(inRate), spx_uint32_t(outRate), 3, &err);
        CVLOG_ASSERT_CH(err == 0, {}, "GenericPlayback", 0);
    }
    m_frames = frames;
    m_channels = channels;
    m_position = 0;
}

int32_t Sample_Buffer_Data::take(int16_t* out, int32_t maxFrames, RunList& runs) {
    if (m_position == m_frames) return 0;
    int32_t produced;
    if (m_resampler) {
        spx_uint32_t inLen = spx_uint32_t(m_frames - m_position);
        spx_uint32_t outLen = spx_uint32_t(maxFrames);
        const int16_t* in = m_samples.data() + size_t(m_position) * size_t(m_channels);
        // Both lengths count frames per channel. They go in as what is available and what fits,
        // and come back as what was consumed and produced.
        int err = m_channels == 1 ? speex_resampler_process_int(m_resampler, 0, in, &inLen, out, &outLen)
                                  : speex_resampler_process_interleaved_int(m_resampler, in, &inLen, out, &outLen);
        if (err != 0) {
            // Logged, and the rest of the period is played as silence instead of ending the process.
            writeLogEntry(m_channels == 1 ? "Error during speex_resampler_process"
                                          : "Error during speex_resampler_process_interleaved",
                          LogLevel_ERROR, "GenericPlayback", 0);
            spx_uint32_t in = 1, outRate = 1;
            speex_resampler_get_rate(m_resampler, &in, &outRate);
            // The silence is as long as the rest of the block would have been: 480 frames left at
            // 24000 Hz for 48000 Hz give 480 * 48000 / 24000 = 960, capped at maxFrames.
            const int64_t expected = int64_t(m_frames - m_position) * outRate / std::max<spx_uint32_t>(in, 1);
            produced = int32_t(std::min<int64_t>(expected, maxFrames));
            std::memset(out, 0, sizeof(int16_t) * size_t(produced) * size_t(m_channels));
            m_position = m_frames;
        } else {
            m_position += int32_t(inLen);
            produced = int32_t(outLen);
        }
    } else {
        produced = std::min(m_frames - m_position, maxFrames);
        std::memcpy(out, m_samples.data() + size_t(m_position) * size_t(m_channels),
                    sizeof(int16_t) * size_t(produced) * size_t(m_channels));
        m_position += produced;
    }
    const uint32_t stereo = m_channels == 2 ? 1u : 0u;
    // A stretch of the same kind extends the last entry. 480 stereo frames are stored as 961; 240
    // more add 480, giving 1441, which is 720 frames with the stereo bit intact.
    if (!runs.empty() && (runs.back() & 1u) == stereo) {
        runs.back() += uint32_t(produced) * 2u;
    } else {
        runs.push_back(uint32_t(produced) * 2u + stereo);
    }
    return produced;
}

int mono_destination_to_conversion_mode(int destination) {
    switch (destination) {
        case 0:
            return 3;
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            logAssertionFailure("false", "playback_sample_buffer_data", 128, {}, "GenericPlayback", 0);
    }
}

}  // namespace com::corvelant::audio::playback
