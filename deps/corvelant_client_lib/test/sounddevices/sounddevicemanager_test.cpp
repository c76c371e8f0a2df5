// The device manager over the file plug-in (and the tiny loader plug-ins): loading, queries, opening
// and sharing, mask repairs, echo pairing and device events.
#include "sounddevices/sounddevicemanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "corvelog/log.h"
#include "device_link_fakes.h"
#include "fake_sound_connection.h"
#include "file_backend_harness.h"
#include "tempdir/temp_dir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Collects each message the sink receives with its level. The lambda captures this, so the object
// must stay where it was built. Lines is declared before sink, so it exists before the first
// message can arrive and outlives the sink on destruction.
struct LogCapture {
    std::vector<std::pair<std::string, int>> lines;
    LogUser sink{[this](const char* message, int level, const char*, uint64_t, const char*, const char*) {
        lines.emplace_back(message, level);
    }};
    // Text may match anywhere in a message, but the level must match exactly, and both must hold
    // for the same line.
    bool has(const std::string& text, int level) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.first.find(text) != std::string::npos && l.second == level; });
    }
};

// A global because the manager is handed a plain function, which cannot carry a test's state. The
// direction is 0 for playback and 1 for capture, as in get_mode_list and get_device_list. start()
// clears it, and tests clear it again before a step whose changes they compare exactly.
std::vector<std::pair<std::string, int>> g_list_changes;
void onListChanged(const char* mode, int direction) { g_list_changes.emplace_back(mode, direction); }

// A resources folder whose "soundbackends" holds links to the given plug-ins (name -> library).
struct Resources {
    cvtest::TempDir dir;
    explicit Resources(const std::vector<std::pair<std::string, std::string>>& plugins) {
        std::filesystem::create_directory(dir.file("soundbackends"));
        for (const auto& [name, target] : plugins)
            std::filesystem::create_symlink(target, dir.file("soundbackends/" + name));
    }
};

// Members are destroyed in reverse order, so the manager goes before the links, the plug-in folder
// and the plug-in harness declared above it, whose addresses or files it was given.
class DeviceManagerTest : public ::testing::Test {
protected:
    // Settings go in before the manager is built, so that it finds the devices when it loads the
    // plug-in. Clearing the calls at the end keeps the loading steps out of what the tests
    // compare. Call it once, before the first calls(): the offset in seen is not reset here.
    void start(const std::string& settings) {
        g_list_changes.clear();
        ASSERT_EQ(plugin.configure("step 1\n" + settings), 0);
        manager = std::make_unique<SoundDeviceManager>(&capture, &playback, &onListChanged, resources.dir.path().c_str());
        // Opens that meet a busy device are retried. Without a pause between attempts the failure
        // tests finish at once; BusyRetryLetsAudioCallbacksRun sets its own pause.
        manager->set_busy_retry_pause(std::chrono::milliseconds(0));
        plugin.control("clear_calls");
    }
    // Calls the plug-in saw since the last look.
    std::string calls() {
        // The plug-in returns its whole record each time, so seen remembers how much was already
        // handed out. A test can thus compare only the calls of its latest step, and a bare
        // calls() discards what a setup step produced.
        const std::string all = plugin.calls();
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    // The open runs between lock_backends and unlock_backends, and the result code is returned
    // after the unlock, so a failed open leaves nothing locked. The address of c identifies the
    // user of the device (capture.items is keyed by it), so the same object must be passed to
    // close it.
    uint32_t openCapture(sound_fakes::FakeSoundConnection& c, const std::string& device, const std::string& mode = "file") {
        manager->lock_backends();
        const uint32_t r = manager->open_capture_device(&c, 4, 10, mode, device);
        manager->unlock_backends();
        return r;
    }
    uint32_t openPlayback(sound_fakes::FakeSoundConnection& c, const std::string& device) {
        manager->lock_backends();
        const uint32_t r = manager->open_playback_device(&c, "file", device);
        manager->unlock_backends();
        return r;
    }

    cvtest::FileBackendHarness plugin;
    Resources resources{{{"file_linux64.so", FILE_BACKEND_PATH}}};
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    // A pointer because the manager can only be built after start() has configured the plug-in; it
    // is null until then.
    std::unique_ptr<SoundDeviceManager> manager;
    size_t seen = 0;
    sound_fakes::FakeSoundConnection a{1}, b{2};
};

}  // namespace

