// A connection's sound devices on the library's real sound managers and the file plug-in: opening
// with busy retries, the encoder's codec, the hardware flags, the graceful end of playback, the
// echo pairing and the sound functions of the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturemanager.h"
#include "chanclients/property_tables.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "file_backend_harness.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"
#include "start_connection.h"
#include "tempdir/temp_dir.h"
#include "corvelant_common_lib/src/time/time_text.h"
#include "voice_server_script/voice_server_script.h"
#include "wav_file.h"

namespace {
// Drives the flat API and the connection handlers against the library's own sound managers, with a
// scripted file plug-in as the sound backend and a scripted server as the transport. The fixture
// links the plug-in into a temporary resources folder, installs the transport factory and then
// initialises the library, which reads both. Callbacks store what they see in process-wide state
// that the tests poll or wait on, for at most the bound below. The remaining evidence comes from
// return codes, the hardware flags, the plug-in's call log and the wave file it writes.
constexpr auto kHangBound = std::chrono::seconds(20);

// What the library's callbacks have reported. The callbacks are lambdas without captures, so they
// can't carry the fixture and reach this one static instance instead. It outlives a test, and the
// fields are read and written under the lock because a report may come from another thread.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    int status = 0;
    int shutdownsFinished = 0;

    static Events& get() {
        static Events events;
        return events;
    }
    // Returns at once if the predicate already holds, and false if it still fails after the bound.
    // The predicate runs with the lock held, so it reads the fields directly; calling finished()
    // there would lock the same non-recursive mutex twice.
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kHangBound, pred);
    }
    // For checks that expect the count to be right now, without waiting, such as a shutdown that
    // is reported before the call returns.
    int finished() {
        std::lock_guard<std::mutex> guard(lock);
        return shutdownsFinished;
    }
};

// The time in milliseconds that the graceful shutdown test feeds to the library as its monotonic
// clock. It is atomic because the library may read it on another thread while the test moves it
// on.
std::atomic<uint64_t> g_nowMs{100000};

// Called from the report of a change of the own client's variables, when a test sets it.
std::atomic<void (*)(uint64_t, int)> g_selfVariableReport{nullptr};

