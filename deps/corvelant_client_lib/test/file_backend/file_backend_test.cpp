// The file plug-in through the program's loader: devices, step-mode blocks, WAV in and out, echo
// reference, scripted failures and events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_backend_harness.h"
#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"
#include "tempdir/temp_dir.h"
#include "wav_file.h"

using ::testing::HasSubstr;

namespace {

// Runs the file plug-in through SoundBackend and checks what comes back through the notify
// callbacks, the recorded calls and the files on disk. The harness writes a configuration first,
// then a backend is built on a callback object, devices are opened and started, and control lines
// move the devices or inject failures and events. In step mode blocks move when a control line
// asks for them, so the two step tests check results right after the call. The last test runs in
// real time, where blocks arrive on another thread and are compared by clock readings. A callback
// object is declared before its backend, which keeps a pointer to it.
struct Recorder : SoundBackendNotifyInterface {
    std::vector<std::string> events;
    std::vector<std::vector<int16_t>> captured;
    std::vector<int32_t> echo_frames;
    std::vector<uint32_t> echo_ids;
    int16_t next_playback_value = 0;
    bool refuse_playback = false;

    void on_device_event(const char* mode, uint32_t type, const char* device, uint32_t value) override {
        events.push_back(std::string(mode) + " " + std::to_string(type) + " " + device + " " + std::to_string(value));
    }
    // Fills each granted block with one constant value that grows by one per block, so a sample
    // read back from the WAV tells which request it came from. The loop writes two samples per
    // frame, which fits a stereo device. A refusal returns 0 frames and leaves the counter alone.
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* request) override {
        if (refuse_playback) return 0;
        auto* s = static_cast<int16_t*>(request->samples);
        for (int32_t i = 0; i < request->frames * 2; ++i) s[i] = next_playback_value;
        ++next_playback_value;
        return static_cast<uint32_t>(request->frames);
    }
    // Copies the samples, since the block is lent for the call. One sample per frame is taken,
    // which fits a mono capture device. A missing echo block is kept as -1 frames, which tells it
    // from an echo block that is present but empty (0 frames).
    void on_capture_data(const char*, const char*, const SoundBackendBlock* c, const SoundBackendBlock* e) override {
        auto* s = static_cast<const int16_t*>(c->samples);
        captured.emplace_back(s, s + c->frames);
        echo_frames.push_back(e ? e->frames : -1);
        echo_ids.push_back(e ? e->open_id : 0);
    }
    void on_backend_log(const char*, const char*, const char*, int32_t) override {}
};

}  // namespace