TEST(DeviceManagerLoading, NameAndModeRules) {
    LogCapture log;
    // Two libraries of one mode ("tiny"), a reserved mode, an "_old_" file and an idle version.
    Resources res({{"a_linux64.so", TINY_full},
                   {"b_linux64.so", TINY_unsupported},
                   {"c_linux64.so", TINY_custom_mode},
                   {"_old_d_linux64.so", TINY_full},
                   {"e_linux64.so", TINY_api2}});
    devtest::FakeCaptureLink cap;
    devtest::FakePlaybackLink play;
    SoundDeviceManager manager(&cap, &play, nullptr, res.dir.path().c_str());
    // The exact list shows that five links give a single mode: neither the reserved mode, the
    // "_old_" file nor the idle version adds an entry, and the second "tiny" is dropped with a
    // warning.
    EXPECT_EQ(manager.get_mode_list(0), std::vector<std::string>{"tiny"});
    EXPECT_EQ(manager.get_default_mode(1), "tiny");
    EXPECT_TRUE(log.has("custom is an protected mode_id name. Library not loaded.", LogLevel_WARNING));
    EXPECT_TRUE(log.has("sound mode_id tiny is already loaded", LogLevel_WARNING));
    // An empty mode stands for the default mode, here "tiny". An unknown mode is no error for
    // get_default_device: it yields an empty entry.
    EXPECT_EQ(manager.get_device_list(1, ""), (std::vector<SoundDeviceManager::DeviceEntry>{{"mic", "Mic"}}));
    EXPECT_EQ(manager.get_default_device(0, "tiny"), (SoundDeviceManager::DeviceEntry{"spk", "Speaker"}));
    EXPECT_EQ(manager.get_default_device(0, "nothing"), SoundDeviceManager::DeviceEntry{});
}

