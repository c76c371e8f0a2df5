#include "playback/genericplayback.h"
#include "playback/playbackmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "decoding/decodemanagerclient.h"
#include "packet/incoming_packet.h"

#include "fake_decoder.h"
#include "fake_sound_connection.h"
#include "wave_fixture.h"

namespace com::corvelant::audio::playback {
namespace {

using sound_fakes::FakeSoundConnection;

struct EngineRig {
    std::atomic<uint64_t> now{100000};
    std::vector<std::tuple<DeviceKey, std::string, DeviceSettingValue>> settings;
    GenericPlayback engine{PlaybackCallbacks{},
                           [this](const DeviceKey& d, const std::string& k, const DeviceSettingValue& v) {
                               settings.emplace_back(d, k, v);
                           },
                           GenericPlayback::Options{[this] { return now.load(); }, 10, false}};
};

TEST(GenericPlayback, RegistrationAndUnknownConnections) {
    EngineRig rig;
    FakeSoundConnection connection;
    EXPECT_EQ(rig.engine.registerDevice(&connection), 0);
    EXPECT_EQ(rig.engine.registerDevice(&connection), 1);
    FakeSoundConnection stranger{2};
    EXPECT_EQ(rig.engine.unregisterDevice(&stranger), 1799);
    EXPECT_EQ(rig.engine.setPlaybackConfigValue(&stranger, "agc", "true"), 1799);
    EXPECT_EQ(rig.engine.unregisterDevice(&connection), 0);
}

// An idle program is not woken for nothing: with no connection registered and no device setting
// waiting, the housekeeping thread sleeps; a registration or a setting wakes it, and it sleeps
// again once the last connection has gone. Deadlines only bound a hang.
TEST(GenericPlayback, TheHousekeepingThreadSleepsWhileThereIsNothingToDo) {
    GenericPlayback engine{PlaybackCallbacks{}, nullptr, GenericPlayback::Options{monotonicMilliseconds, 1, true}};
    auto wait_for_cycles = [&](uint64_t at_least) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine.cycles() < at_least && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return engine.cycles() >= at_least;
    };
    // Sleeping: a 1 ms period would run dozens of cycles in this time even on a busy machine.
    auto stays_asleep = [&] {
        const uint64_t before = engine.cycles();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return engine.cycles() - before;
    };
    ASSERT_TRUE(wait_for_cycles(1));
    EXPECT_EQ(stays_asleep(), 0u);

    FakeSoundConnection connection;
    const uint64_t registered_at = engine.cycles();
    ASSERT_EQ(engine.registerDevice(&connection), 0);
    EXPECT_TRUE(wait_for_cycles(registered_at + 20));
    ASSERT_EQ(engine.unregisterDevice(&connection), 0);
    (void)stays_asleep();  // a cycle that was under way when the connection went
    EXPECT_EQ(stays_asleep(), 0u);

