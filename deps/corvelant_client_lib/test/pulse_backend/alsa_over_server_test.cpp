// The ALSA plug-in on the desktop's ALSA device ("pulse", which leads to the sound server): sound
// that comes and then stops coming (a source nobody feeds any more, or one that is suspended) never
// holds a stop or a close of the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pulse_server.h"
#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"

using pulsetest::eventually;
using pulsetest::PulseServer;

namespace {

struct Listener : SoundBackendNotifyInterface {
    std::mutex mutex;
    int loud_blocks = 0;
    std::vector<std::string> logs;
    void on_device_event(const char*, uint32_t, const char*, uint32_t) override {}
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock*) override { return 0; }
    void on_capture_data(const char*, const char*, const SoundBackendBlock* block, const SoundBackendBlock*) override {
        const auto* s = static_cast<const int16_t*>(block->samples);
        const bool loud = std::any_of(s, s + block->frames, [](int16_t v) { return std::abs(int(v)) > 5000; });
        std::lock_guard lock(mutex);
        loud_blocks += loud;
    }
    void on_backend_log(const char*, const char*, const char* message, int32_t) override {
        std::lock_guard lock(mutex);
        logs.emplace_back(message);
    }
    int loud() {
        std::lock_guard lock(mutex);
        return loud_blocks;
    }
};

// Runs `call` and fails the test when it does not return within `limit`; a call that never returns
// cannot be joined, so the test program ends there.
void returnsWithin(const char* what, const std::function<void()>& call, std::chrono::seconds limit) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    if (!eventually([&] { return done.load(); }, limit)) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
        std::_Exit(1);
    }
    t.join();
}

}  // namespace

TEST(AlsaBackendOverTheServer, ASourceThatStopsDeliveringNeverHoldsAStopOrAClose) {
    cvtest::TempDir fifo_dir;
    const std::string fifo = fifo_dir.file("mic.fifo");  // made by the source
    PulseServer server(
        "load-module module-null-sink sink_name=spk rate=48000 channels=2\n"
        "load-module module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=48000 channels=1\n"
        "set-default-source mic\n");
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    Listener listener;
    SoundBackend backend(ALSA_BACKEND_PATH, &listener);
    ASSERT_TRUE(backend.initialize());
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "pulse", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "pulse", 1), 0);

    // Half a second of a loud tone is heard; then the source gets nothing more.
    std::vector<int16_t> tone(24000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(i * 0.1));
    size_t written = 0;
    ASSERT_TRUE(eventually([&] {
        if (written < tone.size() * 2) {
            const ssize_t n = ::write(writer, reinterpret_cast<const char*>(tone.data()) + written, tone.size() * 2 - written);
            if (n > 0) written += static_cast<size_t>(n);
        }
        return listener.loud() > 0;
    }));
    ASSERT_TRUE(eventually([&] { return written == tone.size() * 2; }));
    // The device now waits for sound that never comes.
    const auto waiting = [&] {
        const int before = listener.loud();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return listener.loud() == before;
    };
    ASSERT_TRUE(eventually(waiting));

    returnsWithin("stopping the silent capture", [&] { EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "pulse", 1), 0); },
                  std::chrono::seconds(5));
    // Started again on a source that is suspended, then closed.
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "pulse", 1), 0);
    ASSERT_NE(server.control("suspend-source mic 1"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    returnsWithin("closing the suspended capture", [&] { EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "pulse", 1), 0); },
                  std::chrono::seconds(5));
    {
        std::lock_guard lock(listener.mutex);
        for (const auto& line : listener.logs) EXPECT_EQ(line.find("left behind"), std::string::npos) << line;
    }
    ::close(writer);
}