// The table's entries point into the library, so the library must stay loaded for as long as a
// manager uses them.
TEST(DeviceManagerLoading, InProcessTableAfterTheFolder) {
    // The same functions as the tiny library, handed over as a table instead of a file.
    void* library = dlopen(TINY_full, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto fn = [&](const char* name) { return dlsym(library, name); };
    SoundBackendExports table;
    table.isSupported = reinterpret_cast<cv3soundbackend_isSupported_fn>(fn("cv3soundbackend_isSupported"));
    table.getInfo = reinterpret_cast<cv3soundbackend_getInfo_fn>(fn("cv3soundbackend_getInfo"));
    table.lockDSP = reinterpret_cast<cv3soundbackend_lockDSP_fn>(fn("cv3soundbackend_lockDSP"));
    table.unlockDSP = reinterpret_cast<cv3soundbackend_unlockDSP_fn>(fn("cv3soundbackend_unlockDSP"));
    table.initialize = reinterpret_cast<cv3soundbackend_initialize_fn>(fn("cv3soundbackend_initialize"));
    table.finalize = reinterpret_cast<cv3soundbackend_finalize_fn>(fn("cv3soundbackend_finalize"));
    table.enumDevices = reinterpret_cast<cv3soundbackend_enumDevices_fn>(fn("cv3soundbackend_enumDevices"));
    table.getDefaultDevice = reinterpret_cast<cv3soundbackend_getDefaultDevice_fn>(fn("cv3soundbackend_getDefaultDevice"));
    table.getErrorString = reinterpret_cast<cv3soundbackend_getErrorString_fn>(fn("cv3soundbackend_getErrorString"));
    table.openDevice = reinterpret_cast<cv3soundbackend_openDevice_fn>(fn("cv3soundbackend_openDevice"));
    table.closeDevice = reinterpret_cast<cv3soundbackend_closeDevice_fn>(fn("cv3soundbackend_closeDevice"));
    table.startDevice = reinterpret_cast<cv3soundbackend_startDevice_fn>(fn("cv3soundbackend_startDevice"));
    table.stopDevice = reinterpret_cast<cv3soundbackend_stopDevice_fn>(fn("cv3soundbackend_stopDevice"));
    table.associateAECDevice =
        reinterpret_cast<cv3soundbackend_associateAECDevice_fn>(fn("cv3soundbackend_associateAECDevice"));
    table.waitForClosedDevices =
        reinterpret_cast<cv3soundbackend_waitForClosedDevices_fn>(fn("cv3soundbackend_waitForClosedDevices"));
    {
        LogCapture log;
        devtest::FakeCaptureLink cap;
        devtest::FakePlaybackLink play;
        // The mode listed below is "tiny" and not "tiny-table": the name given along with the
        // table is not used as the mode.
        SoundDeviceManager manager(&cap, &play, nullptr, nullptr, {{"tiny-table", table}});
        EXPECT_EQ(manager.get_mode_list(1), std::vector<std::string>{"tiny"});
        EXPECT_EQ(manager.get_device_list(0, "tiny"), (std::vector<SoundDeviceManager::DeviceEntry>{{"spk", "Speaker"}}));
        EXPECT_TRUE(log.lines.empty());  // no folder was searched
    }
    // The inner block has ended by now, so the manager that calls through the table is gone before
    // its code is unmapped.
    dlclose(library);
}

// A null path means there is no folder to search and stays silent. A path without a
// "soundbackends" folder in it gives two warnings, one for the folder and one for ending up with
// no backend. Either way the manager can be built, and queries return empty results.
TEST(DeviceManagerLoading, MissingFolderAndNoPath) {
    LogCapture log;
    devtest::FakeCaptureLink cap;
    devtest::FakePlaybackLink play;
    { SoundDeviceManager none(&cap, &play, nullptr, nullptr); }
    EXPECT_TRUE(log.lines.empty());
    cvtest::TempDir dir;
    SoundDeviceManager missing(&cap, &play, nullptr, dir.path().c_str());
    EXPECT_TRUE(log.has("Could not find soundbackends folder", LogLevel_WARNING));
    EXPECT_TRUE(log.has("Did not load any sound backends. No (usable) dynamic libraries found.", LogLevel_WARNING));
    EXPECT_TRUE(missing.get_mode_list(0).empty());
    EXPECT_EQ(missing.get_default_mode(0), "");
}

TEST_F(DeviceManagerTest, QueriesAndDefaults) {
    start("priority -3\nadd_default_device 1\n"
          "device spk playback name=Speaker\ndevice both both\ndevice caponly capture\n"
          "device hidden capture hidden=1\ndefault playback spk\ndefault capture hidden\n");
    EXPECT_EQ(manager->get_mode_list(0), std::vector<std::string>{"file"});
    EXPECT_EQ(manager->get_default_mode(0), "file");
    // The list comes in order of id and not of configuration: "both" precedes "spk" although it
    // was configured after it. A device configured without a name shows its id as the name.
    EXPECT_EQ(manager->get_device_list(0, ""),
              (std::vector<SoundDeviceManager::DeviceEntry>{{"both", "both"}, {"spk", "Speaker"}}));
    EXPECT_EQ(manager->get_device_list(1, "file"),
              (std::vector<SoundDeviceManager::DeviceEntry>{{"both", "both"}, {"caponly", "caponly"}}));
    // A hidden device is left out of the list above and can still be the default.
    EXPECT_EQ(manager->get_default_device(1, ""), (SoundDeviceManager::DeviceEntry{"hidden", "hidden"}));
    EXPECT_TRUE(manager->get_device_list(0, "other").empty());
}

// In the plug-in's calls the first number is the direction, 1 for playback and 2 for capture (the
// manager's queries use 0 and 1), and the second is the open id. "open mic 2 1" is therefore a
// capture open with id 1.
TEST_F(DeviceManagerTest, OpenShareAndClose) {
    start("device mic capture\ndevice mic2 capture\ndefault capture mic\n");
    ASSERT_EQ(openCapture(a, ""), 0u);  // the default device, followed
    EXPECT_EQ(calls(), "open mic 2 1\nstart mic 2 1\n");
    ASSERT_EQ(openCapture(b, "mic"), 0u);  // shared: nothing opened
    EXPECT_EQ(calls(), "");
    // Both connections share one open device, yet only a asked for it with an empty id. The flag
    // belongs to the connection, not to the device, and decides who moves when the default
    // changes.
    EXPECT_TRUE(capture.items[&a].follows_default);
    EXPECT_FALSE(capture.items[&b].follows_default);
    // The link is told the device's rate and channel count; a device configured without them has
    // 48000 and 2.
    EXPECT_EQ(capture.log[0], "open mic 48000 2");

    // A second device for a connection that has one: the capture manager refuses, the fresh open is undone.
    EXPECT_EQ(openCapture(a, "mic2"), 2312u);
    // The refused open has used up id 2, which is why the last open in this test gets id 3.
    EXPECT_EQ(calls(), "open mic2 2 2\nstop mic2 2 2\nclose mic2 2 2\n");

    // Closing for one of two users only removes that user. The plug-in is told to stop and close
    // when the last one leaves.
    manager->close_capture_device(&a);
    EXPECT_EQ(calls(), "");
    manager->close_capture_device(&b);
    EXPECT_EQ(calls(), "stop mic 2 1\nclose mic 2 1\n");
    EXPECT_TRUE(manager->used_open_ids().empty());
    // Open ids are not reused until the counter wraps.
    ASSERT_EQ(openCapture(a, "mic"), 0u);
    EXPECT_EQ(calls(), "open mic 2 3\nstart mic 2 3\n");
}

// A mask must have as many bits set as there are channels. Mask 7 has three bits: it fits m3 with
// 3 channels but not m2 with 2, which gets the default mask for 2. Mask 5 has two bits and is
// replaced for the single channel of mono. Mask 3 has two bits against the 3 channels of m3bad,
// and that open is refused with 2328.
TEST_F(DeviceManagerTest, OpenFailuresAndFormatRepairs) {
    start("accepts_custom_devices 0\n"
          "device m2 capture channels=2 mask=7\ndevice m3 capture channels=3 mask=7\n"
          "device m3bad capture channels=3 mask=3\ndevice mono capture channels=1 mask=5\n"
          "device none capture channels=0 mask=0\ndevice odd capture bits=20\ndevice busy capture\n"
          "device locked capture\ndevice spk playback\n");
    plugin.control("fail_open busy busy 9\nfail_open locked permission 1");
    struct Case {
        const char* device;
        uint32_t code;
        const char* log;
        int level;
    };
    const Case cases[] = {
        {"m2", 0, "Problem opening device m2 for capture channel mask and channel count mismatch.  7 vs 2. Fixed by setting default for 2 channel(s)", LogLevel_WARNING},
        {"m3", 0, "", 0},
        {"m3bad", 2328, "Problem opening device m3bad for capture channel mask and channel count mismatch. 3 vs 3", LogLevel_ERROR},
        {"mono", 0, "Fixed by setting default for 1 channel(s)", LogLevel_WARNING},
        {"none", 2323, "Problem opening device none for capture. channels == 0", LogLevel_ERROR},
        {"odd", 2310, "unsupported format", LogLevel_ERROR},
        {"busy", 2326, "", 0},
        {"locked", 2572, "", 0},
        {"spk", 2310, "", 0},        // playback only
        {"unknown", 2321, "", 0},    // not listed, custom ids refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        LogCapture log;
        // A new connection for each case, so that no case is refused because of a device left from
        // another. It ends with the loop body, hence the close after a successful open.
        sound_fakes::FakeSoundConnection conn{10};
        EXPECT_EQ(openCapture(conn, c.device), c.code);
        if (*c.log) {
            EXPECT_TRUE(log.has(c.log, c.level));
        }
        if (c.code == 0) manager->close_capture_device(&conn);
        EXPECT_TRUE(manager->used_open_ids().empty());
    }
    // m2 and m3 took ids 1 and 2, so m3bad has 3. The plug-in had already opened it when the mask
    // was refused, so it must be closed again; there is no stop because it was never started.
    EXPECT_THAT(calls(), HasSubstr("open m3bad 2 3\nclose m3bad 2 3\n"));
    // An unknown mode gives the same code as an unlisted device.
    EXPECT_EQ(openCapture(a, "x", "nomode"), 2321u);
}

TEST_F(DeviceManagerTest, CustomDevicesAndEchoPairing) {
    start("accepts_custom_devices 1\ndevice mic capture\ndevice spk playback\n");
    capture.echo_for_new = true;
    ASSERT_EQ(openPlayback(a, "spk"), 0u);
    ASSERT_EQ(openPlayback(b, "spk"), 0u);
    ASSERT_EQ(openCapture(a, "mic"), 0u);
    // The pairing is made after the microphone is opened and before it is started. b shares the
    // playback device and causes no call of its own. Open ids are counted across both directions:
    // spk has 1 and mic has 2.
    EXPECT_EQ(calls(), "open spk 1 1\nstart spk 1 1\nopen mic 2 2\nassociate mic spk\nstart mic 2 2\n");
    // The playback device stays open for b: the echo reference is kept.
    manager->close_playback_device(&a);
    EXPECT_EQ(calls(), "");
    // b leaves last but has no capture device of its own, so no dissociate call is expected even
    // though a still captures.
    manager->close_playback_device(&b);
    EXPECT_EQ(calls(), "stop spk 1 1\nclose spk 1 1\n");
    manager->close_capture_device(&a);
    calls();

    // b captures with echo cancellation: closing its playback (last user) drops the reference.
    ASSERT_EQ(openCapture(b, "mic"), 0u);
    ASSERT_EQ(openPlayback(b, "spk"), 0u);
    // Here the microphone was open first, so the pairing is made when the playback device opens:
    // either order of opening leads to it.
    EXPECT_THAT(calls(), HasSubstr("associate mic spk"));
    manager->close_playback_device(&b);
    // The reference is dropped before the playback device is stopped, so the microphone never
    // refers to a closed device. The id is 4 because the second open of mic took 3.
    EXPECT_EQ(calls(), "dissociate mic\nstop spk 1 4\nclose spk 1 4\n");
    // A known mode with an unknown device and an unknown mode give different codes.
    EXPECT_EQ(manager->associate_aec_device("file", "nothere", ""), 2313u);
    EXPECT_EQ(manager->associate_aec_device("zzz", "mic", ""), 2321u);

    // An id the plug-in never listed becomes a hidden custom device.
    ASSERT_EQ(openCapture(a, "weird"), 0u);
    EXPECT_THAT(calls(), HasSubstr("open weird 2"));
    const auto list = manager->get_device_list(1, "file");
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& d) { return d.first == "weird"; }));
}