TEST(FileBackend, CaptureReadsTheFileAndPlaybackWritesOne) {
    cvtest::TempDir dir;
    std::vector<int16_t> source(1000);
    // Each sample equals its own index, so a captured value shows directly which file position it
    // was read from.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(i);
    ASSERT_TRUE(writeWavFile(dir.file("in.wav"), WavFormat{48000, 1, 16, 0}, source.data(), 1000));

    cvtest::FileBackendHarness harness;
    ASSERT_EQ(harness.configure("mode filetest\nstep 1\n"
                                "device mic capture name=Mic in=" + dir.file("in.wav") + "\n"
                                "device spk playback out=" + dir.file("out.wav") + "\n"
                                "default capture mic\ndefault playback spk\n"),
              0);
    Recorder rec;
    {
        SoundBackend backend(FILE_BACKEND_PATH, &rec);
        ASSERT_TRUE(backend.initialize());
        EXPECT_EQ(backend.modeId(), "filetest");
        SoundBackend::DeviceList list;
        ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_CAPTURE, list), 0);
        EXPECT_EQ(list, (SoundBackend::DeviceList{{"Mic", "mic"}}));

        uint32_t ch = 0, bits = 0, rate = 0, mask = 0, echo_id = 0;
        // The format arguments are filled in by the call; the zeroes are replaced with what the
        // device offers. The number 7 is the caller's id for this opening and has to be repeated
        // in the start call.
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 7, ch, bits, rate, mask), 0);
        EXPECT_EQ(ch, 1u);
        EXPECT_EQ(mask, 0x40000000u);
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 8, ch, bits, rate, mask), 0);
        EXPECT_EQ(mask, 3u);
        // The association gives back an id that the echo blocks later carry, which is how a
        // capture block is tied to its playback device.
        ASSERT_EQ(backend.associateAECDevice("mic", "spk", 7, ch, bits, rate, echo_id), 0);
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 7), 0);
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 8), 0);

        // One capture before any playback, then two playback periods, then two captures: the first
        // capture finds no echo and the next two find one period each, which gives the echo frame
        // counts 0, 480 and 480.
        harness.control("step capture\nstep playback 2\nstep capture 2\n");
        // Set between two control calls, so the two periods already played keep their values 0 and
        // 1 and the following one gets no samples.
        rec.refuse_playback = true;
        harness.control("step playback");
        ASSERT_EQ(rec.captured.size(), 3u);
        EXPECT_EQ(rec.captured[0], std::vector<int16_t>(source.begin(), source.begin() + 480));
        EXPECT_EQ(rec.captured[1], std::vector<int16_t>(source.begin() + 480, source.begin() + 960));
        // After the file's end the block is padded with silence.
        EXPECT_EQ(rec.captured[2][39], 999);
        EXPECT_EQ(rec.captured[2][40], 0);
        EXPECT_EQ(rec.echo_frames, (std::vector<int32_t>{0, 480, 480}));
        EXPECT_EQ(rec.echo_ids[1], echo_id);

        // Playback is stopped and closed, and the backend destroyed at the end of the scope,
        // before the WAV is read back.
        backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 8);
        backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 8);
    }
    WavData out;
    std::string error;
    ASSERT_TRUE(readWavFile(dir.file("out.wav"), out, error)) << error;
    // Two granted periods and the refused one make 1440 frames: a refusal still takes its place in
    // the file, so the output keeps its timing.
    ASSERT_EQ(out.frames(), 3 * 480u);
    const auto* s = reinterpret_cast<const int16_t*>(out.bytes.data());
    EXPECT_EQ(s[0], 0);
    // Samples are interleaved in pairs, so frame 480, the first of the second period, starts at
    // index 960 and holds the second block's value 1.
    EXPECT_EQ(s[2 * 480], 1);
    EXPECT_EQ(s[2 * 960 + 5], 0);  // the refused period is silence
    EXPECT_THAT(harness.calls(), HasSubstr("associate mic spk\nstart mic 2 7\n"));
}

TEST(FileBackend, ScriptedFailuresAndEvents) {
    cvtest::FileBackendHarness harness;
    // No mode is named here, and the events checked below carry "file" as their mode.
    ASSERT_EQ(harness.configure("step 1\ndevice mic capture rate=44100 channels=6 bits=24\ndefault capture mic\n"), 0);
    Recorder rec;
    SoundBackend backend(FILE_BACKEND_PATH, &rec);
    ASSERT_TRUE(backend.initialize());
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    // The count of 1 makes the failure last for one opening. The busy failure is used up by the
    // next call, so the permission failure scripted after it is seen alone.
    harness.control("fail_open mic busy 1");
    EXPECT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 1, ch, bits, rate, mask), CV3SB_ERROR_BUSY);
    harness.control("fail_open mic permission 1");
    EXPECT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 1, ch, bits, rate, mask), CV3SB_ERROR_PERMISSION);
    // The device was configured for capture, so opening it for playback fails with -3 although no
    // scripted failure is left.
    EXPECT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "mic", 1, ch, bits, rate, mask), -3);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 2, ch, bits, rate, mask), 0);
    // Format values are reported as configured, without conversion to a common format; six
    // channels give a mask with the six lowest bits set.
    EXPECT_EQ(std::vector<uint32_t>({ch, bits, rate, mask}), std::vector<uint32_t>({6, 24, 44100, 0x3F}));

    // Five lines, one event each, in the order of the lines. The last one passes its type, device
    // and value through as written, even for a device that was not configured.
    ASSERT_EQ(harness.control("unplug mic\nreplug mic\nset_default capture mic\nformat mic rate=96000\nnotify 2 x 0"), 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"file 4 mic 2", "file 4 mic 1", "file 1 mic 2", "file 4 mic 8",
                                                    "file 2 x 0"}));
    EXPECT_EQ(harness.control("bogus line"), -1);
    // A known command with an unknown key is refused in the same way as an unknown command.
    EXPECT_EQ(harness.control("device x capture colour=red"), -1);
}

