/*
 * Feeds the capture preprocessor 10 ms chunks of tone or silence and checks what comes out on two
 * sides: the encoder's events, where 1 is an encoded frame and 0 an end of talk, and the talk
 * states told to the connection, where 1 is sending, 0 is not and 2 is voice while muted. Both
 * records keep growing through a test, so each expectation spells out the whole sequence so far,
 * and an extra or repeated event fails it. Settings go in before the first chunk that depends on
 * them, since the preprocessor carries its state from chunk to chunk.
 */
#include "preprocess/preprocess_speex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fake_sound_connection.h"
#include "recording_encoder.h"

namespace com::corvelant::audio {
namespace {

using capture_fakes::RecordingEncoder;
using sound_fakes::FakeSoundConnection;

// The sine's phase comes from the position in the stream, so loud chunks in a row join without a
// click. At 48 samples a period, a chunk holds exactly ten periods.
std::vector<int16_t> chunkSamples(bool loud, int index) {
    std::vector<int16_t> samples(480, 0);
    if (loud) {
        for (int i = 0; i < 480; ++i) samples[i] = int16_t(8000 * std::sin(2 * 3.14159265 * 1000.0 * (index * 480 + i) / 48000));
    }
    return samples;
}

// The preprocessor is given pointers to the connection and the encoder, so it is declared after
// both: it is built last and destroyed first.
struct Rig {
    FakeSoundConnection connection;
    RecordingEncoder encoder;
    PreProcessSpeex pre;
    Audio_Buffer chunk{false};
    int index = 0;

    // The rate reaches only the preprocessor; the encoder and the chunks fed stay at 48000. A
    // frame size of 960 makes the encoder need two chunks for each frame.
    explicit Rig(CapturedVoiceEditCallback edit = nullptr, int32_t rate = 48000, int frameSize = 480)
        : encoder(48000, frameSize, 1), pre(&encoder, &connection, edit, rate, 1) {}

    void feed(bool loud, bool allowed = true, bool restart = false, bool blocked = false, int32_t testMode = 0) {
        chunk.importSamples16(chunkSamples(loud, index++), 1, true, 1);
        pre.process(&chunk, 48000, allowed, restart, blocked, testMode);
    }
    void feedMany(int count, bool loud) {
        for (int i = 0; i < count; ++i) feed(loud);
    }
};

std::vector<int> frames(int n) { return std::vector<int>(size_t(n), 1); }

// The level meter's analysis window reaches one chunk back, so the chunk after a burst still
// passes; a single loud chunk thus makes two passing chunks, one short of a start.
TEST(VoiceActivation, ShortBurstsNeverStartAndThreeLoudChunksDo) {
    Rig rig;
    ASSERT_EQ(rig.pre.setConfigValue("vad", "true"), 0);
    ASSERT_EQ(rig.pre.setConfigValue("vad_mode", "1"), 0);
    // Three bursts make six passing chunks in all, so a count that survived the four silent ones
    // between them would start a transmission here.
    for (int burst = 0; burst < 3; ++burst) {
        rig.feed(true);
        rig.feedMany(4, false);
    }
    EXPECT_TRUE(rig.encoder.events().empty());
    EXPECT_TRUE(rig.connection.talkStates().empty());

    rig.feedMany(3, true);  // the third starts the transmission with all three
    EXPECT_EQ(rig.encoder.events(), frames(3));
    EXPECT_EQ(rig.connection.talkStates(), std::vector<int32_t>{1});
    EXPECT_EQ(rig.pre.historySize(), 0u);

    // Hangover: every chunk up to 64 after the last passing one goes out, then the end of talk.
    int sinceLastVoice = 0;
    int sent = 3;
    // The run counter is still nonzero for the silent chunk that passes, which restarts the count.
    // With one such chunk, 3 + 1 + 64 = 68 frames go out; the limit of 200 only stops a hangover
    // that never ends.
    while (rig.encoder.events().back() == 1) {
        rig.feed(false);
        sinceLastVoice = rig.pre.voiceRunCounter() != 0 ? 0 : sinceLastVoice + 1;
        if (rig.encoder.events().back() == 1) ++sent;
        ASSERT_LT(sent, 200);
    }
    // The 65th chunk without voice is the one that brings the end of talk instead of a frame.
    EXPECT_EQ(sinceLastVoice, 65);
    EXPECT_EQ(rig.encoder.events(), [&] {
        std::vector<int> expected = frames(sent);
        expected.push_back(0);
        return expected;
    }());
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));
}