// The plug-in's control call returns after the manager has handled the event, so each result can
// be checked on the next line.
TEST_F(DeviceManagerTest, DefaultChanges) {
    start("device mic capture\ndevice mic2 capture rate=44100 channels=1\ndevice mic3 capture\ndefault capture mic\n");
    ASSERT_EQ(openCapture(a, ""), 0u);     // follows the default
    ASSERT_EQ(openCapture(b, "mic"), 0u);  // uses mic explicitly
    calls();
    ASSERT_EQ(plugin.control("set_default capture mic2"), 0);
    // mic stays open for b; mic2 is opened and started; a moves with mic2's format and is activated.
    EXPECT_EQ(calls(), "open mic2 2 2\nstart mic2 2 2\n");
    EXPECT_THAT(capture.log, testing::Contains("default mic->mic2 44100 1"));
    EXPECT_EQ(capture.items[&a].device, "mic2");
    EXPECT_EQ(a.selfVariables()["client_input_hardware"], 1);
    EXPECT_EQ(g_list_changes, (std::vector<std::pair<std::string, int>>{{"file", 1}}));
    EXPECT_EQ(manager->get_default_device(1, "file").first, "mic2");

    // The same default again: reopened in place, no list change.
    g_list_changes.clear();
    ASSERT_EQ(plugin.control("set_default capture mic2"), 0);
    // The old open must be fully gone before the same device is opened again: close, then wait,
    // then open with the next id, 3. Followers keep the device, so the list has not changed.
    EXPECT_EQ(calls(), "stop mic2 2 2\nclose mic2 2 2\nwait\nopen mic2 2 3\nstart mic2 2 3\n");
    EXPECT_TRUE(g_list_changes.empty());

    // Only a follows mic2 now: it is closed when the default moves on; the new default is busy.
    plugin.control("fail_open mic3 busy 100");
    LogCapture log;
    ASSERT_EQ(plugin.control("set_default capture mic3"), 0);
    EXPECT_EQ(calls(), "stop mic2 2 3\nclose mic2 2 3\nwait\n");
    EXPECT_TRUE(log.has("Could not open busy device", LogLevel_ERROR));
    EXPECT_THAT(capture.log, testing::Contains("default mic2->mic3 48000 0"));
    EXPECT_THAT(capture.log, testing::Contains("lost mic3"));
    EXPECT_EQ(a.selfVariables()["client_input_hardware"], 0);

    // No follower: only the flags move.
    manager->close_capture_device(&a);
    calls();
    g_list_changes.clear();
    ASSERT_EQ(plugin.control("set_default capture mic"), 0);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(g_list_changes, (std::vector<std::pair<std::string, int>>{{"file", 1}}));
    // A default change naming an unknown device changes nothing.
    ASSERT_EQ(plugin.control("set_default capture ghost"), 0);
    EXPECT_EQ(manager->get_default_device(1, "file").first, "mic");
}

