#include "resample/block_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr size_t kBaseTaps = 32;
constexpr size_t kMaxTaps = 512;

// Blackman window over [0, 1].
double window(double x) {
    constexpr double pi = 3.14159265358979323846;
    if (x < 0.0 || x > 1.0) return 0.0;
    return 0.42 - 0.5 * std::cos(2.0 * pi * x) + 0.08 * std::cos(4.0 * pi * x);
}

double sinc(double x) {
    constexpr double pi = 3.14159265358979323846;
    if (std::fabs(x) < 1e-12) return 1.0;
    return std::sin(pi * x) / (pi * x);
}
}  // namespace

BlockResampler::BlockResampler(size_t inFrames, size_t outFrames) : m_in(inFrames), m_out(outFrames) {
    // Down-sampling widens the filter in input samples so that it keeps its length in output samples.
    const double ratio = static_cast<double>(outFrames) / static_cast<double>(inFrames);
    const double cutoff = std::min(1.0, ratio) * 0.94;  // of the input Nyquist band, with a guard band
    size_t taps = static_cast<size_t>(std::ceil(kBaseTaps / std::min(1.0, ratio)));
    taps = std::min(kMaxTaps, taps + (taps & 1));
    m_taps = taps;
    m_coefficients.assign(m_out * m_taps, 0.0f);
    m_base.assign(m_out, 0);
    m_work.assign(m_taps + m_in, 0.0f);

    const double half = static_cast<double>(m_taps) / 2.0;
    for (size_t j = 0; j < m_out; ++j) {
        // Position of output frame j in input frames from the block start, delayed by half the filter.
        const double position = static_cast<double>(j) * static_cast<double>(m_in) / static_cast<double>(m_out);
        const size_t whole = static_cast<size_t>(std::floor(position));
        const double fraction = position - static_cast<double>(whole);
        m_base[j] = whole + 1;  // m_work index of the first tap
        double sum = 0.0;
        float* row = &m_coefficients[j * m_taps];
        for (size_t k = 0; k < m_taps; ++k) {
            // Tap k sits at input offset (k + 1 - taps) relative to `whole`, seen from the delayed point.
            const double offset = static_cast<double>(k) - half + 1.0 - fraction;
            const double value = cutoff * sinc(cutoff * offset) * window((offset + half) / static_cast<double>(m_taps));
            row[k] = static_cast<float>(value);
            sum += value;
        }
        // Unit gain at DC for every phase.
        if (sum != 0.0) {
            for (size_t k = 0; k < m_taps; ++k) row[k] = static_cast<float>(row[k] / sum);
        }
    }
}

size_t BlockResampler::process(std::span<const float> in, std::span<float> out) {
    std::memcpy(m_work.data() + m_taps, in.data(), m_in * sizeof(float));
    for (size_t j = 0; j < m_out; ++j) {
        const float* source = m_work.data() + m_base[j];
        const float* row = &m_coefficients[j * m_taps];
        float sum = 0.0f;
        for (size_t k = 0; k < m_taps; ++k) sum += source[k] * row[k];
        out[j] = sum;
    }
    // Keep the last m_taps input samples as the history of the next block.
    std::memmove(m_work.data(), m_work.data() + m_in, m_taps * sizeof(float));
    return m_out;
}