    const uint64_t queued_at = engine.cycles();
    engine.queueDeviceSetting(DeviceKey{"file", "spk"}, "comfort_noise_enabled");
    EXPECT_TRUE(wait_for_cycles(queued_at + 1));
    (void)stays_asleep();
    EXPECT_EQ(stays_asleep(), 0u);
}

TEST(GenericPlayback, WaveFileRefusals) {
    EngineRig rig;
    FakeSoundConnection connection;
    ASSERT_EQ(rig.engine.registerDevice(&connection), 0);
    EXPECT_EQ(rig.engine.playWaveFileHandle(&connection, "/nonexistent.wav", false, nullptr), 1538);
    uint64_t handle = 0;
    EXPECT_EQ(rig.engine.playWaveFileHandle(&connection, "/nonexistent.wav", false, &handle), 2051);
    connection.setGracefulStopTime(5);
    EXPECT_EQ(rig.engine.playWaveFile(&connection, "/nonexistent.wav"), 2307);
    EXPECT_EQ(rig.engine.unregisterDevice(&connection), 0);
}

TEST(GenericPlayback, GracefulStopCompletesWhenTheLastWaveEnds) {
    EngineRig rig;
    FakeSoundConnection connection;
    ASSERT_EQ(rig.engine.registerDevice(&connection), 0);
    wave_fixture::WaveSpec spec;
    spec.frames = 960;  // 20 ms
    spec.value = [](int32_t, int) { return 0.5; };
    const std::string path = ::testing::TempDir() + "/engine_short.wav";
    wave_fixture::writeFile(path, wave_fixture::makeWave(spec));
    uint64_t handle = 0;
    ASSERT_EQ(rig.engine.playWaveFileHandle(&connection, path, false, &handle), 0);
    EXPECT_EQ(handle, 1u);
    // Wait for the file layer's completions (the channel appears with the first block).
    const SpeakerChannelInfo mono(speaker::MASK_MONO);
    std::vector<int16_t> out(480);
    uint32_t mask = 0;
    while (mask == 0) {
        (void)rig.engine.fillConnection(&connection, out.data(), 480, 1, nullptr, &mask, &mono);
        std::this_thread::yield();
    }
    rig.now = 200000;
    connection.setGracefulStopTime(200000 - 4900);
    rig.engine.runCycle();  // the staleness scan: 4.9 s is not stale
    EXPECT_EQ(connection.gracefulStopsFinished(), 0);
    for (int i = 0; i < 5; ++i) (void)rig.engine.fillConnection(&connection, out.data(), 480, 1, nullptr, &mask, &mono);
    rig.engine.runCycle();  // the wave has ended: collected, and the drained connection completes
    EXPECT_EQ(connection.gracefulStopsFinished(), 1);
    EXPECT_EQ(rig.engine.unregisterDevice(&connection), 0);
    std::remove(path.c_str());
}

TEST(GenericPlayback, StaleGracefulStopIsForcedOnTheNextScan) {
    EngineRig rig;
    FakeSoundConnection connection, backwards{2};
    ASSERT_EQ(rig.engine.registerDevice(&connection), 0);
    ASSERT_EQ(rig.engine.registerDevice(&backwards), 0);
    auto decoder = std::make_shared<FakeDecoder>(16000, 1, 3000);
    ASSERT_EQ(rig.engine.setPlaybackConfigValue(&connection, "agc", "false"), 0);
    ASSERT_TRUE(rig.engine.startTalkerWith(&connection, 3, 0.0f, false, decoder, 0));  // never drains
    EXPECT_FALSE(rig.engine.isPlaybackFinished(&connection));
    const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    std::vector<int16_t> out(960);
    uint32_t mask = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.engine.fillConnection(&connection, out.data(), 480, 2, nullptr, &mask, &stereo), 0);
    EXPECT_EQ(mask, 0x3u);
    EXPECT_NEAR(out[479 * 2], 3000, 40);  // 16 kHz voice resampled into the 48 kHz mix
    connection.setGracefulStopTime(rig.now);
    backwards.setGracefulStopTime(rig.now + 1000);  // the clock went back
    rig.engine.runCycle();  // cycle 0 scans
    EXPECT_EQ(connection.gracefulStopsFinished(), 0);
    EXPECT_EQ(backwards.gracefulStopsFinished(), 1);
    rig.now += 5000;
    for (int i = 1; i < GenericPlayback::kStaleScanEvery; ++i) rig.engine.runCycle();
    EXPECT_EQ(connection.gracefulStopsFinished(), 0);  // no scan in between
    rig.engine.runCycle();  // cycle 100 scans
    EXPECT_EQ(connection.gracefulStopsFinished(), 1);
    EXPECT_EQ(rig.engine.unregisterDevice(&connection), 0);
    EXPECT_EQ(rig.engine.unregisterDevice(&backwards), 0);
    EXPECT_EQ(connection.talkStarts().size(), 1u);
    EXPECT_EQ(connection.talkStops().size(), 1u);
}