TEST_F(DeviceManagerTest, UnplugWithTwoUsersAndReplug) {
    start("device spk playback\ndevice mic both\ndefault playback spk\n");
    ASSERT_EQ(openPlayback(a, "spk"), 0u);
    ASSERT_EQ(openPlayback(b, "spk"), 0u);
    calls();
    ASSERT_EQ(plugin.control("unplug spk"), 0);
    // Two users share one open, so there is a single stop and close, while each of the two
    // connections gets its flag cleared.
    EXPECT_EQ(calls(), "stop spk 1 1\nclose spk 1 1\nwait\n");
    EXPECT_EQ(a.selfVariables()["client_output_hardware"], 0);
    EXPECT_EQ(b.selfVariables()["client_output_hardware"], 0);
    EXPECT_EQ(g_list_changes, (std::vector<std::pair<std::string, int>>{{"file", 0}}));
    EXPECT_EQ(manager->get_device_list(0, "file"), (std::vector<SoundDeviceManager::DeviceEntry>{{"mic", "mic"}}));

    g_list_changes.clear();
    ASSERT_EQ(plugin.control("replug spk"), 0);
    // The manager remembers who used the device: on its return it is opened once, with a new id,
    // and both users are active again without asking.
    EXPECT_EQ(calls(), "open spk 1 2\nstart spk 1 2\n");
    EXPECT_EQ(a.selfVariables()["client_output_hardware"], 1);
    EXPECT_EQ(b.selfVariables()["client_output_hardware"], 1);
    EXPECT_EQ(g_list_changes, (std::vector<std::pair<std::string, int>>{{"file", 0}}));

    // A device of both directions unplugged: one list change per direction.
    g_list_changes.clear();
    ASSERT_EQ(plugin.control("unplug mic"), 0);
    EXPECT_EQ(g_list_changes, (std::vector<std::pair<std::string, int>>{{"file", 0}, {"file", 1}}));
}

