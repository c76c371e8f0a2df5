// Voice activation over room noise: two spoken sentences with five seconds of room noise between
// them and three after, through the whole capture preprocessor; the noise is under the speech too,
// or it starts only as the first sentence ends (a fan switched on; the first sentence is spoken
// in a quiet room). Each sentence must be sent from its first syllable, and the noise after it
// for at most half a second, for white and pink noise at -60 and -45 dBFS, in the activation
// modes that take the speech probability (0) and the probability with a level (2, at the
// page's default level of -40).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fake_sound_connection.h"
#include "preprocess/preprocess_speex.h"
#include "recording_encoder.h"
#include "speech_fixture.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::audio {
namespace {

using capture_fakes::RecordingEncoder;
using sound_fakes::FakeSoundConnection;

constexpr int kRate = 48000;
constexpr size_t kChunk = 480;
constexpr double kSpeechDbfs = -25.0;        // active speech level, 20 dB above the louder room
constexpr double kSyllableBelowDb = 20.0;    // a chunk within this of the speech level is speech
constexpr size_t kMaxTailChunks = 50;        // 0.5 s
constexpr long kMaxLateChunks = 1;           // the first 10 ms of a fricative 10 dB above the room
constexpr size_t kGapChunks = 500, kTrailChunks = 300;

struct Sentence {
    size_t first = 0;  // first chunk within kSyllableBelowDb of the speech level
    size_t last = 0;   // last such chunk
};

struct Recording {
    std::vector<float> clean;
    std::vector<Sentence> sentences;
};

const Recording& recording() {
    static const Recording made = [] {
        cvtest::TempDir dir;
        Recording r;
        const char* texts[] = {"Please call Stella and ask her to bring these things with her from the store.",
                               "Six spoons of fresh snow peas, five thick slabs of blue cheese."};
        for (const char* text : texts) {
            std::vector<float> spoken = speech_fixture::speak(dir.path(), text, kRate);
            speech_fixture::scaleActiveLevel(spoken, kChunk, kSpeechDbfs);
            const size_t base = r.clean.size() / kChunk;
            const auto levels = speech_fixture::chunkLevels(spoken, kChunk);
            Sentence s;
            bool found = false;
            for (size_t c = 0; c < levels.size(); ++c) {
                if (levels[c] < kSpeechDbfs - kSyllableBelowDb) continue;
                if (!found) s.first = base + c;
                s.last = base + c;
                found = true;
            }
            r.sentences.push_back(s);

            r.clean.insert(r.clean.end(), spoken.begin(), spoken.begin() + long(levels.size() * kChunk));
            r.clean.resize(r.clean.size() + (r.sentences.size() == 1 ? kGapChunks : kTrailChunks) * kChunk, 0.0f);
        }
        return r;
    }();
    return made;
}

struct Case {
    const char* name;
    bool pink;
    double noise_dbfs;
    const char* mode;
    bool quietFirst = false;  // the room is at -90 dBFS until the first sentence ends
};

// Per sentence: how many chunks before its first syllable it is sent from (negative: it starts
// late), and how long the noise after its last syllable is sent, in chunks.
struct Figures {
    std::vector<long> lead;
    std::vector<size_t> tail;
};

// Which chunks of `signal` a fresh capture path sends, in an activation mode, at the page's
// default activation level. One encoder frame is one chunk: a start sends the held chunks before
// the current one.
std::vector<bool> sentChunks(const std::vector<float>& signal, const char* mode) {
    FakeSoundConnection connection;
    RecordingEncoder encoder(kRate, int(kChunk), 1);
    PreProcessSpeex pre(&encoder, &connection, nullptr, kRate, 1);
    EXPECT_EQ(pre.setConfigValue("vad", "true"), 0);
    EXPECT_EQ(pre.setConfigValue("vad_mode", mode), 0);
    EXPECT_EQ(pre.setConfigValue("voiceactivation_level", "-40"), 0);

    const size_t chunks = signal.size() / kChunk;
    std::vector<bool> sent(chunks, false);
    Audio_Buffer chunk{false};
    std::vector<int16_t> samples(kChunk);
    size_t frames = 0;
    for (size_t at = 0; at < chunks; ++at) {
        for (size_t i = 0; i < kChunk; ++i) {
            samples[i] = int16_t(std::clamp(signal[at * kChunk + i] * 32767.0f, -32768.0f, 32767.0f));
        }
        chunk.importSamples16(samples, 1, /*interleaved=*/true, 1);
        pre.process(&chunk, kRate, /*allowed=*/true, /*restart=*/false, /*blockedByMute=*/false, /*testMode=*/0);
        const size_t now = encoder.frameCount();
        for (size_t back = 0; back < now - frames && back <= at; ++back) sent[at - back] = true;
        frames = now;
    }
    return sent;
}

// The first sent chunk at or after `from`, or `to` when none is sent before it.
size_t firstSent(const std::vector<bool>& sent, size_t from, size_t to) {
    while (from < to && !sent[from]) ++from;
    return from;
}

Figures run(const Case& c) {
    const Recording& r = recording();
    std::vector<float> signal = c.pink ? speech_fixture::pinkNoise(r.clean.size(), c.noise_dbfs, 11)
                                       : speech_fixture::noise(r.clean.size(), c.noise_dbfs, 11);
    const size_t quietUntil = c.quietFirst ? (r.sentences[0].last + 1) * kChunk : 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        if (i < quietUntil) signal[i] *= float(std::pow(10.0, (-90.0 - c.noise_dbfs) / 20.0));
        signal[i] += r.clean[i];
    }
    const std::vector<bool> sent = sentChunks(signal, c.mode);
    const size_t chunks = sent.size();

