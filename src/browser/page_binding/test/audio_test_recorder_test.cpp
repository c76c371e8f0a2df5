// The audio test recorder: its commands and codes, its replay into captured and mixed chunks, and
// the 60-second limit of a recording.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "page_binding/audio_test_recorder.h"

namespace com::corvelant::client::ui {
namespace {

class RecorderTest : public ::testing::Test {
protected:
    std::vector<std::int16_t> frame(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }
    // Records 1000 samples 0..999 on connection 1.
    void record_1000() {
        ASSERT_EQ(recorder.command(1, 0), 0u);
        std::vector<std::int16_t> samples(1000);
        std::iota(samples.begin(), samples.end(), 0);
        recorder.on_captured_samples(samples.data(), 500, 2);
        ASSERT_EQ(recorder.command(1, 2), 0u);
    }

    std::vector<std::string> switches;
    unsigned int switch_result = 0;
    bool capture_open = true, playback_open = true;
    AudioTestRecorder recorder{[this](std::uint64_t connection, unsigned int mode) {
                                   switches.push_back(std::to_string(connection) + ":" + std::to_string(mode));
                                   return switch_result;
                               },
                               [this](std::uint64_t, bool capture) -> std::uint32_t {
                                   if (capture) return capture_open ? 0u : 2308u;
                                   return playback_open ? 0u : 2309u;
                               }};
};

TEST_F(RecorderTest, CommandsAnswerByState) {
    struct Step {
        std::uint64_t connection;
        int command;
        std::uint32_t code;
    };
    const Step steps[] = {
        {1, 6, 1538}, {1, -1, 1538}, {0, 5, 3},  // nothing plays
        {1, 0, 0},    {1, 0, 1796},  {1, 1, 1796}, {2, 2, 1538}, {0, 2, 0},  // stop through connection 0
        {1, 3, 0},    {1, 0, 1796},  {2, 5, 1538}, {1, 5, 0},    {1, 5, 3},
        {1, 1, 0},    {1, 2, 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(recorder.command(s.connection, s.command), s.code) << s.connection << "/" << s.command;
    EXPECT_EQ(switches, (std::vector<std::string>{"0:0", "1:1", "1:0", "1:0", "1:1", "1:0"}));
    switch_result = 1796;
    EXPECT_EQ(recorder.command(1, 4), 1796u);  // a refused switch starts no replay
    EXPECT_EQ(recorder.play_mode_for(1), 0);
}

// Without the device its work needs, a command answers the library's code and changes nothing:
// no recording starts, no replay, no switch of the test mode.
TEST_F(RecorderTest, ACommandWithoutItsDeviceAnswersTheMissingDevice) {
    struct Case {
        bool capture_open, playback_open;
        int command;
        std::uint32_t code;
    };
    const Case cases[] = {
        {false, true, 0, 2308}, {false, true, 1, 2308}, {false, true, 3, 2308},
        {true, false, 4, 2309}, {true, false, 0, 0},    {false, true, 4, 0},
    };
    for (const Case& c : cases) {
        AudioTestRecorder fresh{[this](std::uint64_t connection, unsigned int mode) {
                                    switches.push_back(std::to_string(connection) + ":" + std::to_string(mode));
                                    return 0u;
                                },
                                [&c](std::uint64_t, bool capture) -> std::uint32_t {
                                    if (capture) return c.capture_open ? 0u : 2308u;
                                    return c.playback_open ? 0u : 2309u;
                                }};
        switches.clear();
        EXPECT_EQ(fresh.command(1, c.command), c.code) << c.command;
        if (c.code == 0) continue;
        EXPECT_FALSE(fresh.is_recording_for(1)) << c.command;
        EXPECT_EQ(fresh.play_mode_for(1), 0) << c.command;
        EXPECT_TRUE(switches.empty()) << c.command;
    }
    capture_open = false;
    EXPECT_EQ(recorder.command(1, 0), 2308u);
    capture_open = true;
    EXPECT_EQ(recorder.command(1, 0), 0u);
}

TEST_F(RecorderTest, ReplayIntoCapturedChunksLoopsWithOneUntouchedChunk) {
    record_1000();
    ASSERT_EQ(recorder.command(1, 3), 0u);
    EXPECT_EQ(recorder.play_mode_for(1), 1);
    EXPECT_EQ(recorder.play_mode_for(2), 0);
    struct Expect {
        std::int16_t first, last;
    };
    const Expect chunks[] = {{0, 479}, {480, 959}, {960, 0}, {-1, -1}, {0, 479}};
    for (const Expect& e : chunks) {
        auto f = frame(480, -1);
        recorder.on_captured_samples(f.data(), 480, 1);
        EXPECT_EQ(f.front(), e.first);
        EXPECT_EQ(f.back(), e.last);
    }
    // Mixed playback is left alone in this mode.
    auto mixed = frame(480, -1);
    std::uint32_t word = 9;
    recorder.on_playback_samples(mixed.data(), 480, 1, word);
    EXPECT_EQ(mixed.front(), -1);
    EXPECT_EQ(word, 9u);
}

TEST_F(RecorderTest, ReplayIntoPlaybackKeepsTheRestOfAShortChunk) {
    record_1000();
    ASSERT_EQ(recorder.command(1, 4), 0u);
    std::uint32_t word = 9;
    for (int i = 0; i < 2; ++i) {
        auto f = frame(480, -1);
        recorder.on_playback_samples(f.data(), 480, 1, word);
    }
    EXPECT_EQ(word, 9u);  // the mix's channel stays marked, other bits are the library's
    auto f = frame(480, -1);
    recorder.on_playback_samples(f.data(), 480, 1, word);
    EXPECT_EQ(f[39], 999);
    EXPECT_EQ(f[40], -1);
    // Captured chunks pass unchanged.
    auto captured = frame(480, -1);
    recorder.on_captured_samples(captured.data(), 480, 1);
    EXPECT_EQ(captured.front(), -1);
    // A restart begins at the first sample again.
    ASSERT_EQ(recorder.command(1, 4), 0u);
    f = frame(480, -1);
    recorder.on_playback_samples(f.data(), 480, 1, word);
    EXPECT_EQ(f.front(), 0);
}

// The channel word names the channels of a mixed chunk that carry sound. A replay marks every
// channel, so the library plays it while nothing else plays; a channel the mix left empty holds no
// samples, so the rest of a short last chunk is silence there and the mix elsewhere.
TEST_F(RecorderTest, AReplayMarksItsChannelsAsFilledAndSilencesWhatTheMixLeftEmpty) {
    struct Case {
        int channels;
        std::uint32_t mixed_word;
        std::uint32_t word_after;
        std::int16_t tail_left, tail_right;  // after a short last chunk; right only in stereo
    };
    const Case cases[] = {
        {1, 0x0, 0x1, 0, 0},   // nothing else plays
        {1, 0x1, 0x1, -1, 0},  // the mix plays on after the end
        {2, 0x0, 0x3, 0, 0},
        {2, 0x1, 0x3, -1, 0},  // only the left channel was mixed
        {2, 0x3, 0x3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, word " + std::to_string(c.mixed_word));
        ASSERT_EQ(recorder.command(1, 0), 0u);
        std::vector<std::int16_t> samples(1000);
        std::iota(samples.begin(), samples.end(), 1);
        recorder.on_captured_samples(samples.data(), 1000 / c.channels, c.channels);
        ASSERT_EQ(recorder.command(1, 2), 0u);
        ASSERT_EQ(recorder.command(1, 4), 0u);
        const int frames = 480 / c.channels;
        for (int chunk = 0; chunk < 3; ++chunk) {
            auto f = frame(480, -1);
            std::uint32_t word = c.mixed_word;
            recorder.on_playback_samples(f.data(), frames, c.channels, word);
            EXPECT_EQ(word, c.word_after) << "chunk " << chunk;
            EXPECT_EQ(f.front(), chunk * 480 + 1);
            if (chunk < 2) continue;
            EXPECT_EQ(f[39], 1000);  // the last recorded sample
            EXPECT_EQ(f[40], c.tail_left);
            if (c.channels == 2) {
                EXPECT_EQ(f[41], c.tail_right);
            }
            EXPECT_EQ(f[c.channels == 2 ? 478 : 479], c.tail_left);
        }
        // The end: one chunk passes untouched, its word too.
        auto f = frame(480, -1);
        std::uint32_t word = c.mixed_word;
        recorder.on_playback_samples(f.data(), frames, c.channels, word);
        EXPECT_EQ(word, c.mixed_word);
        EXPECT_EQ(f.front(), -1);
        ASSERT_EQ(recorder.command(1, 5), 0u);
    }
}

TEST_F(RecorderTest, PlaybackWhileRecordingIsSilentOnlyWithoutTheTestMode) {
    for (const int mode : {0, 1}) {
        ASSERT_EQ(recorder.command(1, mode), 0u);
        auto f = frame(480, 5);
        std::uint32_t word = 0;
        recorder.on_playback_samples(f.data(), 240, 2, word);
        EXPECT_EQ(f.back(), mode == 0 ? 0 : 5);
        ASSERT_EQ(recorder.command(1, 2), 0u);
    }
}

TEST_F(RecorderTest, ARecordingStopsGrowingAtSixtySeconds) {
    ASSERT_EQ(recorder.command(1, 0), 0u);
    auto chunk = frame(960, 3);  // 10 ms of stereo
    for (int i = 0; i < 6001; ++i) recorder.on_captured_samples(chunk.data(), 480, 2);
    EXPECT_EQ(recorder.recorded_samples(), AudioTestRecorder::kSampleRateHz * 60 * 2);
    EXPECT_TRUE(recorder.is_recording_for(1));
    ASSERT_EQ(recorder.command(1, 2), 0u);
    // Mono: 60 s are half the samples.
    ASSERT_EQ(recorder.command(1, 0), 0u);
    for (int i = 0; i < 6001; ++i) recorder.on_captured_samples(chunk.data(), 480, 1);
    EXPECT_EQ(recorder.recorded_samples(), AudioTestRecorder::kSampleRateHz * 60);
}

}  // namespace
}  // namespace com::corvelant::client::ui