TEST_F(DeviceManagerTest, ReopenWithNewFormatAndIgnoredEvents) {
    start("device mic capture\ndevice idle capture\n");
    ASSERT_EQ(openCapture(a, "mic"), 0u);
    calls();
    ASSERT_EQ(plugin.control("format mic rate=44100 channels=1\nformat idle rate=8000"), 0);
    // Only mic is reopened, since nobody has idle open. The new format is passed on to the link,
    // which must know it to handle the blocks that follow.
    EXPECT_EQ(calls(), "stop mic 2 1\nclose mic 2 1\nwait\nopen mic 2 2\nstart mic 2 2\n");
    EXPECT_THAT(capture.log, testing::Contains("format mic 44100 1"));

    LogCapture log;
    ASSERT_EQ(plugin.control("notify 1 mic 7\nnotify 4 mic 3\nnotify 2 mic 1\nnotify 9 mic 1"), 0);
    // None of the four events may touch the open device, and only one of them is worth a log line.
    EXPECT_EQ(calls(), "");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, LogLevel_ERROR);  // the unknown device type, refused
}

TEST_F(DeviceManagerTest, AudioCallbacksAndPluginLogLines) {
    start("device spk playback channels=2\n");
    // 480 frames of 2 channels make 960 samples. The value 7 shows that a refused request leaves
    // the buffer as it was.
    std::vector<int16_t> samples(960, 7);
    SoundBackendBlock block{1, 0, samples.data(), 480};
    EXPECT_EQ(manager->on_playback_request("file", "spk", &block), 0u);  // not open
    EXPECT_EQ(samples[0], 7);
    ASSERT_EQ(openPlayback(a, "spk"), 0u);
    playback.mix = devtest::ToneMix{};
    EXPECT_EQ(manager->on_playback_request("file", "spk", &block), 480u);
    // A block must carry the id of the current open. One with another id, such as a late block
    // from an earlier open, is answered with 0 frames.
    block.open_id = 99;
    EXPECT_EQ(manager->on_playback_request("file", "spk", &block), 0u);

    LogCapture log;
    // The line is built as message, " - ", detail, and the separator stays when the detail is
    // empty. Levels 9 and 0 are both logged as errors, while 4 maps to info.
    manager->on_backend_log("file", "", "nine", 9);
    manager->on_backend_log("file", "why", "zero", 0);
    manager->on_backend_log("file", "", "info", 4);
    EXPECT_TRUE(log.has("nine - ", LogLevel_ERROR));
    EXPECT_TRUE(log.has("zero - why", LogLevel_ERROR));
    EXPECT_TRUE(log.has("info - ", LogLevel_INFO));
}

