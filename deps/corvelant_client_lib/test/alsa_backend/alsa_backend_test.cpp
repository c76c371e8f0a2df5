// The ALSA plug-in on its "null" device, which exists without sound hardware: it opens, starts and
// stops in both directions, and is asked for blocks no faster than its period.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"

namespace {

struct Counter : SoundBackendNotifyInterface {
    std::mutex mutex;
    std::condition_variable changed;
    int playback = 0, capture = 0;
    int32_t frames = 0;
    bool capture_silent = true;
    std::chrono::steady_clock::time_point first;

    void on_device_event(const char*, uint32_t, const char*, uint32_t) override {}
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* request) override {
        std::lock_guard lock(mutex);
        if (playback++ == 0) first = std::chrono::steady_clock::now();
        frames = request->frames;
        changed.notify_all();
        return static_cast<uint32_t>(request->frames);
    }
    void on_capture_data(const char*, const char*, const SoundBackendBlock* block, const SoundBackendBlock*) override {
        std::lock_guard lock(mutex);
        ++capture;
        const auto* s = static_cast<const int16_t*>(block->samples);
        for (int32_t i = 0; i < block->frames; ++i) capture_silent = capture_silent && s[i] == 0;
        changed.notify_all();
    }
    void on_backend_log(const char*, const char*, const char* message, int32_t) override {
        std::lock_guard lock(mutex);
        logs.emplace_back(message);
        changed.notify_all();
    }
    std::vector<std::string> logs;
};

}  // namespace

TEST(AlsaBackend, NullDeviceRunsPacedByItsPeriod) {
    Counter counter;
    SoundBackend backend(ALSA_BACKEND_PATH, &counter);
    ASSERT_TRUE(backend.initialize());
    EXPECT_EQ(backend.modeId(), "alsa");
    SoundBackend::DeviceList list;
    ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list), 0);
    EXPECT_NE(std::find(list.begin(), list.end(), SoundBackend::Device{"Null device (discards, silent)", "null"}),
              list.end());

    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "null", 1, ch, bits, rate, mask), 0);
    EXPECT_EQ(std::vector<uint32_t>({ch, bits, rate, mask}), std::vector<uint32_t>({2, 16, 48000, 3}));
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "null", 2, ch, bits, rate, mask), 0);
    EXPECT_EQ(mask, 0x40000000u);
    EXPECT_NE(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "no-such-pcm-device", 3, ch, bits, rate, mask), 0);

    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "null", 1), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "null", 2), 0);
    constexpr int kBlocks = 8;
    std::chrono::steady_clock::duration elapsed{};
    int32_t frames = 0;
    {
        std::unique_lock lock(counter.mutex);
        ASSERT_TRUE(counter.changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return counter.playback >= kBlocks && counter.capture >= 2; }));
        elapsed = std::chrono::steady_clock::now() - counter.first;
        frames = counter.frames;
    }
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "null", 1), 0);
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "null", 2), 0);
    const int after_stop = counter.playback;
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "null", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "null", 2), 0);
    EXPECT_EQ(counter.playback, after_stop);

    // kBlocks requests after the first cover at least kBlocks - 1 periods (less a little jitter).
    ASSERT_GT(frames, 0);
    const auto period = std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / 48000);
    EXPECT_GE(elapsed, (kBlocks - 2) * period);
    EXPECT_TRUE(counter.capture_silent);
}

// A PCM that is not of the null type but never blocks either (a file sink) is found out once it
// runs far ahead of real time, and is paced by the system clock from then on.
TEST(AlsaBackend, APcmThatNeverBlocksFallsBackToTheClock) {
    Counter counter;
    SoundBackend backend(ALSA_BACKEND_PATH, &counter);
    ASSERT_TRUE(backend.initialize());
    const std::string sink = "file:FILE=/dev/null,FORMAT=raw";
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, 1), 0);
    {
        std::unique_lock lock(counter.mutex);
        EXPECT_TRUE(counter.changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find_if(counter.logs.begin(), counter.logs.end(), [](const std::string& l) {
                       return l.find("paced by the system clock") != std::string::npos;
                   }) != counter.logs.end();
        }));
        // It ran ahead by the limit: at least 5 s of audio were asked for.
        EXPECT_GE(static_cast<int64_t>(counter.playback) * counter.frames, 5 * 48000);
    }
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, 1), 0);
}