class LibrarySoundDevices : public ::testing::Test {
protected:
    // Runs before each test. The plug-in link and the transport factory have to be in place before
    // the library is initialised and a connection is spawned; an assertion that fails here keeps
    // the test body from running.
    void SetUp() override {
        std::filesystem::create_directory(m_resources.file("soundbackends"));
        std::filesystem::create_symlink(cvtest::FileBackendHarness::path(),
                                        m_resources.file("soundbackends/file_linux64.so"));
        // The ids mic, mic2 and spk are what the open calls take, while the names are what the
        // device lists show. The playback device writes its sound to out.wav, which a test can
        // read back.
        ASSERT_EQ(m_plugin.configure("step 1\ndevice mic capture name=Microphone\ndevice mic2 capture name=Headset\n"
                                     "device spk playback name=Speakers out=" +
                                     m_resources.file("out.wav") + "\ndefault capture mic\ndefault playback spk\n"),
                  0);
        m_factory.script = std::make_shared<voice_script::ServerScript>();
        ClientLibPrivate::setTransportFactory(m_factory.make());
        {
            // The static state still holds the previous test's values. A status of 4 left there
            // would let the wait in connect() succeed before anything is connected.
            std::lock_guard<std::mutex> guard(Events::get().lock);
            Events::get().status = 0;
            Events::get().shutdownsFinished = 0;
        }
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
            std::lock_guard<std::mutex> guard(Events::get().lock);
            Events::get().status = status;
            Events::get().changed.notify_all();
        };
        // Counted rather than flagged, so that a shutdown reported twice shows up as a wrong
        // number.
        ui.onPlaybackShutdownFinishedEvent = [](uint64_t) {
            std::lock_guard<std::mutex> guard(Events::get().lock);
            ++Events::get().shutdownsFinished;
            Events::get().changed.notify_all();
        };
        ClientUIFunctionsRare rare{};
        // The pointer is loaded once and then used, so a test that clears it in between can't
        // cause a call through null.
        rare.onClientSelfVariableUpdateEvent = [](uint64_t id, int flag, const char*, const char*) {
            if (auto report = g_selfVariableReport.load()) report(id, flag);
        };
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, m_resources.path().c_str()), 0u);
        m_library = ClientLibPrivate::instance();
    }
    // The report goes first so that changes during destruction no longer reach a test's function.
    // The library is destroyed while its transport factory and test clock are still installed, and
    // only then are both put back. Connections that a test left open end here too.
    void TearDown() override {
        g_selfVariableReport = nullptr;
        EXPECT_EQ(cv3client_destroyClientLib(), 0u);
        ClientLibPrivate::setTransportFactory(nullptr);
        setMonotonicClockForTesting({});
    }

    // Gives the test a shared reference besides the library's own. Tests that destroy the
    // connection themselves drop it first, or the handler object would live on past its
    // destruction in the library. On failure the result is null, since only EXPECT can be used in
    // a function that returns a value.
    std::shared_ptr<ServerConnectionHandler> spawn(uint64_t& id) {
        std::shared_ptr<ServerConnectionHandler> handler;
        EXPECT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
        EXPECT_EQ(m_library->getServerConnectionHandler(id, handler), 0u);
        return handler;
    }
    // Connects over the scripted transport; the own client 7 sits in channel 1.
    void connect(uint64_t id) {
        ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, 9987, "Alice"));
        // The status callback ignores the connection's id, so this wait suits one connecting
        // connection at a time. Callers wrap connect() in ASSERT_NO_FATAL_FAILURE because an
        // assertion here leaves only this helper.
        ASSERT_TRUE(Events::get().waitFor([] { return Events::get().status == 4; }));
    }
    // Lists the clientupdate commands in the order sent, read from the transport the factory made
    // last. The return code is cut off because it isn't part of what the tests compare; a command
    // without one is kept whole. The list is cumulative, so comparing it twice shows whether
    // anything was added.
    std::vector<std::string> sentUpdates() {
        std::vector<std::string> updates;
        for (const auto& c : (*m_factory.last)->sent())
            if (c.text.rfind("clientupdate ", 0) == 0) updates.push_back(c.text.substr(0, c.text.find(" return_code")));
        return updates;
    }
    // Picks the echo pairing lines out of the plug-in's call log and keeps their order. The walk
    // relies on a newline after the last line too: it puts the position at the end of the text,
    // which stops the loop.
    std::vector<std::string> echoCalls() {
        std::vector<std::string> calls;
        std::string all = m_plugin.calls(), line;
        for (size_t at = 0; at < all.size(); at = all.find('\n', at) + 1) {
            line = all.substr(at, all.find('\n', at) - at);
            if (line.rfind("associate", 0) == 0 || line.rfind("dissociate", 0) == 0) calls.push_back(line);
        }
        return calls;
    }

    // Declared before the harness and therefore destroyed after it, so the folder that holds the
    // plug-in link and out.wav is still there when the harness goes.
    cvtest::TempDir m_resources;
    cvtest::FileBackendHarness m_plugin;
    voice_script::ScriptTransportFactory m_factory;
    // Not owned; valid from the initialisation in SetUp until TearDown destroys the library.
    ClientLibPrivate* m_library = nullptr;
};

std::string flag(ServerConnectionHandler& h, size_t index) { return h.getClientSelfVariableAsString(index); }

