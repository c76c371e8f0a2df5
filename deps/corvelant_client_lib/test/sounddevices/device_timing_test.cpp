// The device manager under real device timing: devices whose reads and writes block for a period
// (ALSA PCMs over FIFOs that a test thread feeds and drains at the card's pace) and the file plug-in
// in real-time mode, opened and closed many times while audio flows.
#include "sounddevices/sounddevicemanager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "device_link_fakes.h"
#include "fake_sound_connection.h"
#include "file_backend_harness.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A resources folder whose "soundbackends" holds a link to one plug-in.
struct OnePlugin {
    cvtest::TempDir dir;
    OnePlugin(const std::string& name, const std::string& target) {
        std::filesystem::create_directory(dir.file("soundbackends"));
        std::filesystem::create_symlink(target, dir.file("soundbackends/" + name));
    }
};

// Runs `work` on its own thread; a hang (a deadlock) ends the test binary with a clear message,
// since the stuck thread cannot be unwound.
void runBounded(const char* what, std::function<void()> work, std::chrono::seconds bound = 120s) {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s: deadlock\n", what, static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    done.get();
}

// Waits until `count` passes `before` (audio moved); false after a hang bound.
template <typename Count>
bool waitForMore(Count count, int64_t before) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (count() <= before) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Opens and closes the connection's capture and playback devices `cycles` times, each time waiting
// until the device moved audio again.
void cycleDevices(SoundDeviceManager& manager, devtest::FakeCaptureLink& capture, devtest::FakePlaybackLink& playback,
                  const std::string& mode, const std::string& mic, const std::string& speaker, int cycles) {
    sound_fakes::FakeSoundConnection a{1};
    auto jobs = [&] {
        std::lock_guard lock(capture.mutex);
        return static_cast<int64_t>(capture.jobs.size());
    };
    auto mixed = [&] { return playback.frames_mixed.load(); };
    for (int i = 0; i < cycles; ++i) {
        manager.lock_backends();
        ASSERT_EQ(manager.open_capture_device(&a, 4, 10, mode, mic), 0u) << "cycle " << i;
        ASSERT_EQ(manager.open_playback_device(&a, mode, speaker), 0u) << "cycle " << i;
        manager.unlock_backends();
        ASSERT_TRUE(waitForMore(jobs, jobs())) << "no capture block in cycle " << i;
        ASSERT_TRUE(waitForMore(mixed, mixed())) << "no playback request in cycle " << i;
        manager.lock_backends();
        (void)manager.close_capture_device(&a);
        (void)manager.close_playback_device(&a);
        manager.unlock_backends();
        manager.wait_for_closed_devices();
    }
    EXPECT_TRUE(manager.used_open_ids().empty());
}

// A FIFO standing in for a sound card's period clock: the feeder writes one period of capture
// data every `period`, the drainer reads one period of playback data every `period`. Both reopen
// the FIFO after the device closes it.
class PacedFifo {
public:
    enum Role { kFeed, kDrain };
    PacedFifo(std::string path, Role role, size_t period_bytes, std::chrono::microseconds period)
        : m_path(std::move(path)), m_role(role), m_period_bytes(period_bytes), m_period(period) {
        if (mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + m_path);
    }
    ~PacedFifo() {
        m_stop = true;
        // Whoever waits in open() on the other side wakes up: a read-write open never blocks. The
        // poke then also keeps data moving until the thread has left, since a thread waiting in
        // write() on a full FIFO (or in read() on an empty one) has the poke as its other end once
        // the device's end is gone, and nothing else would ever wake it.
        const int poke = open(m_path.c_str(), O_RDWR | O_NONBLOCK);
        if (m_thread.joinable()) {
            std::vector<char> scratch(m_period_bytes, 0);
            while (!m_left) {
                if (poke >= 0) {
                    if (m_role == kFeed) (void)!read(poke, scratch.data(), scratch.size());
                    else (void)!write(poke, scratch.data(), scratch.size());
                }
                std::this_thread::sleep_for(1ms);
            }
            m_thread.join();
        }
        if (poke >= 0) close(poke);
    }
    // Until then, a device opening the FIFO waits in its open.
    void start() { m_thread = std::thread([this] { run(); }); }
    int64_t periods() const { return m_periods.load(); }
    // Unpaced: moves periods as fast as the device takes them.
    void setPaced(bool paced) { m_paced = paced; }

private:
    void run() {
        std::vector<char> buffer(m_period_bytes, 0);
        for (size_t i = 0; i < buffer.size(); i += 2) buffer[i] = static_cast<char>(i & 0x7F);
        while (!m_stop) {
            const int fd = open(m_path.c_str(), m_role == kFeed ? O_WRONLY : O_RDONLY);
            if (fd < 0) continue;
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                const ssize_t n = m_role == kFeed ? write(fd, buffer.data(), buffer.size())
                                                  : read(fd, buffer.data(), buffer.size());
                if (n <= 0) break;  // the device closed its end
                ++m_periods;
                if (!m_paced) continue;
                next += m_period;
                std::this_thread::sleep_until(next);
            }
            close(fd);
        }
        m_left = true;
    }
    std::string m_path;
    Role m_role;
    size_t m_period_bytes;
    std::chrono::microseconds m_period;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_left{false};  // run() has returned
    std::atomic<bool> m_paced{true};
    std::atomic<int64_t> m_periods{0};
    std::thread m_thread;
};

