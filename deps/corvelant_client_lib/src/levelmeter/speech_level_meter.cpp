/*
 * measure() copies a chunk into the meter's own buffer, folds it to mono there, lets Speex compute
 * the power spectrum and averages the band that prepare() has chosen. prepare() therefore has to
 * run before the bins, the scale or the spectrum vector are read. A Speex request that fails is
 * logged and the work goes on, so a missing state gives a level of 0 and no error.
 */
#include "levelmeter/speech_level_meter.h"

#include <speex/speex_preprocess.h>

#include <sstream>

#include "corvelog/log.h"

namespace com::corvelant::audio {

Speech_Level_Meter::~Speech_Level_Meter() {
    if (m_state) speex_preprocess_state_destroy(m_state);
}

void Speech_Level_Meter::request(int id, const char* name, void* value) {
    // Stays -1 when there is no state, so that case is logged like a request Speex refuses.
    int result = -1;
    if (m_state) result = speex_preprocess_ctl(m_state, id, value);
    if (result == 0) return;
    std::ostringstream text;
    text << "error during " << name << " state:" << static_cast<const void*>(m_state) << " result:" << result;
    writeLogEntry(text.str(), LogLevel_ERROR, "PreProcessor", 0);
}

void Speech_Level_Meter::prepare(int32_t frames, int32_t sampleRate) {
    if (frames == m_frames && sampleRate == m_sample_rate && m_state) return;
    m_frames = frames;
    m_sample_rate = sampleRate;
    // A fresh state: the level depends only on the spectrum of the frames analysed.
    if (m_state) speex_preprocess_state_destroy(m_state);
    m_state = speex_preprocess_state_init(frames, sampleRate);
    int32_t size = 0;
    request(SPEEX_PREPROCESS_GET_PSD_SIZE, "SPEEX_PREPROCESS_GET_PSD_SIZE", &size);
    m_spectrum.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
    // The bins span 0 Hz to half the sample rate. With 480 bins at 48000 Hz each is 24000 / 480 =
    // 50 Hz wide, so the band is bins 6 to 40 and the scale 1/35. With no spectrum the last bin is
    // -1, which leaves the loop in measure() empty.
    const float width = size > 0 ? static_cast<float>(sampleRate / 2) / static_cast<float>(size) : 0.0f;
    m_first_bin = width > 0.0f ? static_cast<int32_t>(300.0f / width) : 0;
    m_last_bin = width > 0.0f ? static_cast<int32_t>(2000.0f / width) : -1;
    if (size > 0 && m_last_bin >= size) m_last_bin = size - 1;
    m_scale = m_last_bin >= m_first_bin ? 1.0f / static_cast<float>(m_last_bin - m_first_bin + 1) : 0.0f;

    int32_t off = 0;
    float agcLevel = 16000.0f;
    request(SPEEX_PREPROCESS_SET_DENOISE, "SPEEX_PREPROCESS_SET_DENOISE", &off);
    request(SPEEX_PREPROCESS_SET_AGC, "SPEEX_PREPROCESS_SET_AGC", &off);
    request(SPEEX_PREPROCESS_SET_AGC_LEVEL, "SPEEX_PREPROCESS_SET_AGC_LEVEL", &agcLevel);
    request(SPEEX_PREPROCESS_SET_AGC_INCREMENT, "SPEEX_PREPROCESS_SET_AGC_INCREMENT", &off);
    request(SPEEX_PREPROCESS_SET_AGC_DECREMENT, "SPEEX_PREPROCESS_SET_AGC_DECREMENT", &off);
    request(SPEEX_PREPROCESS_SET_DEREVERB, "SPEEX_PREPROCESS_SET_DEREVERB", &off);
    // The state's voice detector is off as made; setting it, even to off, prints a warning.
}

float Speech_Level_Meter::measure(const Audio_Buffer& chunk, int32_t sampleRate) {
    const int32_t frames = static_cast<int32_t>(chunk.frameCount());
    if (frames <= 0 || sampleRate <= 0) return 0.0f;
    prepare(frames, sampleRate);
    const size_t channels = chunk.inputChannelCount() == 0 ? 1 : chunk.inputChannelCount();
    m_samples.resize(static_cast<size_t>(frames) * channels);
    chunk.exportSamples16(m_samples, /*interleaved=*/false, /*restoreLayout=*/true);
    if (channels > 1) {
        // The channels lie one after another, hence c * frames + f. Slot f of channel 0 is
        // overwritten only after it has been read, and the 32-bit sum holds two samples of 30000
        // without overflow.
        for (int32_t f = 0; f < frames; ++f) {
            int32_t sum = 0;
            for (size_t c = 0; c < channels; ++c) sum += m_samples[c * frames + f];
            m_samples[f] = static_cast<int16_t>(sum / static_cast<int32_t>(channels));
        }
    }
    if (m_state) speex_preprocess_run(m_state, m_samples.data());
    request(SPEEX_PREPROCESS_GET_PSD, "SPEEX_PREPROCESS_GET_PSD", m_spectrum.data());
    float sum = 0.0f;
    for (int32_t bin = m_first_bin; bin <= m_last_bin && bin < static_cast<int32_t>(m_spectrum.size()); ++bin) {
        sum += static_cast<float>(m_spectrum[bin]);
    }
    // A mean bin power of about 1020 comes out as 0.0095.
    return sum * m_scale * kPowerScale;
}

}  // namespace com::corvelant::audio