TEST(GenericPlayback, ComfortNoiseSettingsComeFromConnectedConnections) {
    EngineRig rig;
    FakeSoundConnection a{1}, b{2}, offline{3};
    offline.setConnectStatus(1);
    for (auto* c : {&a, &b, &offline}) ASSERT_EQ(rig.engine.registerDevice(c), 0);
    ASSERT_EQ(rig.engine.setPlaybackConfigValue(&a, "comfort_noise_volume_db", "-50"), 0);
    ASSERT_EQ(rig.engine.setPlaybackConfigValue(&b, "comfort_noise_volume_db", "-45"), 0);
    ASSERT_EQ(rig.engine.setPlaybackConfigValue(&offline, "comfort_noise_volume_db", "0"), 0);
    ASSERT_EQ(rig.engine.setPlaybackConfigValue(&offline, "comfort_noise_enabled", "true"), 0);
    const DeviceKey first{"m", "d1"}, second{"m", "d2"};
    rig.engine.queueDeviceSetting(first, "comfort_noise_enabled");
    rig.engine.queueDeviceSetting(second, "comfort_noise_enabled");  // the first queued identity stays
    rig.engine.queueDeviceSetting(first, "comfort_noise_volume_db");
    rig.engine.runCycle();
    ASSERT_EQ(rig.settings.size(), 2u);
    EXPECT_EQ(std::get<0>(rig.settings[0]), first);
    EXPECT_EQ(std::get<bool>(std::get<2>(rig.settings[0])), false);  // only the offline one enables it
    EXPECT_EQ(std::get<float>(std::get<2>(rig.settings[1])), -45.0f);
    for (auto* c : {&a, &b, &offline}) EXPECT_EQ(rig.engine.unregisterDevice(c), 0);
}

TEST(PlaybackManager, SharedMixerDeferredRemovalAndFillResults) {
    PlaybackManager manager(PlaybackManager::Callbacks{}, GenericPlayback::Options{monotonicMilliseconds, 10, false});
    FakeSoundConnection a{1}, b{2};
    GenericPlayback* engine = nullptr;
    DecodeManagerClient* decoders = nullptr;
    ASSERT_EQ(manager.open_device(&a, "m", "d", false, engine, decoders), 0);
    EXPECT_NE(engine, nullptr);
    EXPECT_NE(decoders, nullptr);
    EXPECT_EQ(manager.open_device(&a, "m", "other", false, engine, decoders), 2312);
    ASSERT_EQ(manager.open_device(&b, "m", "d", false, engine, decoders), 0);
    const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    std::vector<int16_t> out(960);
    uint32_t mask = 0;
    EXPECT_EQ(manager.fill_device_samples("m", "d", stereo, out.data(), 480, mask), 2327);  // nothing plays
    EXPECT_EQ(mask, 0u);

    std::string mode, device;
    manager.close_device(&a, mode, device);
    EXPECT_EQ(device, "d");
    EXPECT_TRUE(manager.hasMixer("m", "d"));
    // Closing the last connection while its device is being filled: the fill ends it.
    manager.setFillHook([&] {
        manager.close_device(&b, mode, device);
        EXPECT_TRUE(manager.hasMixer("m", "d"));
    });
    (void)manager.fill_device_samples("m", "d", stereo, out.data(), 480, mask);
    EXPECT_FALSE(manager.hasMixer("m", "d"));
    EXPECT_EQ(manager.fill_device_samples("m", "d", stereo, out.data(), 480, mask), 2309);
    EXPECT_EQ(manager.get_mode(&b, mode), 2309);
}

TEST(PlaybackManager, ComfortNoiseReachesTheDeviceMixer) {
    PlaybackManager manager(PlaybackManager::Callbacks{}, GenericPlayback::Options{monotonicMilliseconds, 10, false});
    FakeSoundConnection a{1};
    GenericPlayback* engine = nullptr;
    DecodeManagerClient* decoders = nullptr;
    ASSERT_EQ(manager.open_device(&a, "m", "d", false, engine, decoders), 0);
    ASSERT_EQ(engine->setPlaybackConfigValue(&a, "comfort_noise_enabled", "true"), 0);
    ASSERT_EQ(engine->setPlaybackConfigValue(&a, "comfort_noise_volume_db", "0.5"), 0);
    manager.refresh_config_value(&a, "comfort_noise_enabled");
    manager.refresh_config_value(&a, "comfort_noise_volume_db");
    engine->runCycle();
    const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    std::vector<int16_t> out(960);
    uint32_t mask = 0;
    EXPECT_EQ(manager.fill_device_samples("m", "d", stereo, out.data(), 480, mask), 0);
    EXPECT_EQ(mask, 0x3u);  // the noise of a silent device
    std::string mode, device;
    manager.close_device(&a, mode, device);
}

