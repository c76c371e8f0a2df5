#include "playback/playback_wave_file_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <list>
#include <memory>
#include <set>
#include <thread>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "fake_sound_connection.h"
#include "files/async_file.h"
#include "playback/playback_server_connection_data.h"
#include "tempdir/temp_dir.h"
#include "wave_fixture.h"

namespace com::corvelant::audio::playback {
namespace {

using wave_fixture::MemoryFile;
using wave_fixture::MemoryWaveSource;
using wave_fixture::WaveSpec;

struct WaveRig {
    sound_fakes::FakeSoundConnection connection;
    Server_Connection_Data data{&connection, 48000, nullptr};
    std::shared_ptr<MemoryFile> file;
    Wave_Play_Data* wave = nullptr;
    uint64_t handle = 0;

    WaveRig(const WaveSpec& spec, bool loop) {
        file = std::make_shared<MemoryFile>(wave_fixture::makeWave(spec));
        auto reader = std::make_unique<WaveReader>(std::make_unique<MemoryWaveSource>(file));
        auto owned = std::make_unique<Wave_Play_Data>(std::move(reader), &data, nullptr, loop);
        wave = owned.get();
        EXPECT_EQ(wave->start(), 0);
        EXPECT_TRUE(data.newWaveHandle(loop, handle));
        data.insertWave(handle, std::move(owned));
        file->runPending();
    }
    ~WaveRig() { data.stop(); }

    // One 10 ms fill of the connection's mix on a layout; runs the completions and a collection pass.
    std::vector<int16_t> fill(const SpeakerChannelInfo& layout, uint32_t& mask) {
        std::vector<int16_t> out(size_t(480) * layout.channelCount(), -1);
        mask = 0;
        data.renderMix(out.data(), 480, &layout, &mask);
        std::list<Sender_Data*> finished;
        std::set<SoundConnection*> drain;
        data.collect(finished, drain);
        file->runPending();
        return out;
    }
};

TEST(WavePlayback, FormatsAndChannelCountsPlayTheirSignal) {
    struct Row {
        uint16_t tag;
        uint16_t bits;
        uint16_t channels;
        uint32_t mask;
        uint32_t rate;
    };
    const Row rows[] = {{1, 8, 1, 0, 48000},        {1, 16, 2, 0, 48000},      {1, 24, 1, 0, 44100},
                        {1, 32, 2, 0, 48000},       {3, 32, 1, 0, 48000},      {0xFFFE, 16, 6, 0x3F, 48000},
                        {0xFFFE, 32, 4, 0x33, 16000}};
    const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    for (const Row& row : rows) {
        WaveSpec spec;
        spec.formatTag = row.tag;
        spec.bitsPerSample = row.bits;
        spec.channels = row.channels;
        spec.channelMask = row.mask;
        spec.extensibleFloat = row.tag == 0xFFFE && row.bits == 32;
        spec.sampleRate = row.rate;
        spec.frames = int32_t(row.rate / 10);  // 100 ms
        spec.value = [](int32_t, int) { return 0.25; };
        WaveRig rig(spec, false);
        ASSERT_TRUE(rig.wave->hasChannel()) << row.tag << "/" << row.bits << "/" << row.channels;
        uint32_t mask = 0;
        rig.fill(stereo, mask);
        auto out = rig.fill(stereo, mask);
        EXPECT_EQ(mask, 0x3u);
        EXPECT_GT(out[200 * 2], 4000) << row.tag << "/" << row.bits << "/" << row.channels;
        int fills = 2;
        while (rig.data.waveCount() != 0 && fills < 30) {
            rig.fill(stereo, mask);
            ++fills;
        }
        EXPECT_EQ(rig.data.waveCount(), 0u) << "a played file is collected";
        EXPECT_GE(fills, 10);
    }
}

TEST(WavePlayback, ShortFileRingIsSizedFromItsLength) {
    WaveSpec spec;
    spec.sampleRate = 44100;
    spec.frames = 2 * 44100;
    WaveRig rig(spec, false);
    EXPECT_EQ(rig.wave->ringCapacity(), int32_t(float(spec.frames + 20) * (48000.0f / 44100.0f) * 1.0f * 2.0f));
    EXPECT_EQ(rig.file->readSizes().back(), uint32_t(spec.frames) * 2u);  // the whole file at once
}

TEST(WavePlayback, ShortLoopIsReadOnceAndPlaysUntilClosed) {
    WaveSpec spec;
    spec.frames = 4800;  // 100 ms
    spec.value = [](int32_t, int) { return 0.5; };
    WaveRig rig(spec, true);
    EXPECT_TRUE(rig.wave->ringFrozen());
    const int reads = rig.file->reads();
    const SpeakerChannelInfo mono(speaker::MASK_MONO);
    uint32_t mask = 0;
    for (int i = 0; i < 50; ++i) {
        auto out = rig.fill(mono, mask);
        ASSERT_GT(out[10], 10000) << i;
    }
    EXPECT_EQ(rig.file->reads(), reads);
    EXPECT_EQ(rig.data.waveCount(), 1u);
    EXPECT_TRUE(rig.data.isIdle());  // only a looping file left
    rig.data.closeWave(rig.handle);
    EXPECT_EQ(rig.data.waveCount(), 0u);
}

TEST(WavePlayback, LongLoopRestartsReadingAtTheStart) {
    WaveSpec spec;
    spec.sampleRate = 8000;
    spec.frames = 8000 * 5;  // 5 s: streamed
    WaveRig rig(spec, true);
    EXPECT_FALSE(rig.wave->ringFrozen());
    EXPECT_EQ(rig.wave->ringCapacity(), 48000 * 8);
    const SpeakerChannelInfo mono(speaker::MASK_MONO);
    uint32_t mask = 0;
    for (int i = 0; i < 700; ++i) rig.fill(mono, mask);  // 7 s
    // 4 s first, then one-second blocks: the fifth second, then the file again from frame 0.
    auto sizes = rig.file->readSizes();
    ASSERT_GE(sizes.size(), 5u);
    EXPECT_EQ(sizes[2], 8000u * 4 * 2);
    EXPECT_EQ(sizes[3], 8000u * 2);
    EXPECT_GE(sizes.size(), 6u);  // reading went on past the end of the file: from frame 0 again
    EXPECT_FALSE(rig.wave->finished());
}

TEST(WavePlayback, PauseBeforeTheFirstBlockHasNoEffectAndAfterItSilences) {
    WaveSpec spec;
    spec.frames = 48000;
    spec.value = [](int32_t, int) { return 0.5; };
    sound_fakes::FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    auto file = std::make_shared<MemoryFile>(wave_fixture::makeWave(spec));
    Wave_Play_Data wave(std::make_unique<WaveReader>(std::make_unique<MemoryWaveSource>(file)), &data, nullptr, false);
    ASSERT_EQ(wave.start(), 0);
    wave.pause(true);
    file->runPending();
    const SpeakerChannelInfo mono(speaker::MASK_MONO);
    std::vector<int16_t> out(480);
    uint32_t mask = 0;
    data.renderMix(out.data(), 480, &mono, &mask);
    EXPECT_EQ(mask, 1u);
    wave.pause(true);
    mask = 0;
    data.renderMix(out.data(), 480, &mono, &mask);
    EXPECT_EQ(mask, 0u);
    wave.pause(false);
    data.renderMix(out.data(), 480, &mono, &mask);
    EXPECT_EQ(mask, 1u);
}

TEST(WavePlayback, BrokenFileEndsWithoutSound) {
    sound_fakes::FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    auto file = std::make_shared<MemoryFile>(std::vector<uint8_t>(100, 'x'));
    Wave_Play_Data wave(std::make_unique<WaveReader>(std::make_unique<MemoryWaveSource>(file)), &data, nullptr, false);
    EXPECT_EQ(wave.start(), 0);
    file->runPending();
    EXPECT_TRUE(wave.finished());
    EXPECT_FALSE(wave.hasChannel());
}

}  // namespace
}  // namespace com::corvelant::audio::playback