// ALSA PCM definitions over the two FIFOs, loaded through ALSA_CONFIG_PATH before the first open.
class SlowAlsaDevices {
public:
    SlowAlsaDevices()
        : capture(dir.file("capture.fifo"), PacedFifo::kFeed, 480 * 2, 10ms),
          playback(dir.file("playback.fifo"), PacedFifo::kDrain, 480 * 4, 10ms) {
        std::signal(SIGPIPE, SIG_IGN);  // the feeder writes after the device closed its end
        const std::string config = dir.file("asound.conf");
        std::ofstream out(config);
        out << "</usr/share/alsa/alsa.conf>\n"
            << "pcm.slowcapture { type file slave.pcm \"null\" file \"/dev/null\" infile \""
            << dir.file("capture.fifo") << "\" format \"raw\" }\n"
            << "pcm.slowplayback { type file slave.pcm \"null\" file \"" << dir.file("playback.fifo")
            << "\" format \"raw\" }\n";
        out.close();
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        playback.start();
    }
    ~SlowAlsaDevices() { unsetenv("ALSA_CONFIG_PATH"); }

    cvtest::TempDir dir;
    PacedFifo capture;
    PacedFifo playback;
};

}  // namespace

// A device thread that is inside, or about to enter, an audio callback while the device closes:
// the close must not hold the lock the callback waits for while it joins that thread.
TEST(DeviceTiming, AlsaDevicesThatBlockAPeriodOpenAndClose200TimesWhileAudioFlows) {
    SlowAlsaDevices devices;
    devices.capture.start();
    OnePlugin resources("alsa_linux64.so", ALSA_BACKEND_PATH);
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    playback.mix = devtest::ToneMix{};
    runBounded("opening and closing blocking ALSA devices", [&] {
        SoundDeviceManager manager(&capture, &playback, nullptr, resources.dir.path().c_str());
        cycleDevices(manager, capture, playback, "alsa", "slowcapture", "slowplayback", 200);
    });
}

TEST(DeviceTiming, FilePluginInRealTimeOpensAndCloses200TimesWhileAudioFlows) {
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("step 0\ndevice mic capture channels=1\ndevice spk playback channels=2\n"), 0);
    OnePlugin resources("file_linux64.so", FILE_BACKEND_PATH);
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    playback.mix = devtest::ToneMix{};
    runBounded("opening and closing file devices in real time", [&] {
        SoundDeviceManager manager(&capture, &playback, nullptr, resources.dir.path().c_str());
        cycleDevices(manager, capture, playback, "file", "mic", "spk", 200);
    });
}

// A device that blocks is paced by itself, not by the system clock: fed as fast as it takes data,
// it delivers audio faster than real time (a clock-paced thread needs at least the audio's length).
TEST(DeviceTiming, AlsaBlockingCaptureIsPacedByTheDevice) {
    SlowAlsaDevices devices;
    devices.capture.setPaced(false);
    devices.capture.start();
    OnePlugin resources("alsa_linux64.so", ALSA_BACKEND_PATH);
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    SoundDeviceManager manager(&capture, &playback, nullptr, resources.dir.path().c_str());
    sound_fakes::FakeSoundConnection a{1};
    manager.lock_backends();
    ASSERT_EQ(manager.open_capture_device(&a, 4, 10, "alsa", "slowcapture"), 0u);
    manager.unlock_backends();
    auto jobs = [&] {
        std::lock_guard lock(capture.mutex);
        return static_cast<int64_t>(capture.jobs.size());
    };
    ASSERT_TRUE(waitForMore(jobs, 0));
    const auto begin = std::chrono::steady_clock::now();
    // 4.5 s of audio in 10 ms periods: below the 5 s a never-blocking PCM may run ahead of the clock.
    constexpr int64_t kBlocks = 450;
    const auto limit = begin + 30s;
    while (jobs() < kBlocks + 1 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    manager.lock_backends();
    (void)manager.close_capture_device(&a);
    manager.unlock_backends();
    ASSERT_GE(jobs(), kBlocks + 1);
    // Moving a period costs microseconds; only the system clock would stretch 450 of them to 4.5 s.
    // The bound leaves a loaded machine almost 8 ms a period.
    EXPECT_LT(elapsed, 3500ms);
}

// A device whose open takes long (here: until its FIFO gets a writer) does not stall the audio of
// the devices already running.
TEST(DeviceTiming, ASlowOpenLetsOtherDevicesPlay) {
    SlowAlsaDevices devices;
    OnePlugin resources("alsa_linux64.so", ALSA_BACKEND_PATH);
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    playback.mix = devtest::ToneMix{};
    runBounded("a slow open next to a playing device", [&] {
        SoundDeviceManager manager(&capture, &playback, nullptr, resources.dir.path().c_str());
        sound_fakes::FakeSoundConnection a{1}, b{2};
        manager.lock_backends();
        ASSERT_EQ(manager.open_playback_device(&a, "alsa", "slowplayback"), 0u);
        manager.unlock_backends();
        auto mixed = [&] { return playback.frames_mixed.load(); };
        ASSERT_TRUE(waitForMore(mixed, 0));

        std::atomic<bool> opened{false};
        std::thread opener([&] {
            manager.lock_backends();
            EXPECT_EQ(manager.open_capture_device(&b, 4, 10, "alsa", "slowcapture"), 0u);
            manager.unlock_backends();
            opened = true;
        });
        // The capture open is held up in the plug-in; playback requests keep coming meanwhile.
        std::this_thread::sleep_for(50ms);
        const int64_t before = mixed();
        const bool flowing = waitForMore(mixed, before + 480 * 20);
        devices.capture.start();
        opener.join();
        EXPECT_TRUE(flowing) << "playback stalled while another device opened";
        EXPECT_TRUE(opened);
        manager.lock_backends();
        (void)manager.close_capture_device(&b);
        (void)manager.close_playback_device(&a);
        manager.unlock_backends();
    }, 60s);
}
