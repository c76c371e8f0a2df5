/*
 * Makes test signals, either by running the speech tools or by computing them, and measures
 * signals that have been through a sound path. The vowel and the pink noise are first built at
 * whatever level comes out, then measured with rmsDb and multiplied to the wanted level;
 * chunkLevels and scaleActiveLevel rest on the same measure. Random signals come from a generator
 * seeded by the caller, so a repeated call gives the same samples. The functions keep no state
 * between calls, except that speak leaves its files in the given folder.
 */
#include "speech_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace speech_fixture {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The name goes into the shell command unquoted, so pass plain tool names.
bool haveTool(const char* name) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// A non-zero result covers a failing exit code, a death by signal and a shell that could not be
// started.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("speech fixture: command failed: " + command);
}

// Single quotes for the shell; the texts and folders of the tests hold no single quote.
std::string quoted(const std::string& text) {
    // Inside single quotes the shell has no escape for a quote; it would end the string early, so
    // such text is refused.
    if (text.find('\'') != std::string::npos) throw std::runtime_error("speech fixture: quote in " + text);
    return "'" + text + "'";
}

// Forward transform in place, unscaled. The size must be a power of two, as the 2048 of
// energyShareAbove is.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the input into bit-reversed order. j counts along with i but carries from the top bit
    // down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping when i < j handles a pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into ones of length len, doubling until the whole array
    // is one transform.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * kPi / double(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

std::vector<float> speak(const std::string& folder, const std::string& text, int rate_hz) {
    // Checked before any command runs, so that a missing tool is reported by name with a hint how
    // to get it.
    for (const char* tool : {"espeak-ng", "sox"}) {
        if (!haveTool(tool))
            throw std::runtime_error(std::string("speech fixture: ") + tool +
                                     " is not installed (scripts/install-deps.sh installs it)");
    }
    // The file names are fixed, so calls that share a folder must not overlap; a later call
    // overwrites the files of an earlier one.
    const std::string wav = folder + "/spoken.wav";
    const std::string raw = folder + "/spoken.f32";
    run("espeak-ng -w " + quoted(wav) + " " + quoted(text));
    // Headerless 32-bit mono floats can be read back value by value without parsing a format.
    run("sox " + quoted(wav) + " -t raw -e floating-point -b 32 -c 1 -r " + std::to_string(rate_hz) + " " +
        quoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
    if (samples.empty()) throw std::runtime_error("speech fixture: no samples for " + text);
    return samples;
}

std::vector<float> heldVowel(int rate_hz, double seconds, double f0_hz, double rms_dbfs) {
    const size_t frames = size_t(seconds * rate_hz);
    std::vector<float> out(frames);
    // Formants of an open vowel (Hz, bandwidth Hz).
    const double formants[3][2] = {{730, 90}, {1090, 110}, {2440, 170}};
    double phase = 0;
    std::vector<double> gains;
    // Harmonics stop below 5 kHz and below half the rate, where they would fold back. With f0 =
    // 120 at 48 kHz the last is h = 41 (4920 Hz).
    for (int h = 1; h * f0_hz < std::min(5000.0, rate_hz / 2.0); ++h) {
        double g = 0;
        for (const auto& f : formants) {
            // Each formant weighs 1 at its centre and one half at one bandwidth away; the division
            // by h below lets the higher harmonics fall off.
            const double d = (h * f0_hz - f[0]) / f[1];
            g += 1.0 / (1.0 + d * d);
        }
        gains.push_back(g / h);
    }
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate_hz;
        // The phase is summed step by step so that the changing pitch causes no jumps. The vibrato
        // is 1 % at 5 Hz: 120 Hz moves between 118.8 and 121.2.
        phase += 2 * kPi * f0_hz * (1.0 + 0.01 * std::sin(2 * kPi * 5.0 * t)) / rate_hz;
        double s = 0;
        for (size_t h = 0; h < gains.size(); ++h) s += gains[h] * std::sin(double(h + 1) * phase);
        out[i] = float(s);
    }
    // The gain is the difference in dB: a raw level of -6 and a target of -20 give 10^(-14/20),
    // about 0.2.
    const double scale = std::pow(10.0, (rms_dbfs - rmsDb(out.data(), out.size())) / 20.0);
    for (float& s : out) s = float(s * scale);
    return out;
}

