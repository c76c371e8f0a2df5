/*
 * Converts 16-bit audio between two sample rates, one channel per call, with a windowed-sinc
 * filter shared by the channels. create reduces the rates to a fraction and has buildFilter
 * compute the coefficients; process then places input behind the channel's kept history and lets
 * kernel step through it. The read position is a whole input frame plus a numerator over m_den, so
 * it does not drift however the input is split into calls. Callers must read back both frame
 * counts, since a call can stop when either side runs out.
 */
#include "resampler/polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr uint32_t kMaxDirectCoefficients = 16384;  // above this, interpolate an oversampled prototype
constexpr uint32_t kChunkFrames = 2048;
constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0 (series; converges fast for the betas used).
double besselI0(double x) {
    // Each term follows from the previous one by the factor q / (k * k), so no large factorial is
    // ever formed.
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 50; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// Clamping comes before the cast because converting an out-of-range float to int16_t is undefined.
// Filter overshoot on loud input can exceed the range.
int16_t saturate(float value) {
    const float r = std::nearbyint(value);
    if (r > 32767.0f) return 32767;
    if (r < -32768.0f) return -32768;
    return static_cast<int16_t>(r);
}

}  // namespace

std::unique_ptr<PolyphaseResampler> PolyphaseResampler::create(uint32_t channels, uint32_t in_rate_hz,
                                                               uint32_t out_rate_hz, int quality, int& error) {
    if (channels == 0 || channels > 64 || in_rate_hz == 0 || out_rate_hz == 0 || quality < 0 || quality > 10) {
        error = kInvalidArgument;
        return nullptr;
    }
    std::unique_ptr<PolyphaseResampler> r(new PolyphaseResampler());
    // Removing the common divisor keeps the number of phases small: 48000 to 44100 becomes
    // 160/147, so each output advances 1 input frame and 13/147.
    const uint32_t g = std::gcd(in_rate_hz, out_rate_hz);
    r->m_num = in_rate_hz / g;
    r->m_den = out_rate_hz / g;
    r->m_int_advance = r->m_num / r->m_den;
    r->m_frac_advance = r->m_num % r->m_den;
    r->buildFilter(quality);
    r->m_chunk = kChunkFrames;
    r->m_state.resize(channels);
    // Zeroed history of m_taps - 1 frames plus one chunk: a window that starts at an index below
    // m_chunk also ends inside the buffer.
    for (auto& s : r->m_state) s.mem.assign(r->m_taps - 1 + r->m_chunk, 0.0f);
    error = kOk;
    return r;
}

void PolyphaseResampler::buildFilter(int quality) {
    // Longer filters and a cutoff nearer the band edge for higher qualities.
    uint32_t taps = quality == 0 ? 8 : 16u * static_cast<uint32_t>(quality);
    const double bandwidth = std::min(0.83 + 0.02 * quality, 0.97);
    m_kaiser_beta = quality < 3 ? 6.0 : 8.0;
    m_oversample = quality < 3 ? 16 : 32;
    if (m_num > m_den) {
        // Downsampling: the cutoff follows the output band, the filter stretches by the same factor.
        m_cutoff = bandwidth * m_den / m_num;
        // For 48000 to 44100 at quality 5, 80 * 160 / 147 gives 87, rounded up to 88 taps. The tap
        // count stays a multiple of 8 in every branch, so m_taps / 2 is whole and phase 0 has a
        // tap exactly at the centre.
        const uint64_t stretched = static_cast<uint64_t>(taps) * m_num / m_den;
        taps = static_cast<uint32_t>(std::min<uint64_t>(((stretched + 7) / 8) * 8, 2048));
    } else {
        m_cutoff = bandwidth;
    }
    m_taps = taps;

    // Direct mode stores one row of taps per phase, and m_oversample 0 tells outputSample so. For
    // 48000 to 44100, quality 5 needs 88 * 147 = 12936 entries and stays direct; quality 10 would
    // need 176 * 147 = 25872 and uses a prototype of 176 * 32 + 5 = 5637 instead.
    if (static_cast<uint64_t>(m_taps) * m_den <= kMaxDirectCoefficients) {
        m_oversample = 0;
        m_filter.resize(static_cast<size_t>(m_taps) * m_den);
        for (uint32_t p = 0; p < m_den; ++p)
            for (uint32_t j = 0; j < m_taps; ++j) {
                const double x = static_cast<double>(j) + 1.0 - m_taps / 2.0 - static_cast<double>(p) / m_den;
                m_filter[static_cast<size_t>(p) * m_taps + j] = static_cast<float>(coefficient(x));
            }
    } else {
        // Prototype at m_oversample points per input sample, two guard points at each end for the
        // cubic interpolation: entry m holds h((m - 2) / oversample - taps / 2).
        m_filter.resize(static_cast<size_t>(m_taps) * m_oversample + 5);
        for (size_t m = 0; m < m_filter.size(); ++m) {
            const double x = (static_cast<double>(m) - 2.0) / m_oversample - m_taps / 2.0;
            m_filter[m] = static_cast<float>(coefficient(x));
        }
    }
}