TEST(VoiceActivation, ExtraBufferDisabledSendsOnlyTheStartingChunk) {
    Rig rig;
    ASSERT_EQ(rig.pre.setConfigValue("vad", "true"), 0);
    ASSERT_EQ(rig.pre.setConfigValue("vad_mode", "1"), 0);
    ASSERT_EQ(rig.pre.setConfigValue("vad_extrabuffersize", "1"), 0);
    // With this size the second loud chunk already starts the talk, and the first, which was not
    // held, is lost.
    rig.feedMany(2, true);
    EXPECT_EQ(rig.encoder.events(), frames(1));
    rig.feed(true);
    EXPECT_EQ(rig.encoder.events(), frames(2));
}

TEST(VoiceActivation, WithoutActivationTheFirstChunkOnlySwitchesOn) {
    Rig rig;
    rig.feedMany(3, false);
    EXPECT_EQ(rig.encoder.events(), frames(2));
    EXPECT_EQ(rig.connection.talkStates(), std::vector<int32_t>{1});
    rig.feed(false, /*allowed=*/false);  // ends the talk; this chunk is not sent
    EXPECT_EQ(rig.encoder.events(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));
}

TEST(VoiceActivation, TestModeThreeReportsStatesButEncodesNothing) {
    Rig rig;
    for (int i = 0; i < 3; ++i) rig.feed(true, true, false, false, /*testMode=*/3);
    rig.feed(true, false, false, false, 3);
    EXPECT_TRUE(rig.encoder.events().empty());
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));
}

TEST(VoiceActivation, RestartEndsTheTalkButTheChunkIsStillSent) {
    Rig rig;
    rig.feedMany(2, true);
    // The end mark comes before this chunk's own frame. The state stays 0 until the next chunk
    // reports 1 again.
    rig.feed(true, true, /*restart=*/true);
    EXPECT_EQ(rig.encoder.events(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));
    rig.feed(true);
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0, 1}));
}

TEST(VoiceActivation, VoiceWhileMutedIsStateTwoUntilUnmuted) {
    Rig rig;
    rig.feed(true, /*allowed=*/false, false, /*blocked=*/true);
    rig.feed(true, false, false, true);
    EXPECT_EQ(rig.connection.talkStates(), std::vector<int32_t>{2});
    // Unmuting passes through 0 before 1, and this chunk only switches the talk on, so nothing is
    // encoded yet.
    rig.feed(true, /*allowed=*/true);
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{2, 0, 1}));
    EXPECT_TRUE(rig.encoder.events().empty());
}

TEST(VoiceActivation, OutputRateZeroOnlyRunsTheEndCheck) {
    Rig rig(nullptr, /*rate=*/0);
    rig.feedMany(5, true);
    EXPECT_TRUE(rig.connection.talkStates().empty());
    EXPECT_EQ(rig.pre.lastLevel(), 0.0f);
    float db = 0.0f;
    ASSERT_EQ(rig.pre.getInfoValue("decibel_last_period", db), 0);
    EXPECT_EQ(db, std::numeric_limits<float>::lowest());
}