    Figures f;
    for (size_t s = 0; s < r.sentences.size(); ++s) {
        const size_t first = r.sentences[s].first;
        const size_t until = s + 1 < r.sentences.size() ? r.sentences[s + 1].first : chunks;
        long lead = 0;
        if (sent[first]) {
            size_t start = first;
            while (start > 0 && sent[start - 1]) --start;
            lead = long(first - start);
        } else {
            lead = -long(firstSent(sent, first, r.sentences[s].last + 1) - first);
        }
        f.lead.push_back(lead);
        size_t tail = 0;
        for (size_t at = r.sentences[s].last + 1; at < until; ++at) {
            if (sent[at]) tail = at - r.sentences[s].last;
        }
        f.tail.push_back(tail);
    }
    return f;
}

class VoiceActivationRoomNoise : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceActivationRoomNoise, SendsEachSentenceFromItsFirstSyllableAndTheRoomAfterItAtMostHalfASecond) {
    const Figures f = run(GetParam());
    for (size_t s = 0; s < f.tail.size(); ++s) {
        std::printf("%s sentence %zu: sent from %ld ms before its first syllable, %zu ms of noise after it\n",
                    GetParam().name, s + 1, f.lead[s] * 10, f.tail[s] * 10);
        EXPECT_GE(f.lead[s], -kMaxLateChunks) << "sentence " << s + 1 << " starts " << -f.lead[s] * 10 << " ms late";
        EXPECT_LE(f.tail[s], kMaxTailChunks) << "sentence " << s + 1 << ": " << f.tail[s] * 10 << " ms of noise sent";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, VoiceActivationRoomNoise,
    ::testing::Values(Case{"white60_mode0", false, -60.0, "0"}, Case{"white45_mode0", false, -45.0, "0"},
                      Case{"pink60_mode0", true, -60.0, "0"}, Case{"pink45_mode0", true, -45.0, "0"},
                      Case{"white60_mode2", false, -60.0, "2"}, Case{"white45_mode2", false, -45.0, "2"},
                      Case{"pink60_mode2", true, -60.0, "2"}, Case{"pink45_mode2", true, -45.0, "2"},
                      Case{"white60_after_quiet_mode0", false, -60.0, "0", true},
                      Case{"white45_after_quiet_mode0", false, -45.0, "0", true},
                      Case{"pink60_after_quiet_mode0", true, -60.0, "0", true},
                      Case{"pink45_after_quiet_mode0", true, -45.0, "0", true},
                      Case{"pink60_after_quiet_mode2", true, -60.0, "2", true},
                      Case{"white45_after_quiet_mode2", false, -45.0, "2", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A capture that starts in a room already noisy: the estimator has not heard the room yet, and
// steady noise without speech must never open the transmission, not even its first chunks.
struct NoiseCase {
    const char* name;
    bool pink;
    double noise_dbfs;
    const char* mode;
    bool clickFirst = false;  // the first chunk is a burst 20 dB louder (a click as the device opens)
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class VoiceActivationSteadyRoom : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(VoiceActivationSteadyRoom, SteadyNoiseFromTheFirstChunkIsNeverSent) {
    const NoiseCase& c = GetParam();
    constexpr size_t kChunks = 300;  // 3 s
    std::vector<float> signal = c.pink ? speech_fixture::pinkNoise(kChunks * kChunk, c.noise_dbfs, 21)
                                       : speech_fixture::noise(kChunks * kChunk, c.noise_dbfs, 21);
    if (c.clickFirst) {
        for (size_t i = 0; i < kChunk; ++i) signal[i] *= 10.0f;
    }
    const std::vector<bool> sent = sentChunks(signal, c.mode);
    const size_t count = size_t(std::count(sent.begin(), sent.end(), true));
    EXPECT_EQ(count, 0u) << count * 10 << " ms of room noise sent, the first from " << firstSent(sent, 0, kChunks) * 10
                         << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, VoiceActivationSteadyRoom,
    ::testing::Values(NoiseCase{"white55_mode0", false, -55.0, "0"}, NoiseCase{"white50_mode0", false, -50.0, "0"},
                      NoiseCase{"white45_mode0", false, -45.0, "0"}, NoiseCase{"white40_mode0", false, -40.0, "0"},
                      NoiseCase{"white35_mode0", false, -35.0, "0"}, NoiseCase{"pink50_mode0", true, -50.0, "0"},
                      NoiseCase{"pink45_mode0", true, -45.0, "0"}, NoiseCase{"pink40_mode0", true, -40.0, "0"},
                      NoiseCase{"pink35_mode0", true, -35.0, "0"}, NoiseCase{"white35_mode2", false, -35.0, "2"},
                      NoiseCase{"pink35_mode2", true, -35.0, "2"},
                      NoiseCase{"click_then_white40_mode0", false, -40.0, "0", true},
                      NoiseCase{"click_then_pink40_mode0", true, -40.0, "0", true}),
    [](const ::testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

// The other side of the same start: a person who speaks into a quiet room as the capture starts.
// After as little as one chunk of the room, the speech is sent from its first syllable, as late
// at most as later in the stream. From the very first chunk (nothing of the room heard yet) its
// steady beginning without pitch cannot be told from a room's noise and may be lost until the
// syllable rises: at most kFirstChunkLateChunks, never the syllable.
constexpr long kFirstChunkLateChunks = 5;

struct OnsetCase {
    const char* name;
    size_t sentence;    // of the recording
    size_t leadChunks;  // of room before the first syllable
    double room_dbfs;
};

void PrintTo(const OnsetCase& c, std::ostream* os) { *os << c.name; }

class VoiceActivationQuietStart : public ::testing::TestWithParam<OnsetCase> {};

TEST_P(VoiceActivationQuietStart, SpeechAtTheStartOfTheCaptureIsSentFromItsFirstSyllable) {
    const OnsetCase& c = GetParam();
    const Recording& r = recording();
    const Sentence& spoken = r.sentences[c.sentence];
    const size_t length = spoken.last + 1 - spoken.first;
    const size_t chunks = c.leadChunks + length + kTrailChunks;
    std::vector<float> signal = speech_fixture::noise(chunks * kChunk, c.room_dbfs, 31);
    for (size_t i = 0; i < length * kChunk; ++i) signal[c.leadChunks * kChunk + i] += r.clean[spoken.first * kChunk + i];
    const std::vector<bool> sent = sentChunks(signal, "0");
    const long late = long(firstSent(sent, 0, chunks)) - long(c.leadChunks);
    std::printf("%s: sent from %ld ms after the first syllable\n", c.name, late * 10);
    EXPECT_GE(late, 0) << "the room before the first syllable was sent";
    EXPECT_LE(late, c.leadChunks == 0 ? kFirstChunkLateChunks : kMaxLateChunks) << late * 10 << " ms late";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, VoiceActivationQuietStart,
    ::testing::Values(OnsetCase{"please_at_once_silent", 0, 0, -90.0}, OnsetCase{"please_at_once_quiet", 0, 0, -70.0},
                      OnsetCase{"please_after_10ms_silent", 0, 1, -90.0},
                      OnsetCase{"please_after_50ms_quiet", 0, 5, -70.0},
                      OnsetCase{"six_at_once_silent", 1, 0, -90.0}, OnsetCase{"six_at_once_quiet", 1, 0, -70.0},
                      OnsetCase{"six_after_10ms_quiet", 1, 1, -70.0}, OnsetCase{"six_after_50ms_quiet", 1, 5, -70.0}),
    [](const ::testing::TestParamInfo<OnsetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace com::corvelant::audio