// Kaiser-windowed sinc at x input frames from the centre. The m_cutoff factor keeps the gain at
// low frequencies near 1, as neighbouring taps lie one input frame apart.
double PolyphaseResampler::coefficient(double x) const {
    const double half = m_taps / 2.0;
    if (std::fabs(x) >= half) return 0.0;
    const double t = x / half;
    const double window = besselI0(m_kaiser_beta * std::sqrt(std::max(0.0, 1.0 - t * t))) / besselI0(m_kaiser_beta);
    const double arg = kPi * m_cutoff * x;
    const double sinc = std::fabs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
    return m_cutoff * sinc * window;
}

float PolyphaseResampler::outputSample(const float* window, uint32_t frac) const {
    float sum = 0.0f;
    if (m_oversample == 0) {
        const float* row = &m_filter[static_cast<size_t>(frac) * m_taps];
        for (uint32_t j = 0; j < m_taps; ++j) sum += row[j] * window[j];
        return sum;
    }
    // Tap j sits at u = (j + 1) * oversample - frac * oversample / den prototype steps.
    const uint64_t scaled = static_cast<uint64_t>(frac) * m_oversample;
    const uint32_t whole = static_cast<uint32_t>(scaled / m_den);
    const uint32_t rest = static_cast<uint32_t>(scaled % m_den);
    const float mu = rest == 0 ? 0.0f : 1.0f - static_cast<float>(rest) / static_cast<float>(m_den);
    // The base is rounded down to a stored point and mu is the remainder; the 2 skips the leading
    // guard points. With oversample 32, den 147 and frac 13, scaled is 416, whole 2 and rest 122,
    // so base is 31 and mu 25/147, which is position 31.17.
    const uint32_t base = m_oversample - whole - (rest != 0 ? 1 : 0) + 2;
    // Cubic Lagrange weights for points -1, 0, 1, 2 around the base point.
    const float wm1 = -mu * (mu - 1.0f) * (mu - 2.0f) / 6.0f;
    const float w0 = (mu + 1.0f) * (mu - 1.0f) * (mu - 2.0f) / 2.0f;
    const float w1 = -(mu + 1.0f) * mu * (mu - 2.0f) / 2.0f;
    const float w2 = (mu + 1.0f) * mu * (mu - 1.0f) / 6.0f;
    for (uint32_t j = 0; j < m_taps; ++j) {
        const float* p = &m_filter[base + static_cast<size_t>(j) * m_oversample];
        sum += (wm1 * p[-1] + w0 * p[0] + w1 * p[1] + w2 * p[2]) * window[j];
    }
    return sum;
}

// Writes frames until the window start leaves the available input or the room is used up. Silent
// output still advances the position, so frame counts match those for real input.
uint32_t PolyphaseResampler::kernel(ChannelState& s, uint32_t available, int16_t* out, uint32_t out_room,
                                    bool silent) {
    uint32_t produced = 0;
    while (s.last_sample < available && produced < out_room) {
        out[static_cast<size_t>(produced) * m_out_stride] =
            silent ? 0 : saturate(outputSample(&s.mem[s.last_sample], s.frac));
        ++produced;
        s.last_sample += m_int_advance;
        s.frac += m_frac_advance;
        // s.frac and m_frac_advance are both below m_den before the addition, so a single carry is
        // enough.
        if (s.frac >= m_den) {
            s.frac -= m_den;
            ++s.last_sample;
        }
    }
    return produced;
}