TEST_F(LibrarySoundDevices, BusyDevicesAreTriedFourTimesWithNoLockHeldInBetween) {
    // An opening makes at most four attempts with a pause between two of them. Busy 3 times:
    // attempts 1 to 3 fail, the fourth succeeds, 3 pauses and code 0. Busy 4 times: the fourth
    // fails too, again 3 pauses because none follows the last attempt, and the code is 2326.
    struct Case {
        bool capture;
        int busyOpens;
        uint32_t code;
        int pauses;
    } cases[] = {
        {true, 1, 0, 1},    {true, 3, 0, 3},    {true, 4, 2326, 3},
        {false, 1, 0, 1},   {false, 3, 0, 3},   {false, 4, 2326, 3},
    };
    SoundDeviceManager& devices = m_library->soundDeviceManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.capture ? "capture" : "playback") + ", busy " + std::to_string(c.busyOpens));
        uint64_t id = 0;
        auto handler = spawn(id);
        const std::string device = c.capture ? "mic" : "spk";
        // The busy count never exceeds the number of attempts, so each case uses up its own
        // refusals and leaves none for the next one.
        ASSERT_EQ(m_plugin.control("fail_open " + device + " busy " + std::to_string(c.busyOpens)), 0);
        int pauses = 0;
        handler->setDeviceRetryPause([&] {
            ++pauses;
            // Another thread takes every lock an attempt holds; it would wait for ever if one were kept.
            auto probe = std::async(std::launch::async, [&] {
                // This has to run on a second thread: the handler's codec and handler locks are
                // recursive mutexes, so the opening thread could take them again even if the
                // attempt had kept them.
                devices.lock_backends();
                devices.unlock_backends();
                auto processing = m_library->captureManager().lock_processing();
                std::string text;
                float value = 0;
                (void)handler->getEncodeConfigValue("name", text);         // the codec lock
                (void)handler->getPlaybackConfigValueAsFloat("x", value);  // the outer lock
                (void)handler->isLocalTestOnly();                          // the handler lock
            });
            // A future from std::async waits for its thread when destroyed, so the probe has ended
            // before the pause returns and the next attempt takes the locks again.
            EXPECT_EQ(probe.wait_for(kHangBound), std::future_status::ready);
        });
        const uint32_t result = c.capture ? handler->openCaptureDevice("file", "") : handler->openPlaybackDevice("file", "");
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(pauses, c.pauses);
        const size_t index = c.capture ? prop::CLIENT_INPUT_HARDWARE : prop::CLIENT_OUTPUT_HARDWARE;
        // The flag follows the outcome of the whole opening, so failed attempts before a
        // successful one leave no trace in it.
        EXPECT_EQ(flag(*handler, index), c.code == 0 ? "1" : "0");
        std::string current;
        bool isDefault = false;
        // After a failed opening the connection must not keep a half-opened device: the query then
        // answers with the code for a missing capture device (2308) or playback device (2309).
        const uint32_t open = c.capture ? handler->getCurrentCaptureDevice(current, isDefault)
                                        : handler->getCurrentPlaybackDevice(current, isDefault);
        EXPECT_EQ(open, c.code == 0 ? 0u : (c.capture ? 2308u : 2309u));
        handler.reset();
        ASSERT_EQ(cv3client_destroyServerConnectionHandler(id), 0u);
        // Whether the opening worked or not, no open device may be left in the manager once the
        // connection is gone.
        EXPECT_TRUE(devices.used_open_ids().empty());
    }
}

// The report of the own input-hardware flag that an opening capture device sets calls back into
// the library while another thread sends hotkey notices: neither waits for the other. The report
// sleeps so that the notices run into the opening.
struct FlagReport {
    // Guards the two results, which the opening thread writes and the test thread reads. The
    // result starts at 1, so a report that never ran can't pass for a successful call.
    std::mutex lock;
    bool reported = false;
    unsigned clientIdResult = 1;
    static FlagReport& get() {
        static FlagReport report;
        return report;
    }
};

