// The audio value helpers over the fake library: set-if-changed on the capture side, plain sets on
// the playback side, the capturing connection, and the terminated mute list.
#include <gtest/gtest.h>

#include "fake_voice_lib.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {
namespace {

// Gives each test a new, initialised fake with connections 1 and 2. `fake` is declared before
// `api`, so it already exists when the function table is fetched.
class AudioValues : public ::testing::Test {
protected:
    AudioValues() {
        fake.set_initialised(true);
        fake.add_handler(1, 4);
        fake.add_handler(2, 4);
    }
    cv_testing::FakeVoiceLib fake;
    VoiceLibApi api = cv_testing::FakeVoiceLib::api();
};

TEST_F(AudioValues, CaptureValuesAreSetOnlyWhenTheyDiffer) {
    fake.set_audio_value(1, "pre", "agc", "true");
    struct Case {
        int capture;
        const char* key;
        const char* value;
        unsigned int read_result;  // 0: as the fake answers
        std::uint32_t expected;
        // How far the set and read counters must grow during this one case.
        std::size_t sets, reads;
    };
    const Case cases[] = {
        {1, "agc", "true", 0, 3, 0, 1},      // already held: no set
        {1, "agc", "false", 0, 0, 1, 1},     // differs
        {1, "new", "1", 0, 0, 1, 1},         // read fails (512): still set
        {1, "agc", "true", 2304, 0, 1, 1},   // preprocessor read refused: still set
        {0, "volume_modifier", "", 0, 0, 1, 0},  // playback: never read first, empty value passed on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Puts the held value back, since the case that sets "false" would otherwise change what
        // the later ones compare with.
        fake.set_audio_value(1, "pre", "agc", "true");
        if (c.read_result) fake.set_result("getPreProcessorConfigValue", c.read_result);
        // The counters run on across cases, so only differences are compared. Adding up both
        // setters lets one column serve capture and playback.
        const std::size_t sets = fake.count("setPreProcessorConfigValue") + fake.count("setPlaybackConfigValue");
        const std::size_t reads = fake.count("getPreProcessorConfigValue");
        EXPECT_EQ(bind_helpers::set_audio_value(api, c.capture, 1, c.key, c.value), c.expected);
        EXPECT_EQ(fake.count("setPreProcessorConfigValue") + fake.count("setPlaybackConfigValue") - sets, c.sets);
        EXPECT_EQ(fake.count("getPreProcessorConfigValue") - reads, c.reads);
        // Ends the forced 2304, so that it can't reach into a later case.
        fake.set_result("getPreProcessorConfigValue", 0);
    }
    EXPECT_EQ(fake.outstanding(), 0u);
}

TEST_F(AudioValues, TheCapturingConnectionIsTheFirstWithItsInputOpen) {
    EXPECT_EQ(bind_helpers::find_capturing_connection(api), 0u);
    // Only connection 2 gets its input hardware value (client number 8) set to 1, so the search
    // has to pass over connection 1.
    fake.set_value(2, 'o', 0, 8, 1);
    EXPECT_EQ(bind_helpers::find_capturing_connection(api), 2u);
    // An explicit 0 on connection 1 must count the same as the value it lacked before.
    fake.set_value(1, 'o', 0, 8, 0);
    EXPECT_EQ(bind_helpers::find_capturing_connection(api), 2u);
    // Connection 2 still has its value, so the 0 now comes from the library's state alone.
    fake.set_initialised(false);
    EXPECT_EQ(bind_helpers::find_capturing_connection(api), 0u);
    EXPECT_EQ(fake.outstanding(), 0u);
}

TEST_F(AudioValues, MuteListsEndWithOneZero) {
    struct Case {
        std::vector<std::uint16_t> ids;
        const char* sent;
    };
    // A missing zero is added, one already there is not doubled, and an empty list becomes the
    // terminator alone.
    const Case cases[] = {{{5, 7}, "[5,7,0]"}, {{5, 7, 0}, "[5,7,0]"}, {{}, "[0]"}};
    for (const Case& c : cases) {
        auto ids = c.ids;
        EXPECT_EQ(bind_helpers::request_clients_mute(api, 1, ids, true, "rc"), 0u);
        EXPECT_EQ(fake.calls().back(), std::string("requestMuteClients(1,") + c.sent + ",rc)");
    }
    std::vector<std::uint16_t> ids{3};
    // Connection 9 was never added, so the call answers 1799; the request must still have reached
    // the library with its closing zero.
    EXPECT_EQ(bind_helpers::request_clients_mute(api, 9, ids, false, nullptr), 1799u);
    EXPECT_EQ(fake.calls().back(), "requestUnmuteClients(9,[3,0],<null>)");
}

}  // namespace
}  // namespace com::corvelant::client::ui