// A null in means silence: zeros enter the history and the output is 0 at once, without the
// filter's tail. On return the two counts hold the frames consumed and written; input left over
// because out filled up must be passed again. Invalid arguments consume nothing and set both
// counts to 0.
int PolyphaseResampler::process(uint32_t channel, const int16_t* in, uint32_t& in_frames, int16_t* out,
                                uint32_t& out_frames) {
    if (channel >= m_state.size() || (in_frames > 0 && out_frames > 0 && !out)) {
        in_frames = out_frames = 0;
        return kInvalidArgument;
    }
    ChannelState& s = m_state[channel];
    const uint32_t history = m_taps - 1;
    uint32_t remaining = in_frames, room = out_frames, consumed_total = 0, produced_total = 0;
    while (remaining > 0 && room > 0) {
        const uint32_t chunk = std::min(remaining, m_chunk);
        float* fresh = &s.mem[history];
        if (in) {
            const int16_t* src = in + static_cast<size_t>(consumed_total) * m_in_stride;
            for (uint32_t k = 0; k < chunk; ++k) fresh[k] = src[static_cast<size_t>(k) * m_in_stride];
        } else {
            std::fill(fresh, fresh + chunk, 0.0f);
        }
        const uint32_t produced =
            kernel(s, chunk, out + static_cast<size_t>(produced_total) * m_out_stride, room, /*silent=*/in == nullptr);
        // Downsampling can step past the chunk, and the excess stays in last_sample. At 48000 to
        // 16000, 160 frames read from position 0 with enough room yield 54 outputs and end at 162,
        // so 160 are consumed and the next block starts at 2. If out fills first, only the frames
        // already stepped over are consumed.
        const uint32_t consumed = std::min(s.last_sample, chunk);
        s.last_sample -= consumed;
        // The m_taps - 1 frames before the next unread one become the history. Source and target
        // overlap when consumed is smaller than that, hence memmove.
        std::memmove(s.mem.data(), s.mem.data() + consumed, history * sizeof(float));
        consumed_total += consumed;
        remaining -= consumed;
        produced_total += produced;
        room -= produced;
        if (consumed == 0 && produced == 0) break;
    }
    in_frames = consumed_total;
    out_frames = produced_total;
    return kOk;
}

// Rejects null input with a nonzero count, which process would take for silence. Null with zero
// frames is accepted; the replacement pointer is not read because the loop does not run.
int PolyphaseResampler::processInt(uint32_t channel, const int16_t* in, uint32_t& in_frames, int16_t* out,
                                   uint32_t& out_frames) {
    if (!in && in_frames > 0) {
        in_frames = out_frames = 0;
        return kInvalidArgument;
    }
    return process(channel, in ? in : reinterpret_cast<const int16_t*>(""), in_frames, out, out_frames);
}

int PolyphaseResampler::processSilence(uint32_t channel, uint32_t& in_frames, int16_t* out, uint32_t& out_frames) {
    return process(channel, nullptr, in_frames, out, out_frames);
}

uint32_t PolyphaseResampler::neededInput(uint32_t channel, uint32_t out_frames) const {
    if (channel >= m_state.size() || out_frames == 0) return 0;
    const ChannelState& s = m_state[channel];
    // Output k reads the window starting at last_sample + k*int + floor((frac + k*frac_adv) / den);
    // the last one needs that start to lie inside the input.
    const uint64_t k = out_frames - 1;
    // For 441 outputs at 48000 to 44100 with last_sample and frac at 0, k is 440 and start is 440
    // + 5720 / 147 = 478, so 479 input frames are needed.
    const uint64_t start =
        s.last_sample + k * m_int_advance + (static_cast<uint64_t>(s.frac) + k * m_frac_advance) / m_den;
    return static_cast<uint32_t>(std::min<uint64_t>(start + 1, UINT32_MAX));
}