std::vector<float> tone(int rate_hz, double seconds, double hz, double peak_dbfs) {
    // This is the peak, so the RMS level of the tone lies about 3 dB lower.
    const double amplitude = std::pow(10.0, peak_dbfs / 20.0);
    std::vector<float> out(size_t(seconds * rate_hz));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate_hz));
    return out;
}

std::vector<float> noise(size_t frames, double rms_dbfs, uint32_t seed) {
    std::mt19937 rng(seed);
    // For zero-mean noise the standard deviation is the RMS value (-20 dBFS gives 0.1). The result
    // is neither rescaled nor clipped, so at high levels single samples may pass 1.
    std::normal_distribution<double> gauss(0.0, std::pow(10.0, rms_dbfs / 20.0));
    std::vector<float> out(frames);
    for (float& s : out) s = float(gauss(rng));
    return out;
}

std::vector<float> pinkNoise(size_t frames, double rms_dbfs, uint32_t seed) {
    // White noise through a sum of first-order low-passes whose poles are spread over the band
    // (an approximation within about 0.5 dB of -3 dB per octave at 48 kHz).
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // A pole near 1 has a low corner: 0.99886 at 48 kHz lies near 9 Hz. The poles are fixed
    // numbers, so at another rate the corners move in proportion.
    constexpr double kPole[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
    constexpr double kGain[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
    double state[6] = {};
    double previous = 0;
    std::vector<float> out(frames);
    for (float& s : out) {
        const double w = gauss(rng);
        double sum = w * 0.5362 + previous * 0.115926;
        for (int i = 0; i < 6; ++i) {
            state[i] = kPole[i] * state[i] + w * kGain[i];
            sum += state[i];
        }
        previous = w;
        s = float(sum);
    }
    const double scale = std::pow(10.0, (rms_dbfs - rmsDb(out.data(), out.size())) / 20.0);
    for (float& s : out) s = float(s * scale);
    return out;
}

double rmsDb(const float* samples, size_t count) {
    if (count == 0) return -120.0;
    double energy = 0;
    for (size_t i = 0; i < count; ++i) energy += double(samples[i]) * samples[i];
    // The tiny addend keeps the logarithm finite for silence, which then ends at the -120 floor. A
    // full-scale sine has a mean square of 0.5 and gives about -3.
    return std::max(-120.0, 10.0 * std::log10(energy / double(count) + 1e-30));
}

std::vector<double> chunkLevels(const std::vector<float>& samples, size_t chunk_frames) {
    std::vector<double> levels;
    // A last partial chunk is left out: 1000 samples in chunks of 480 give two levels.
    // chunk_frames must be above zero for the loop to advance.
    for (size_t at = 0; at + chunk_frames <= samples.size(); at += chunk_frames)
        levels.push_back(rmsDb(samples.data() + at, chunk_frames));
    return levels;
}

void scaleActiveLevel(std::vector<float>& samples, size_t chunk_frames, double rms_dbfs) {
    const auto levels = chunkLevels(samples, chunk_frames);
    // Needs at least one whole chunk, since the maximum of an empty list cannot be read.
    const double loudest = *std::max_element(levels.begin(), levels.end());
    double energy = 0;
    size_t count = 0;
    for (size_t c = 0; c < levels.size(); ++c) {
        // Pauses would pull the mean down and make the speech too loud. With the loudest chunk at
        // -18, chunks below -48 are not counted, though they are scaled like the rest.
        if (levels[c] < loudest - 30.0) continue;
        for (size_t i = c * chunk_frames; i < (c + 1) * chunk_frames; ++i) energy += double(samples[i]) * samples[i];
        count += chunk_frames;
    }
    const double active = 10.0 * std::log10(energy / double(count));
    const double scale = std::pow(10.0, (rms_dbfs - active) / 20.0);
    for (float& s : samples) s = float(s * scale);
}

double thdPlusN(const float* x, size_t n, double hz, int rate_hz) {
    // Least squares fit of a*sin + b*cos + c (normal equations, 3x3).
    double m[3][4] = {};
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * kPi * hz * double(i) / rate_hz;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    // Clears column p in the other rows, which leaves a diagonal to divide by. There is no
    // pivoting, so hz must lie strictly between zero and half the rate.
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double f = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
    double residual = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * kPi * hz * double(i) / rate_hz;
        // What the fit cannot explain: harmonics, noise and other tones. A second harmonic at 0.01
        // of the tone gives a result of about 0.01.
        const double e = x[i] - (a * std::sin(w) + b * std::cos(w) + dc);
        residual += e * e;
        total += double(x[i]) * x[i];
    }
    return total > 0 ? std::sqrt(residual / total) : 0.0;
}

double energyShareAbove(const std::vector<float>& samples, int rate_hz, double hz) {
    constexpr size_t kSize = 2048;
    double above = 0, all = 0;
    std::vector<std::complex<double>> bins(kSize);
    // Windows overlap by half, so samples faded at the edge of one count fully in the next. Input
    // shorter than 2048 samples has no window and yields 0.
    for (size_t at = 0; at + kSize <= samples.size(); at += kSize / 2) {
        for (size_t i = 0; i < kSize; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(kSize - 1));
            bins[i] = samples[at + i] * window;
        }
        fft(bins);
        // Leaves out the offset bin and the mirrored upper half. At 48 kHz a bin is 23.4 Hz wide,
        // so for hz = 8000 counting starts at k = 342.
        for (size_t k = 1; k < kSize / 2; ++k) {
            const double e = std::norm(bins[k]);
            all += e;
            if (double(k) * rate_hz / double(kSize) > hz) above += e;
        }
    }
    return all > 0 ? above / all : 0.0;
}