TEST(VoiceActivation, ModeThreeWithLikelihoodAboveZeroNeverPasses) {
    Rig rig;
    ASSERT_EQ(rig.pre.setConfigValue("vad", "true"), 0);
    ASSERT_EQ(rig.pre.setConfigValue("vad_mode", "3"), 0);
    rig.feedMany(10, true);
    EXPECT_TRUE(rig.encoder.events().empty());
    ASSERT_EQ(rig.pre.setConfigValue("vad_likelihood", "0"), 0);
    // Three frames, not thirteen: the ten refused chunks neither count towards the start nor go
    // out with it.
    rig.feedMany(3, true);
    EXPECT_EQ(rig.encoder.events(), frames(3));
}

TEST(VoiceActivation, ModeZeroPassesSpeechByProbability) {
    Rig rig;
    ASSERT_EQ(rig.pre.setConfigValue("vad", "true"), 0);
    rig.feedMany(20, false);
    EXPECT_TRUE(rig.encoder.events().empty());
    rig.feedMany(3, true);
    EXPECT_EQ(rig.encoder.events(), frames(3));
    EXPECT_GT(rig.pre.lastLevel(), 0.0095f);
}

// The callback's arguments carry nothing of the test that set it, so the count is global and the
// test resets it.
int g_edits = 0;
void refuseEverything(uint64_t id, short* samples, int frames, int channels, int* flags) {
    ++g_edits;
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(frames, 480);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(*flags, 2);
    samples[0] = 1;
    *flags = 0;
}

TEST(VoiceActivation, EditCallbackCanKeepAChunkFromBeingSent) {
    g_edits = 0;
    Rig rig(refuseEverything);
    rig.feedMany(4, true);
    // The callback ran for the first chunk too, and clearing the flags kept even the switch to
    // talking from happening.
    EXPECT_EQ(g_edits, 4);
    EXPECT_TRUE(rig.encoder.events().empty());
    EXPECT_TRUE(rig.connection.talkStates().empty());
}

TEST(VoiceActivation, NewEncoderDropsWaitingSamplesAndHistory) {
    Rig rig(nullptr, 48000, /*frameSize=*/960);
    rig.feedMany(2, true);  // on, then half a frame waits in the chunk buffer
    EXPECT_TRUE(rig.encoder.events().empty());
    RecordingEncoder next(48000, 960, 1);
    rig.pre.setEncoder(48000, &next);
    // Had the 480 old samples been kept, this chunk would complete a frame of 960. The talk itself
    // stays on, or the next chunk could not complete one either.
    rig.feed(true);
    EXPECT_EQ(next.frameCount(), 0u);
    rig.feed(true);
    EXPECT_EQ(next.frameCount(), 1u);
    EXPECT_TRUE(rig.encoder.events().empty());
}

TEST(VoiceActivation, MissingChunkEndsATransmission) {
    Rig rig;
    rig.feedMany(2, true);
    rig.pre.process(nullptr, 48000, true, false, false, 0);
    EXPECT_EQ(rig.encoder.events(), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));
}

// Capture teardown while transmitting (the last call has no chunk and no permission): one end of
// talk, one state change; likewise for a muted talk state.
TEST(VoiceActivation, TeardownWhileTransmittingEndsTheTalkOnce) {
    Rig rig;
    rig.feedMany(2, true);
    // The missing chunk and the missing permission are each enough to end the talk; together they
    // must still give one end mark and one state 0.
    rig.pre.process(nullptr, 48000, /*allowed=*/false, false, false, 0);
    EXPECT_EQ(rig.encoder.events(), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.connection.talkStates(), (std::vector<int32_t>{1, 0}));

    Rig muted;
    muted.feed(true, /*allowed=*/false, false, /*blocked=*/true);
    ASSERT_EQ(muted.connection.talkStates(), (std::vector<int32_t>{2}));
    muted.pre.process(nullptr, 48000, /*allowed=*/false, false, /*blockedByMute=*/false, 0);
    EXPECT_EQ(muted.connection.talkStates(), (std::vector<int32_t>{2, 0}));
    // No frame was sent while muted, so the encoder gets no end mark either.
    EXPECT_TRUE(muted.encoder.events().empty());
}

}  // namespace
}  // namespace com::corvelant::audio