namespace {

// Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Keeps the monotonic time of the first capture block, which arrives on the plug-in's own thread.
struct FirstBlock : SoundBackendNotifyInterface {
    std::atomic<int64_t> first_capture_ns{0};
    void on_device_event(const char*, uint32_t, const char*, uint32_t) override {}
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock*) override { return 0; }
    void on_capture_data(const char*, const char*, const SoundBackendBlock*, const SoundBackendBlock*) override {
        // The exchange succeeds while the stored value is still 0, so later blocks leave the first
        // time in place. A failed exchange overwrites its first argument, hence a fresh zero in
        // each call.
        int64_t none = 0;
        first_capture_ns.compare_exchange_strong(none, monotonicNs());
    }
    void on_backend_log(const char*, const char*, const char*, int32_t) override {}
};

}  // namespace

// Outside step mode each start appends its direction and the monotonic time of its first block, so
// that WAVs of devices in different processes can be laid on one clock.
TEST(FileBackend, RealTimeStartsRecordTheFirstBlockOnTheMonotonicClock) {
    cvtest::TempDir dir;
    cvtest::FileBackendHarness harness;
    const std::string clock = dir.file("both.clock");
    // Both directions of "dev" share one clock file, while "plain" names none, so its start must
    // leave no line there.
    ASSERT_EQ(harness.configure("device dev both channels=1 clock=" + clock + "\ndevice plain both channels=1\n"), 0);
    FirstBlock rec;
    std::vector<int64_t> bounds;
    {
        SoundBackend backend(FILE_BACKEND_PATH, &rec);
        ASSERT_TRUE(backend.initialize());
        uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "dev", 1, ch, bits, rate, mask), 0);
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "dev", 2, ch, bits, rate, mask), 0);
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "plain", 3, ch, bits, rate, mask), 0);
        // Readings taken around the starts bracket the times the plug-in writes: indexes 0 and 1
        // enclose the first capture start, 1 and 2 the playback starts, 3 and 4 the second capture
        // start.
        bounds.push_back(monotonicNs());
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "dev", 1), 0);
        bounds.push_back(monotonicNs());
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "dev", 2), 0);
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "plain", 3), 0);
        bounds.push_back(monotonicNs());
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for a real block before stopping, because the last check needs its time; the limit
        // of ten seconds keeps a silent device from hanging the test.
        while (rec.first_capture_ns.load() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "dev", 1);
        // A second start appends its own line.
        bounds.push_back(monotonicNs());
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "dev", 1), 0);
        bounds.push_back(monotonicNs());
        backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "dev", 1);
        backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "dev", 2);
        backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "plain", 3);
    }
    std::ifstream file(clock);
    std::vector<std::pair<std::string, int64_t>> lines;
    std::string word;
    int64_t ns = 0;
    while (file >> word >> ns) lines.emplace_back(word, ns);
    // Four starts, three lines: the start of "plain" is the one that is not recorded. Stopping
    // here on a mismatch also keeps the loop within the three expected entries.
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<const char*, std::pair<size_t, size_t>> expected[] = {
        {"capture", {0, 1}}, {"playback", {1, 2}}, {"capture", {3, 4}}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].first, expected[i].first);
        // The pair holds indexes into the bounds, lower then upper; the third line, for example,
        // has to lie between bounds 3 and 4.
        EXPECT_GE(lines[i].second, bounds[expected[i].second.first]);
        EXPECT_LE(lines[i].second, bounds[expected[i].second.second]);
    }
    // The first block moves no earlier than the time written for it.
    ASSERT_NE(rec.first_capture_ns.load(), 0);
    EXPECT_GE(rec.first_capture_ns.load(), lines[0].second);
}
