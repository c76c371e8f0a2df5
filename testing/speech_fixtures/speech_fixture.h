// Speech and tone fixtures for the sound tests, and the measures they are judged by. Samples are
// mono floats in -1..1. Single-threaded; functions that run the speech tools throw
// std::runtime_error with a clear text when a tool is missing or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace speech_fixture {

// `text` spoken by espeak-ng and converted by sox to `rate_hz`, made in `folder` (a test's temporary
// folder); the tools' output stays there.
std::vector<float> speak(const std::string& folder, const std::string& text, int rate_hz);

// A held vowel: harmonics of `f0_hz` shaped by the formants of "ah", with a slight vibrato, RMS
// level `rms_dbfs`.
std::vector<float> heldVowel(int rate_hz, double seconds, double f0_hz, double rms_dbfs);
// A steady sine of peak level `peak_dbfs`.
std::vector<float> tone(int rate_hz, double seconds, double hz, double peak_dbfs);
// White noise of RMS level `rms_dbfs`, seeded.
std::vector<float> noise(size_t frames, double rms_dbfs, uint32_t seed);
// Pink noise (power falling 3 dB per octave from about 10 Hz up, as a room's hum and fan noise
// does) of RMS level `rms_dbfs`, seeded.
std::vector<float> pinkNoise(size_t frames, double rms_dbfs, uint32_t seed);

// RMS level in dBFS (-120 for silence).
double rmsDb(const float* samples, size_t count);
// Scales so that the chunks within 30 dB of the loudest chunk have RMS level `rms_dbfs`.
void scaleActiveLevel(std::vector<float>& samples, size_t chunk_frames, double rms_dbfs);
// Per-chunk RMS levels in dBFS.
std::vector<double> chunkLevels(const std::vector<float>& samples, size_t chunk_frames);

// THD+N of a steady tone of known frequency: what remains after the best-fitting sine (and offset)
// is taken away, relative to the whole, as a ratio (0.01 is 1 %).
double thdPlusN(const float* samples, size_t count, double hz, int rate_hz);
// Share of the energy above `hz` (spectral estimate over 2048-point Hann windows).
double energyShareAbove(const std::vector<float>& samples, int rate_hz, double hz);

// Speech-like 16-bit samples: a click at 0.4 s, then syllables (harmonic tones with a gliding
// pitch under raised-cosine envelopes of varying loudness, separated by short pauses).
std::vector<int16_t> clickThenSyllables(int rate_hz, double seconds);

// The measures of a path's delay and fidelity over such input, on samples of any scale:
// the first sample in [from, to) whose magnitude reaches half of the largest there;
size_t onset(const std::vector<double>& x, size_t from, size_t to);
// the level in dB of each of `blocks` blocks of `block_frames` from `from` (past the end: silence);
std::vector<double> envelopeDb(const std::vector<double>& x, size_t from, size_t blocks, size_t block_frames);
// the correlation coefficient of two series of equal length.
double correlation(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace speech_fixture