std::vector<int16_t> clickThenSyllables(int rate_hz, double seconds) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * rate_hz), 0);
    const size_t click_at = static_cast<size_t>(0.4 * rate_hz);
    // 48 samples of alternating sign last 1 ms at 48 kHz. The buffer must reach that far past 0.4
    // s.
    for (int i = 0; i < 48; ++i) s[click_at + i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 26000);
    const double loudness[] = {9000, 4000, 12000, 6000, 2500, 10000, 7000, 3500, 11000};
    double t0 = 0.7, phase = 0;
    // The longest syllable is 0.24 s, so one that may start here still ends inside the buffer.
    for (int syllable = 0; t0 + 0.2 < seconds - 0.3; ++syllable) {
        // Length, loudness, pitch and pause cycle with periods 3, 9, 4 and 2, so the pattern
        // repeats only after 36 syllables, which lets a delay be matched without ambiguity.
        const double length = 0.16 + 0.04 * (syllable % 3), amplitude = loudness[syllable % 9];
        for (size_t i = static_cast<size_t>(t0 * rate_hz); i < static_cast<size_t>((t0 + length) * rate_hz); ++i) {
            const double t = i / double(rate_hz) - t0;
            const double f0 = 120 + 40 * t / length + 10 * (syllable % 4);
            phase += 2 * kPi * f0 / rate_hz;
            double v = 0;
            for (int k = 1; k <= 20; ++k) v += std::sin(k * phase) / k * (k < 6 ? 1.0 : 0.5);
            // Fades in and out over 20 ms. The first index is rounded down, so t can be slightly
            // negative, which the clamp to zero below catches.
            const double ramp = std::min({1.0, t / 0.02, (length - t) / 0.02});
            const double env = 0.5 - 0.5 * std::cos(kPi * std::max(0.0, ramp));
            // The harmonic sum stays below 3, so even the loudest syllable (12000) stays below
            // 18000 and fits 16 bits.
            s[i] = static_cast<int16_t>(std::lround(amplitude * 0.5 * v * env));
        }
        t0 += length + 0.06 + 0.03 * (syllable % 2);
    }
    return s;
}

size_t onset(const std::vector<double>& x, size_t from, size_t to) {
    double peak = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    // The threshold follows the range's own peak, so gain does not matter. A silent range has peak
    // 0 and returns its first index.
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (std::fabs(x[i]) >= peak / 2) return i;
    return to;
}

std::vector<double> envelopeDb(const std::vector<double>& x, size_t from, size_t blocks, size_t block_frames) {
    std::vector<double> env;
    for (size_t b = 0; b < blocks; ++b) {
        double power = 0;
        for (size_t i = 0; i < block_frames; ++i) {
            const size_t at = from + b * block_frames + i;
            const double v = at < x.size() ? x[at] : 0.0;
            power += v * v;
        }
        // The added 1 makes a silent block 0 dB instead of minus infinity; a block at a constant
        // 1000 gives 60 dB.
        env.push_back(10 * std::log10(power / double(block_frames) + 1.0));
    }
    return env;
}

// The means are taken off first, so an envelope that is merely 6 dB lower throughout still
// correlates at 1. The length of a drives both loops, and a constant series has no variance and
// gives NaN.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace speech_fixture