namespace {

// Checks, when told its device is lost or back, that another thread can take the backends' lock:
// the manager must have released it before calling.
class LockProbeConnection : public sound_fakes::FakeSoundConnection {
public:
    // Holds a reference to the caller's pointer and not a copy, so that pointer variable must
    // outlive this object.
    LockProbeConnection(uint64_t id, SoundDeviceManager*& manager) : FakeSoundConnection(id), m_manager(manager) {}
    uint16_t activateCaptureDevice() override {
        probe();
        return FakeSoundConnection::activateCaptureDevice();
    }
    uint16_t playbackDeviceLost() override {
        probe();
        return FakeSoundConnection::playbackDeviceLost();
    }
    int probes = 0, free = 0;

private:
    void probe() {
        ++probes;
        // The lock is tried from a second thread because the question is whether others can get it
        // while the manager is calling this connection.
        auto done = std::async(std::launch::async, [this] {
            m_manager->lock_backends();
            m_manager->unlock_backends();
        });
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++free;
    }
    SoundDeviceManager*& m_manager;
};

}  // namespace

TEST_F(DeviceManagerTest, ConnectionsAreToldAfterTheBackendLockIsReleased) {
    start("device mic capture\ndevice spk playback\n");
    SoundDeviceManager* raw = manager.get();
    LockProbeConnection probe(5, raw);
    ASSERT_EQ(openCapture(probe, "mic"), 0u);
    ASSERT_EQ(openPlayback(probe, "spk"), 0u);
    ASSERT_EQ(plugin.control("unplug mic\nreplug mic\nunplug spk"), 0);
    // Opening does not count, and neither does losing the microphone, whose report is not
    // overridden here. That leaves one probe for replug mic and one for unplug spk.
    EXPECT_EQ(probe.probes, 2);  // capture back, playback lost
    EXPECT_EQ(probe.free, 2);
}