// A connection that runs a hook when it hears of a talker's stop, as a connection handler does
// under its handler lock.
class StopHookConnection final : public FakeSoundConnection {
public:
    using FakeSoundConnection::FakeSoundConnection;
    std::function<void()> onStop;
    void onTalkStatusChanged(uint16_t clientId, bool whisper) override {
        FakeSoundConnection::onTalkStatusChanged(clientId, whisper);
        if (auto hook = std::exchange(onStop, nullptr)) hook();
    }
};

// A close while a client talks reports the talk stop; the handler takes its lock for that report,
// and under the same lock another thread's "initserver" refreshes the comfort noise here. The
// report must not wait behind the manager lock, or the two threads deadlock.
TEST(PlaybackManager, TalkStopReportOfACloseWaitsForNoManagerLock) {
    PlaybackManager manager(PlaybackManager::Callbacks{}, GenericPlayback::Options{monotonicMilliseconds, 10, false});
    StopHookConnection a{1};
    GenericPlayback* engine = nullptr;
    DecodeManagerClient* decoders = nullptr;
    ASSERT_EQ(manager.open_device(&a, "m", "d", false, engine, decoders), 0);
    // The own voice looped back: a talker the decode manager knows, as the close stops it there too.
    std::vector<uint8_t> datagram(16, 0);
    datagram[14] = 1;  // client id 1, the connection's own
    datagram[15] = 4;  // codec
    datagram.insert(datagram.end(), {1, 2, 3});
    decoders->on_voice_packet(1, &a, std::make_unique<IncomingPacket>(datagram.data(), datagram.size()),
                              VoiceTalkerSettings{.own = true});
    ASSERT_EQ(a.talkStarts().size(), 1u);

    struct Seen {
        std::string mode, device;
        uint16_t reopened = 0;
        std::string secondCloseMode, secondCloseDevice;
    };
    std::promise<Seen> done;
    std::future<Seen> seen = done.get_future();
    std::thread other;
    bool inTime = false;
    a.onStop = [&] {
        other = std::thread([&] {
            Seen s;
            manager.refresh_config_value(&a, "comfort_noise_enabled");
            manager.get_device_info(&a, s.mode, s.device);
            s.reopened = manager.open_device(&a, "m", "d2", false, engine, decoders);
            manager.close_device(&a, s.secondCloseMode, s.secondCloseDevice);  // the running close owns it
            done.set_value(s);
        });
        // Bounds only a deadlock: on failure the other thread goes on once the close ends.
        inTime = seen.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    std::string mode, device;
    manager.close_device(&a, mode, device);
    other.join();
    EXPECT_TRUE(inTime) << "the talk-stop report waited for the manager lock";
    const Seen s = seen.get();
    EXPECT_EQ(s.mode, "m");  // the device stays the connection's until its playback has stopped
    EXPECT_EQ(s.device, "d");
    EXPECT_EQ(s.reopened, cverr::sound_handler_has_device);
    EXPECT_EQ(s.secondCloseDevice, "");
    EXPECT_EQ(mode, "m");
    EXPECT_EQ(device, "d");
    EXPECT_EQ(a.talkStops().size(), 1u);
    EXPECT_FALSE(manager.hasMixer("m", "d"));
    EXPECT_FALSE(manager.hasMixer("m", "d2"));

    // Closed for good: the connection opens again.
    ASSERT_EQ(manager.open_device(&a, "m", "d", false, engine, decoders), 0);
    manager.close_device(&a, mode, device);
    EXPECT_FALSE(manager.hasMixer("m", "d"));
}

}  // namespace
}  // namespace com::corvelant::audio::playback