namespace com::corvelant::audio::playback {
namespace {

// Closing a wave file while the completion of its read is running (stopped at the owner's lock,
// which the test holds): the close waits for the completion, which then starts nothing new. ASan
// sees the completion use a freed ring or resampler otherwise.
TEST(WavePlayback, ClosingWhileItsReadCompletionRunsWaitsForIt) {
    cvtest::TempDir dir;
    const std::string path = dir.file("long.wav");
    WaveSpec spec;
    spec.sampleRate = 44100;  // resampled to the mixing rate
    spec.frames = 44100 * 12;
    spec.value = [](int32_t f, int) { return 0.3 * std::sin(2 * M_PI * 440.0 * f / 44100.0); };
    wave_fixture::writeFile(path, wave_fixture::makeWave(spec));
    const SpeakerChannelInfo mono(speaker::MASK_MONO);

    sound_fakes::FakeSoundConnection connection;
    Server_Connection_Data data{&connection, 48000, nullptr};
    for (int round = 0; round < 4; ++round) {
        auto owned = std::make_unique<Wave_Play_Data>(path, &data, nullptr, /*loop=*/false);
        Wave_Play_Data* wave = owned.get();
        ASSERT_EQ(wave->start(), 0);
        uint64_t handle = 0;
        ASSERT_TRUE(data.newWaveHandle(false, handle));
        data.insertWave(handle, std::move(owned));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!wave->hasChannel() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(wave->hasChannel());
        // Play 2.5 s, so the ring has room for the next read.
        std::vector<int16_t> out(480);
        uint32_t mask = 0;
        for (int i = 0; i < 250; ++i) data.renderMix(out.data(), 480, &mono, &mask);

        std::thread closer;
        {
            std::unique_lock owner(data.mutex());
            std::list<Sender_Data*> finished;
            std::set<SoundConnection*> drain;
            data.collect(finished, drain);  // issues the next read; its completion waits for `owner`
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            closer = std::thread([&] { data.closeWave(handle); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        closer.join();
        EXPECT_EQ(data.waveCount(), 0u);
    }
    data.stop();
}

}  // namespace
}  // namespace com::corvelant::audio::playback

namespace com::corvelant::audio::playback {
namespace {

// Reads over the asynchronous file layer whose completions report the thread they run on and
// whether one is running; destroying the source waits for a running one, as the file layer does.
struct Watched {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t thread = 0;
    int running = 0;
};

class WatchedFileSource final : public WaveSource {
public:
    WatchedFileSource(std::shared_ptr<AsyncFile> file, std::shared_ptr<Watched> watched)
        : m_file(std::move(file)), m_watched(std::move(watched)) {}
    int read(uint64_t offset, uint32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
             AsyncFile::Completion completion) override {
        return AsyncFile::read(m_file, offset, bytes, std::move(dest),
                               [watched = m_watched, completion = std::move(completion)](
                                   bool ok, uint32_t got, std::shared_ptr<IAsyncBuffer> buffer) {
                                   {
                                       std::lock_guard lock(watched->mutex);
                                       watched->thread = static_cast<pid_t>(::syscall(SYS_gettid));
                                       ++watched->running;
                                   }
                                   watched->changed.notify_all();
                                   completion(ok, got, std::move(buffer));
                                   {
                                       std::lock_guard lock(watched->mutex);
                                       --watched->running;
                                   }
                                   watched->changed.notify_all();
                               });
    }

private:
    std::shared_ptr<AsyncFile> m_file;
    std::shared_ptr<Watched> m_watched;
};

// Waits (bounded only against a hang) until thread `tid` of this process sleeps: blocked on a
// lock or a wait, not running.
bool sleeps(pid_t tid) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The init completion is held (at the owner's lock, which the test takes first) after it has read
// the file's format, while another thread closes the wave: the close waits for the completion,
// which then adds no ring reader and starts no read. Every use of the reader by the completion
// is ordered with the close, so ThreadSanitizer finds no race on it and the reader is never used
// once the close has let it go.
TEST(WavePlayback, ClosingWhileItsInitCompletionRunsWaitsForIt) {
    cvtest::TempDir dir;
    const std::string path = dir.file("init.wav");
    WaveSpec spec;
    spec.sampleRate = 44100;
    spec.frames = 44100;
    wave_fixture::writeFile(path, wave_fixture::makeWave(spec));

    sound_fakes::FakeSoundConnection connection;
    Server_Connection_Data data{&connection, 48000, nullptr};
    AsyncFileService service;  // outlives the file opened on it
    for (int round = 0; round < 3; ++round) {
        auto watched = std::make_shared<Watched>();
        auto wave = std::make_unique<Wave_Play_Data>(
            std::make_unique<WaveReader>(std::make_unique<WatchedFileSource>(AsyncFile::open(path, service), watched)),
            &data, nullptr, /*loop=*/false);
        std::unique_lock owner(data.mutex());
        ASSERT_EQ(wave->start(), 0);
        // The completion that ends the chunk walk runs the init callback, which stops at the
        // owner's lock.
        // The chunk walk's earlier completions end by themselves; the one that sleeps while it
        // runs is the held one.
        for (bool held = false; !held;) {
            pid_t completion_thread = 0;
            {
                std::unique_lock lock(watched->mutex);
                ASSERT_TRUE(watched->changed.wait_for(lock, std::chrono::seconds(60), [&] { return watched->running == 1; }));
                completion_thread = watched->thread;
            }
            ASSERT_TRUE(sleeps(completion_thread));
            std::lock_guard lock(watched->mutex);
            held = watched->running == 1 && watched->thread == completion_thread;
        }
        std::atomic<pid_t> closer_thread{0};
        std::thread closer([&] {
            closer_thread = static_cast<pid_t>(::syscall(SYS_gettid));
            wave.reset();
        });
        while (closer_thread.load() == 0) std::this_thread::yield();
        ASSERT_TRUE(sleeps(closer_thread.load()));
        owner.unlock();
        closer.join();
        std::lock_guard lock(watched->mutex);
        EXPECT_EQ(watched->running, 0);
    }
    data.stop();
}

}  // namespace
}  // namespace com::corvelant::audio::playback