TEST_F(DeviceManagerTest, BusyRetryLetsAudioCallbacksRun) {
    start("device mic capture\ndevice mic2 capture\ndevice spk playback\ndefault capture mic\n");
    manager->set_busy_retry_pause(std::chrono::milliseconds(25));  // 40 attempts: about a second
    ASSERT_EQ(openCapture(a, ""), 0u);
    ASSERT_EQ(openPlayback(b, "spk"), 0u);
    playback.mix = devtest::ToneMix{};
    // 100 failures outlast the 40 attempts, so the retry runs to its full length: 40 times 25 ms
    // is about 1000 ms, and the check below accepts 900.
    plugin.control("fail_open mic2 busy 100");
    std::atomic<bool> done{false};
    std::atomic<int> served{0};
    std::thread audio([&] {
        std::vector<int16_t> samples(960);
        while (!done) {
            // The capture device was opened first and has id 1, so the playback device has id 2. A
            // block with the wrong id would be answered with 0 and never counted.
            SoundBackendBlock block{2, 0, samples.data(), 480};
            if (manager->on_playback_request("file", "spk", &block) == 480) ++served;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(plugin.control("set_default capture mic2"), 0);
    const auto retry = std::chrono::steady_clock::now() - begin;
    done = true;
    audio.join();
    // In that time about 200 blocks are possible at one every 5 ms. Asking for more than 20 leaves
    // room for a loaded machine, yet fails if the retry holds up the callbacks throughout.
    EXPECT_GE(retry, std::chrono::milliseconds(900));
    // Blocks kept flowing while the new default was busy (one every 5 ms when nothing waits).
    EXPECT_GT(served.load(), 20);
}

namespace {

// Lets a connection close its devices and be destroyed on another thread right after the manager
// looked it up for a "device lost" report, before the report reaches it.
class CloseRacingCaptureLink : public devtest::FakeCaptureLink {
public:
    std::function<void(SoundConnection*)> after_lookup;
    SoundConnection* set_device_available(const std::string& m, const std::string& d, bool available) override {
        SoundConnection* c = FakeCaptureLink::set_device_available(m, d, available);
        // The exchange empties the hook before it runs, so it fires once even if the manager looks
        // up again. A null result means there is no connection to report to, and the hook waits
        // for a later call.
        if (c && after_lookup) std::exchange(after_lookup, nullptr)(c);
        return c;
    }
};

}  // namespace

// Does not use start(), because the manager here must be built with the racing link in place of
// the fixture's own.
TEST_F(DeviceManagerTest, ConnectionDestroyedBeforeItsReportIsNotCalled) {
    CloseRacingCaptureLink racing;
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture\n"), 0);
    manager.reset();
    SoundDeviceManager racing_manager(&racing, &playback, nullptr, resources.dir.path().c_str());
    // On the heap because the destroyer thread deletes it while the test is still running.
    auto* doomed = new sound_fakes::FakeSoundConnection(9);
    racing_manager.lock_backends();
    ASSERT_EQ(racing_manager.open_capture_device(doomed, 4, 10, "file", "mic"), 0u);
    racing_manager.unlock_backends();

    std::thread destroyer;
    std::atomic<bool> destroyed{false};
    racing.after_lookup = [&](SoundConnection* c) {
        // c is copied because it is a parameter of the hook, which returns while this thread may
        // still be running. The rest is captured by reference and lives in the test body until the
        // join.
        destroyer = std::thread([&, c] {
            // What a server connection does when it goes away: close, wait, then be deleted.
            racing_manager.lock_backends();
            (void)racing_manager.close_capture_device(c);
            racing_manager.unlock_backends();
            racing_manager.wait_for_closed_devices();
            delete static_cast<sound_fakes::FakeSoundConnection*>(c);
            destroyed = true;
        });
        // Give the destroyer every chance to finish first (it must not be able to).
        for (int i = 0; i < 200 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_EQ(plugin.control("unplug mic"), 0);  // the report reaches a live connection (ASan would see it)
    // A thread that was never started is not joinable, so this shows that the hook ran and the
    // race took place.
    ASSERT_TRUE(destroyer.joinable());
    destroyer.join();
    // Holding the connection alive for the report must only delay its owner: once the report is
    // delivered, the destroyer has to get through.
    EXPECT_TRUE(destroyed);
}