TEST_F(LibrarySoundDevices, TheHardwareFlagReportMayCallTheLibraryDuringHotkeyNotices) {
    uint64_t id = 0;
    auto handler = spawn(id);
    // Runs inside the library's own report, on the thread that opens the device. A lock that the
    // opening kept and the hotkey notices also want would show as a deadlock between the two
    // threads.
    g_selfVariableReport = [](uint64_t connection, int flag) {
        // Other variables of the own client are reported through the same callback; only the input
        // flag belongs to this test.
        if (flag != static_cast<int>(prop::CLIENT_INPUT_HARDWARE)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        uint16_t own = 0;
        const unsigned rc = cv3client_getClientID(connection, &own);
        // Taken after the library call and not around it, so the test adds no lock of its own to
        // the order being tested.
        std::lock_guard<std::mutex> guard(FlagReport::get().lock);
        FlagReport::get().clientIdResult = rc;
        FlagReport::get().reported = true;
    };
    // std::thread has no join with a time limit, so each thread sets a flag as its last step and
    // the test polls the flags against a deadline.
    std::atomic<bool> stop{false};
    std::atomic<bool> hotkeysDone{false};
    std::thread hotkeys([&] {
        while (!stop.load()) {
            (void)cv3client_notifyHotkeyStateChanged();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        hotkeysDone = true;
    });
    std::atomic<bool> openDone{false};
    std::atomic<unsigned> opened{1};
    std::thread opener([&] {
        // The result is stored before the done flag, so whoever sees the flag set also sees the
        // final code.
        opened = cv3client_openCaptureDevice(id, "file", nullptr);
        openDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!openDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The notices must go on until the opening has returned or timed out, or they might miss it.
    // After that their thread has until 5 s past the first deadline to leave its loop.
    stop = true;
    while (!hotkeysDone && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!openDone || !hotkeysDone) {
        // The threads hold the library's locks: nothing can be torn down, and waiting would hang.
        std::fprintf(stderr, "the capture opening or the hotkey notices did not return within 5 s\n");
        // _Exit runs no destructors and need not flush streams, so the message is written out by
        // hand. Leaving normally would destroy two threads that are still joinable, which ends in
        // std::terminate.
        std::fflush(stderr);
        std::_Exit(1);
    }
    opener.join();
    hotkeys.join();
    EXPECT_EQ(opened.load(), 0u);
    {
        std::lock_guard<std::mutex> guard(FlagReport::get().lock);
        EXPECT_TRUE(FlagReport::get().reported);
        EXPECT_EQ(FlagReport::get().clientIdResult, 0u);
    }
    EXPECT_EQ(flag(*handler, prop::CLIENT_INPUT_HARDWARE), "1");
    // Cleared before the connection goes, so that a flag change during its destruction doesn't run
    // the report again.
    g_selfVariableReport = nullptr;
    handler.reset();
    ASSERT_EQ(cv3client_destroyServerConnectionHandler(id), 0u);
}

TEST_F(LibrarySoundDevices, DeviceThatGoesAwayBetweenAttemptsLeavesTheFlagAtZero) {
    uint64_t id = 0;
    auto handler = spawn(id);
    // One busy answer is enough to reach the pause. The microphone is unplugged there, so the
    // second attempt finds no device and fails for another reason than the first; the test fixes
    // only that the code isn't 0.
    ASSERT_EQ(m_plugin.control("fail_open mic busy 1"), 0);
    handler->setDeviceRetryPause([&] { EXPECT_EQ(m_plugin.control("unplug mic"), 0); });
    EXPECT_NE(handler->openCaptureDevice("file", "mic"), 0u);
    EXPECT_EQ(flag(*handler, prop::CLIENT_INPUT_HARDWARE), "0");
    ASSERT_EQ(m_plugin.control("replug mic"), 0);
    // The same handler opens the device again, which shows that the failed opening left nothing
    // behind that blocks it. This attempt succeeds at once, so the pause that would unplug the
    // device isn't called.
    EXPECT_EQ(handler->openCaptureDevice("file", "mic"), 0u);
    EXPECT_EQ(flag(*handler, prop::CLIENT_INPUT_HARDWARE), "1");
}

TEST_F(LibrarySoundDevices, CaptureTakesTheOwnChannelsCodecAndSendsTheFlagsOnlyWhenConnected) {
    // Both cases end with the flags at 1 and differ in what is sent: without a connection the
    // updates stay empty, with one each flag goes out once, in the order in which the devices are
    // opened below.
    struct Case {
        const char* what;
        bool connected;
        const char* codecName;
        const char* quality;
        std::vector<std::string> updates;
    } cases[] = {
        {"no connection: codec 4, quality 10", false, "OPUS Voice", "10", {}},
        {"own channel's codec 5, quality 3", true, "OPUS Music", "3",
         {"clientupdate client_input_hardware=1", "clientupdate client_output_hardware=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t id = 0;
        auto handler = spawn(id);
        if (c.connected) {
            ASSERT_NO_FATAL_FAILURE(connect(id));
            // Comes before the capture device is opened, so the encoder has to pick up the
            // channel's codec at its creation rather than through a later change.
            handler->dispatchCommandText("notifychanneledited cid=1 reasonid=9 channel_codec=5 channel_codec_quality=3",
                                         nullptr, 0, 0);
            // A decoy: the own client is not in channel 2. If the last edited channel won, the
            // quality would read 1 instead of 3.
            handler->dispatchCommandText("notifychanneledited cid=2 reasonid=9 channel_codec=0 channel_codec_quality=1",
                                         nullptr, 0, 0);
        }
        ASSERT_EQ(cv3client_openCaptureDevice(id, "file", nullptr), 0u);
        ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", ""), 0u);
        std::string name, quality;
        EXPECT_EQ(handler->getEncodeConfigValue("name", name), 0u);
        EXPECT_EQ(handler->getEncodeConfigValue("quality", quality), 0u);
        EXPECT_EQ(name, c.codecName);
        EXPECT_EQ(quality, c.quality);
        EXPECT_EQ(flag(*handler, prop::CLIENT_INPUT_HARDWARE), "1");
        EXPECT_EQ(flag(*handler, prop::CLIENT_OUTPUT_HARDWARE), "1");
        EXPECT_EQ(sentUpdates(), c.updates);
        // Active already: nothing more is sent.
        EXPECT_EQ(cv3client_activateCaptureDevice(id), 3u);
        EXPECT_EQ(sentUpdates(), c.updates);
        handler.reset();
        if (c.connected) {
            ASSERT_EQ(cv3client_stopConnection(id, ""), 0u);
        }
        ASSERT_EQ(cv3client_destroyServerConnectionHandler(id), 0u);
    }
}

TEST_F(LibrarySoundDevices, GracefulShutdownEndsOnceWhenDrainedOrStale) {
    // With a clock that the test sets, the 5 s watchdog can be reached without waiting for 5 real
    // seconds.
    setMonotonicClockForTesting([] { return g_nowMs.load(); });
    g_nowMs = 100000;
    const std::string wave = m_resources.file("ding.wav");
    // 4800 samples at 48000 per second are 100 ms of sound, enough to leave something unplayed
    // while the device stands still.
    std::vector<int16_t> samples(4800, 3000);
    ASSERT_TRUE(writeWavFile(wave, WavFormat{48000, 1, 16, 0}, samples.data(), static_cast<uint32_t>(samples.size())));

    uint64_t id = 0;
    auto handler = spawn(id);
    // Through this base the test reads the time at which the graceful shutdown began; 0 means that
    // none has begun since the last opening.
    SoundConnection& side = *handler;
    // Without a playback device: nothing.
    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    EXPECT_EQ(side.getConnectionInfoValue(), 0u);

    // Nothing to play: closed and reported before the call returns.
    ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", nullptr), 0u);
    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    // Read without waiting, because with no sound left the report must already have come when the
    // call returns.
    EXPECT_EQ(Events::get().finished(), 1);
    EXPECT_EQ(flag(*handler, prop::CLIENT_OUTPUT_HARDWARE), "0");
    char* device = nullptr;
    EXPECT_EQ(cv3client_getCurrentPlaybackDevice(id, &device, nullptr), 2309u);

    // A wave that is not played out (the device is never stepped): the shutdown waits; begun twice,
    // it keeps its start; 5 s later the watchdog ends it.
    ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", nullptr), 0u);
    // Opening clears the start of the shutdown before; if it stayed, the new device would count as
    // already shutting down.
    EXPECT_EQ(side.getConnectionInfoValue(), 0u);
    ASSERT_EQ(handler->playWaveFile(wave), 0u);
    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    EXPECT_EQ(side.getConnectionInfoValue(), 100000u);
    // One second into the shutdown. The second begin must not move the start from 100000 to
    // 101000, or repeated calls could put the watchdog off again and again.
    g_nowMs = 101000;
    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    EXPECT_EQ(side.getConnectionInfoValue(), 100000u);
    EXPECT_EQ(handler->playWaveFile(wave), 2307u);  // no new sounds while it shuts down
    EXPECT_EQ(Events::get().finished(), 1);
    // The device stays open until the shutdown ends, so the flag may not drop when it begins.
    EXPECT_EQ(flag(*handler, prop::CLIENT_OUTPUT_HARDWARE), "1");
    // 105000 - 100000 = 5000 ms, so the watchdog is due. Had the second begin restarted it, only
    // 4000 ms would have passed and the wait below would run out.
    g_nowMs = 105000;
    ASSERT_TRUE(Events::get().waitFor([] { return Events::get().shutdownsFinished == 2; }));
    EXPECT_EQ(side.getConnectionInfoValue(), 100000u);  // the start stays until the next opening
    EXPECT_EQ(flag(*handler, prop::CLIENT_OUTPUT_HARDWARE), "0");

    // Reopened, a new shutdown is possible.
    ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", nullptr), 0u);
    EXPECT_EQ(side.getConnectionInfoValue(), 0u);
    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    // Nothing is queued on the new device, so this shutdown ends within the call, like the first:
    // one report for each of the three.
    EXPECT_EQ(Events::get().finished(), 3);
}

TEST_F(LibrarySoundDevices, EchoCancellationPairsTheCaptureWithThePlaybackOfItsMode) {
    uint64_t id = 0;
    auto handler = spawn(id);
    // Both devices are open before the setting changes, because a pairing needs a capture and a
    // playback device; here they are mic and spk.
    ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", nullptr), 0u);
    ASSERT_EQ(cv3client_openCaptureDevice(id, "file", nullptr), 0u);
    // The rows run in order on one connection and build on each other. "aec" and "echo_canceling"
    // act on the same setting: the first row turns it on, the fourth turns it off by the other
    // name. Only a real change reaches the plug-in.
    struct Case {
        const char* ident;
        const char* value;
        std::vector<std::string> calls;
    } cases[] = {
        {"aec", "true", {"associate mic spk"}},
        {"aec", "true", {}},  // unchanged
        {"vad", "true", {}},
        {"echo_canceling", "false", {"dissociate mic"}},
        {"echo_canceling", "true", {"associate mic spk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ident) + "=" + c.value);
        // Empties the log so that each row is compared with its own calls only.
        ASSERT_EQ(m_plugin.control("clear_calls"), 0);
        EXPECT_EQ(cv3client_setPreProcessorConfigValue(id, c.ident, c.value), 0u);
        EXPECT_EQ(echoCalls(), c.calls);
    }
}

TEST_F(LibrarySoundDevices, ComfortNoiseSettingsAreReappliedOnTheDevice) {
    const std::string wave = m_resources.file("blip.wav");
    // 2400 samples at 48000 per second last 50 ms, which keeps the number of steps until the wave
    // is played out small.
    std::vector<int16_t> blip(2400, 2000);
    ASSERT_TRUE(writeWavFile(wave, WavFormat{48000, 1, 16, 0}, blip.data(), static_cast<uint32_t>(blip.size())));
    // The API call passes the setting on to the open device, while the handler's setter only
    // stores it. In the second case the later change of volume_modifier must not carry the stored
    // comfort noise along, so the tail is expected to be silent.
    struct Case {
        const char* what;
        bool viaApi;  // else stored on the connection only, then another value through the API
        bool noise;
    } cases[] = {
        {"comfort_noise_enabled through the API", true, true},
        {"stored only, then volume_modifier through the API", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t id = 0;
        auto handler = spawn(id);
        ASSERT_NO_FATAL_FAILURE(connect(id));  // the device takes the settings of connected connections
        ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", nullptr), 0u);
        if (c.viaApi) {
            ASSERT_EQ(cv3client_setPlaybackConfigValue(id, "comfort_noise_enabled", "true"), 0u);
        } else {
            ASSERT_EQ(handler->setPlaybackConfigValue("comfort_noise_enabled", "true"), 0u);
            ASSERT_EQ(cv3client_setPlaybackConfigValue(id, "volume_modifier", "0"), 0u);
        }
        // The engine applies queued device settings before it collects played-out waves: once a
        // wave started after the setting is collected, the device has what it will get.
        ASSERT_EQ(handler->playWaveFile(wave), 0u);
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        // The device plays only when stepped, so the loop steps it until the engine reports the
        // wave as finished. The deadline turns a wave that never ends into a failure.
        while (!m_library->playbackManager().playback().isPlaybackFinished(handler.get())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            ASSERT_EQ(m_plugin.control("step playback"), 0);
        }
        ASSERT_EQ(m_plugin.control("step playback 10"), 0);  // a silent mix: only comfort noise
        // Closed before out.wav is read, so that the playback is over and the file is no longer
        // being written.
        ASSERT_EQ(cv3client_closePlaybackDevice(id), 0u);
        WavData played;
        std::string error;
        ASSERT_TRUE(readWavFile(m_resources.file("out.wav"), played, error)) << error;
        ASSERT_EQ(played.format.bits, 16u);
        // The last 10 steps of 480 samples for each channel: 4800 values in mono, 9600 in stereo.
        // Measured from the end of the file, the tail leaves out the wave itself.
        const size_t tail = 10 * 480 * played.format.channels;
        // Reading the bytes as 16-bit samples holds only because the format was checked just
        // above.
        const auto* samples = reinterpret_cast<const int16_t*>(played.bytes.data());
        const size_t count = played.bytes.size() / 2;
        ASSERT_GE(count, tail);
        size_t nonZero = 0;
        for (size_t i = count - tail; i < count; ++i) nonZero += samples[i] != 0;
        // Noise may contain zeros, so more than half of the tail has to be non-zero. In stereo
        // that is more than 4800 of 9600.
        EXPECT_EQ(nonZero > tail / 2, c.noise) << nonZero << " of " << tail;
        handler.reset();
        ASSERT_EQ(cv3client_stopConnection(id, ""), 0u);
        ASSERT_EQ(cv3client_destroyServerConnectionHandler(id), 0u);
    }
}

TEST_F(LibrarySoundDevices, ApiRefusesWhatIsMissingAndHandsOutListsAndPairs) {
    uint64_t id = 0;
    auto handler = spawn(id);
    char* text = nullptr;
    float value = -1;
    int isDefault = -1;
    // Without devices, each answers for its missing object and leaves the out pointer alone.
    struct Missing {
        // One signature for all calls, so that a single loop can check them. Each lambda uses the
        // out pointer it needs and ignores the other; the codes differ by the object that is
        // missing.
        const char* what;
        unsigned (*call)(uint64_t, char**, float*);
        unsigned code;
    } missing[] = {
        {"preprocessor value", [](uint64_t h, char** t, float*) { return cv3client_getPreProcessorConfigValue(h, "vad", t); }, 2304},
        {"preprocessor info", [](uint64_t h, char**, float* v) { return cv3client_getPreProcessorInfoValue(h, "rms", v); }, 2304},
        {"preprocessor set", [](uint64_t h, char**, float*) { return cv3client_setPreProcessorConfigValue(h, "vad", "true"); }, 2304},
        {"encoder", [](uint64_t h, char** t, float*) { return cv3client_getEncodeConfigValue(h, "bitrate", t); }, 2308},
        {"capture device", [](uint64_t h, char** t, float*) { return cv3client_getCurrentCaptureDevice(h, t, nullptr); }, 2308},
        {"capture mode", [](uint64_t h, char** t, float*) { return cv3client_getCurrentCaptureMode(h, t); }, 2308},
        {"playback value", [](uint64_t h, char**, float* v) { return cv3client_getPlaybackConfigValueAsFloat(h, "volume_modifier", v); }, 2309},
        {"playback set", [](uint64_t h, char**, float*) { return cv3client_setPlaybackConfigValue(h, "comfort_noise_enabled", "true"); }, 2309},
        {"playback device", [](uint64_t h, char** t, float*) { return cv3client_getCurrentPlaybackDevice(h, t, nullptr); }, 2309},
        {"playback mode", [](uint64_t h, char** t, float*) { return cv3client_getCurrentPlaybackMode(h, t); }, 2309},
    };
    for (const auto& m : missing) {
        EXPECT_EQ(m.call(id, &text, &value), m.code) << m.what;
        // No connection has this id, so the answer is the unknown connection's code, 1799, and not
        // that of a missing device.
        EXPECT_EQ(m.call(id + 1, &text, &value), 1799u) << m.what;
        EXPECT_EQ(text, nullptr) << m.what;
        EXPECT_EQ(value, -1) << m.what;
    }
    // Null pointers are refused; the local test mode's range is checked first.
    EXPECT_EQ(cv3client_openCaptureDevice(id, nullptr, nullptr), 1538u);
    EXPECT_EQ(cv3client_getEncodeConfigValue(id, nullptr, &text), 1538u);
    EXPECT_EQ(cv3client_getEncodeConfigValue(id, "name", nullptr), 1538u);
    EXPECT_EQ(cv3client_getPreProcessorInfoValue(id, "rms", nullptr), 1538u);
    EXPECT_EQ(cv3client_setPreProcessorConfigValue(id, "vad", nullptr), 1538u);
    // Connection 99 doesn't exist either, yet the null pointer decides the code, so the pointers
    // are checked before the connection is looked up.
    EXPECT_EQ(cv3client_setPlaybackConfigValue(99, nullptr, "1"), 1538u);
    EXPECT_EQ(cv3client_getDefaultCaptureMode(nullptr), 1538u);
    EXPECT_EQ(cv3client_getCaptureDeviceList(nullptr, nullptr), 1538u);
    EXPECT_EQ(cv3client_setLocalTestMode(99, 4), 1538u);
    // Modes 1 and 3 are both accepted, but only after mode 1 does the handler count as local test
    // only.
    EXPECT_EQ(cv3client_setLocalTestMode(id, 1), 0u);
    EXPECT_TRUE(handler->isLocalTestOnly());
    EXPECT_EQ(cv3client_setLocalTestMode(id, 3), 0u);
    EXPECT_FALSE(handler->isLocalTestOnly());

    // Modes and devices no backend knows.
    EXPECT_EQ(cv3client_openCaptureDevice(id, "nope", nullptr), 2321u);
    EXPECT_EQ(cv3client_openPlaybackDevice(id, "file", "nope"), 2321u);
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_OUTPUT_HARDWARE), "0");

    // Opened without a device id: the default device, flagged as such; with one: not.
    ASSERT_EQ(cv3client_openCaptureDevice(id, "file", nullptr), 0u);
    // The playback device named here is also the default one. It is still reported as not default
    // below, because the flag tells how the device was asked for.
    ASSERT_EQ(cv3client_openPlaybackDevice(id, "file", "spk"), 0u);
    ASSERT_EQ(cv3client_getCurrentCaptureDevice(id, &text, &isDefault), 0u);
    EXPECT_STREQ(text, "mic");
    EXPECT_EQ(isDefault, 1);
    // The strings handed out belong to the caller, who returns each through the library's own free
    // function.
    cv3client_freeMemory(text);
    ASSERT_EQ(cv3client_getCurrentPlaybackDevice(id, &text, &isDefault), 0u);
    EXPECT_STREQ(text, "spk");
    EXPECT_EQ(isDefault, 0);
    cv3client_freeMemory(text);
    ASSERT_EQ(cv3client_getCurrentPlaybackMode(id, &text), 0u);
    EXPECT_STREQ(text, "file");
    cv3client_freeMemory(text);

    // Identifiers the objects do not know, and values that are no number.
    text = nullptr;
    EXPECT_EQ(cv3client_getPreProcessorConfigValue(id, "nope", &text), 2305u);
    EXPECT_EQ(cv3client_getPreProcessorInfoValue(id, "nope", &value), 2305u);
    EXPECT_EQ(cv3client_getEncodeConfigValue(id, "nope", &text), 2306u);
    EXPECT_EQ(cv3client_getPlaybackConfigValueAsFloat(id, "nope", &value), 1538u);
    EXPECT_EQ(cv3client_setPlaybackConfigValue(id, "nope", "1"), 1538u);
    // A known identifier with an unusable value gets its own code, 1540, unlike the unknown
    // identifier above with 1538.
    EXPECT_EQ(cv3client_setPlaybackConfigValue(id, "volume_modifier", "loud"), 1540u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(value, -1);
    // -6 differs from the -1 that the refused calls left in place, so the value read next must
    // come from the setting.
    ASSERT_EQ(cv3client_setPlaybackConfigValue(id, "volume_modifier", "-6"), 0u);
    ASSERT_EQ(cv3client_getPlaybackConfigValueAsFloat(id, "volume_modifier", &value), 0u);
    EXPECT_FLOAT_EQ(value, -6.0f);
    ASSERT_EQ(cv3client_getEncodeConfigValue(id, "bitrate", &text), 0u);
    EXPECT_NE(std::string(text), "");
    cv3client_freeMemory(text);

    // Lists and pairs: {name, id}, each list ended by a null pointer.
    char*** devices = nullptr;
    ASSERT_EQ(cv3client_getCaptureDeviceList("file", &devices), 0u);
    ASSERT_NE(devices[0], nullptr);
    ASSERT_NE(devices[1], nullptr);
    EXPECT_EQ(devices[2], nullptr);
    std::vector<std::pair<std::string, std::string>> listed;
    // Frees from the inside out: the two strings, then the pair that points to them, and the outer
    // array only after the loop, which still walks through it.
    for (char*** pair = devices; *pair; ++pair) {
        listed.emplace_back((*pair)[0], (*pair)[1]);
        cv3client_freeMemory((*pair)[0]);
        cv3client_freeMemory((*pair)[1]);
        cv3client_freeMemory(*pair);
    }
    cv3client_freeMemory(devices);
    // The order of the devices isn't promised by this test, so both sides are compared sorted by
    // name.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Headset", "mic2"}, {"Microphone", "mic"}}));
    // For the list an unknown mode is no error: the result is an empty list, which still has to be
    // freed.
    ASSERT_EQ(cv3client_getPlaybackDeviceList("nope", &devices), 0u);
    EXPECT_EQ(devices[0], nullptr);
    cv3client_freeMemory(devices);

    char** pair = nullptr;
    ASSERT_EQ(cv3client_getDefaultPlaybackDevice("file", &pair), 0u);
    EXPECT_STREQ(pair[0], "Speakers");
    EXPECT_STREQ(pair[1], "spk");
    cv3client_freeMemory(pair[0]);
    cv3client_freeMemory(pair[1]);
    cv3client_freeMemory(pair);

    char** modes = nullptr;
    ASSERT_EQ(cv3client_getCaptureModeList(&modes), 0u);
    ASSERT_NE(modes[0], nullptr);
    EXPECT_STREQ(modes[0], "file");
    EXPECT_EQ(modes[1], nullptr);
    cv3client_freeMemory(modes[0]);
    cv3client_freeMemory(modes);
    ASSERT_EQ(cv3client_getDefaultPlaybackMode(&text), 0u);
    EXPECT_STREQ(text, "file");
    cv3client_freeMemory(text);
}

TEST(LibrarySoundApi, ArgumentChecksComeBeforeTheLibraryCheck) {
    // This test uses no fixture, because it needs a process in which no library is initialised.
    ASSERT_EQ(ClientLibPrivate::instance(), nullptr);
    // Mode 4 is out of range and gives 1538 even without a library. Mode 3 passes that check and
    // only then meets the missing library, 1801.
    EXPECT_EQ(cv3client_setLocalTestMode(1, 4), 1538u);
    EXPECT_EQ(cv3client_setLocalTestMode(1, 3), 1801u);
    EXPECT_EQ(cv3client_setPlaybackConfigValue(1, "agc", nullptr), 1538u);
    EXPECT_EQ(cv3client_setPlaybackConfigValue(1, "agc", "true"), 1801u);
    char* text = nullptr;
    EXPECT_EQ(cv3client_getDefaultCaptureMode(&text), 1801u);
    EXPECT_EQ(text, nullptr);
}
}  // namespace
