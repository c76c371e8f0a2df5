/*
 * Runs a CaptureManager against fake connections and hand-made capture jobs, with no sound
 * hardware involved. One group of tests follows which connection a device feeds as connections
 * open, activate, close, lose their device or follow a changed default, and checks the returned
 * codes. The other posts marked jobs and reads back what the hook recorded on the capture thread.
 * Since that thread runs on its own, those tests hold the processing lock or wait for the
 * processed count before they compare results.
 */
#include "capture/capturemanager.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/encode_base.h"
#include "fake_sound_connection.h"

namespace {

using com::corvelant::audio::PreProcessBase;
using sound_fakes::FakeSoundConnection;

// The hook sees every 48 kHz chunk; the tests mark jobs with a constant sample value.
std::mutex g_seen_mutex;
// Pairs of connection id and marker, in the order processed. The hook writes them on the capture
// thread while the tests read, so every access takes g_seen_mutex.
std::vector<std::pair<uint64_t, short>> g_seen;
// The first sample is enough, as a job carries one constant value throughout.
void recordHook(uint64_t id, short* samples, int, int, int*) {
    std::lock_guard guard(g_seen_mutex);
    g_seen.emplace_back(id, samples[0]);
}
// Returns a copy, so a test can compare it without holding the lock against the capture thread.
std::vector<std::pair<uint64_t, short>> seen() {
    std::lock_guard guard(g_seen_mutex);
    return g_seen;
}

// One 10 ms mono block at 48 kHz with every sample set to the marker, which identifies the job in
// the hook.
std::unique_ptr<CaptureJob> job(const std::string& device, short marker) {
    auto j = std::make_unique<CaptureJob>();
    j->modeId = "mode";
    j->deviceId = device;
    j->captureSamples.assign(480, marker);
    j->captureFrameCount = 480;
    return j;
}

// False when the capture thread has not processed `count` jobs within a bound that only catches a
// hang.
[[nodiscard]] bool waitProcessed(CaptureManager& manager, uint64_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Counts jobs over the manager's lifetime. Jobs for a device nobody holds are included; jobs
    // pushed out of a full queue are not.
    while (manager.processedJobs() < count) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty manager and counters
// at zero. The pre and encoder pointers are filled by open and are not owned here.
struct Fixture : ::testing::Test {
    CaptureManager manager{recordHook, nullptr};
    FakeSoundConnection first{1};
    FakeSoundConnection second{2};
    PreProcessBase* pre = nullptr;
    EncodeBase* encoder = nullptr;

    // The record is global and outlives the fixture, so markers of the previous test must be
    // cleared.
    void SetUp() override {
        std::lock_guard guard(g_seen_mutex);
        g_seen.clear();
    }
    // The defaults open a mono 48 kHz device with a codec that is available, so a test spells out
    // just what it varies. Each call passes pre and encoder again, and a refused open resets pre
    // to null.
    uint16_t open(FakeSoundConnection& c, const std::string& device, int codec = 4, bool followsDefault = false,
                  int channels = 1) {
        return manager.open_device(&c, codec, 10, "mode", device, 48000, channels, followsDefault, pre, encoder);
    }
};

TEST_F(Fixture, OpenTwiceIsRefusedAndUnknownCodecLeavesNothing) {
    ASSERT_EQ(open(first, "mic"), 0);
    EXPECT_NE(pre, nullptr);
    EXPECT_NE(encoder, nullptr);
    // A connection has at most one device: a second open is refused even for another device, and
    // that device must not be left marked as used.
    EXPECT_EQ(open(first, "other"), 2312);
    EXPECT_EQ(pre, nullptr);
    EXPECT_FALSE(manager.is_device_used("mode", "other"));

    EXPECT_EQ(open(second, "mic", /*codec=*/9), 2306);
    EXPECT_EQ(open(second, "mic", /*codec=*/-1), 2306);
    std::string mode = "x";
    // 2308 means the connection has no item, which proves that the refused opens left nothing
    // behind.
    EXPECT_EQ(manager.get_mode(&second, mode), 2308);
    // Codec 3 is a known number, so it gets past the check that answers 2306 and fails later, when
    // its encoder is to be made. That later failure must clean up as well.
    EXPECT_EQ(open(second, "mic", /*codec=*/3), 2);  // no codec library for codec 3 here
    EXPECT_EQ(manager.get_mode(&second, mode), 2308);
    // The failed opens named the same device, yet they must not have taken it from its holder.
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &first);
}

TEST_F(Fixture, LastActivationTakesTheDeviceOver) {
    ASSERT_EQ(open(first, "mic"), 0);
    ASSERT_EQ(open(second, "mic"), 0);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &second);
    // The connection that lost the device is told through its own variable; it keeps its item and
    // can take the device back, as the later activation shows.
    EXPECT_EQ(first.selfVariables()["client_input_hardware"], 0);
    EXPECT_EQ(manager.get_capturing_connections(), std::set<SoundConnection*>{&second});
    // Activating the connection that already holds the device succeeds and changes nothing.
    EXPECT_EQ(manager.activate_device(&second), 0);
    EXPECT_EQ(manager.activate_device(&first), 0);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &first);
    FakeSoundConnection stranger{9};
    // A connection that never opened a device has nothing to activate.
    EXPECT_EQ(manager.activate_device(&stranger), 1799);
}

// A closing connection that the device fed hands it back to the one that had it most recently
// before, among those still open on the same device and not lost; a close of a connection the
// device did not feed hands nothing over.
TEST_F(Fixture, ClosingTheFedConnectionHandsTheDeviceBackToTheOneBefore) {
    FakeSoundConnection third{3}, elsewhere{4};
    ASSERT_EQ(open(first, "mic"), 0);
    ASSERT_EQ(open(second, "mic"), 0);
    ASSERT_EQ(open(elsewhere, "other"), 0);
    ASSERT_EQ(open(third, "mic"), 0);
    ASSERT_EQ(manager.activate_device(&first), 0);  // order now: second, third, first
    std::string mode, device;
    // Starts as a non-null pointer, so the null expected after the first close proves that the
    // call wrote it.
    SoundConnection* handed = &elsewhere;

    manager.close_device(&second, mode, device, &handed);  // not fed: nothing moves
    EXPECT_EQ(handed, nullptr);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &first);

    manager.close_device(&first, mode, device, &handed);
    // The second connection is closed by now and the fourth sits on another device, which leaves
    // the third as the one to get the device.
    EXPECT_EQ(handed, &third);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &third);
    EXPECT_EQ(manager.get_capturing_connections(), (std::set<SoundConnection*>{&third, &elsewhere}));

    ASSERT_EQ(open(first, "mic"), 0);  // takes it again
    // Reports the connection that was being fed when the device vanished. The third is still open
    // on it, but as the device is lost it must not receive it at the next close.
    EXPECT_EQ(manager.set_device_available("mode", "mic", false), &first);
    manager.close_device(&first, mode, device, &handed);  // the device is gone: nobody gets it
    EXPECT_EQ(handed, nullptr);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), nullptr);

    manager.close_device(&elsewhere, mode, device, &handed);  // the last on its device
    EXPECT_EQ(handed, nullptr);
    EXPECT_EQ(device, "other");
}

TEST_F(Fixture, LostDeviceAndItsReturn) {
    ASSERT_EQ(open(first, "mic"), 0);
    EXPECT_EQ(manager.set_device_available("mode", "mic", false), &first);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), nullptr);
    // The item survives the loss, so the answer is 2310 for an unavailable device and not the code
    // for a missing item.
    EXPECT_EQ(manager.activate_device(&first), 2310);
    EXPECT_EQ(manager.set_device_available("mode", "mic", true), &first);
    EXPECT_EQ(manager.activate_device(&first), 0);
    EXPECT_EQ(manager.get_connection_for_device("mode", "mic"), &first);
    // A device that returns while someone else holds it hands back nobody.
    ASSERT_EQ(open(second, "mic"), 0);
    EXPECT_EQ(manager.set_device_available("mode", "mic", false), &second);
    // The return names the connection that held the device when it was lost, not the first one,
    // which is also still open on it.
    ASSERT_EQ(manager.set_device_available("mode", "mic", true), &second);
}

TEST_F(Fixture, CodecChange) {
    ASSERT_EQ(open(first, "mic"), 0);
    EncodeBase* original = encoder;
    EncodeBase* changed = nullptr;
    // With the codec unchanged the existing encoder just gets the new quality and no new one is
    // reported, so callers keep the pointer they have.
    EXPECT_TRUE(manager.set_codec(&first, 4, 5, changed));
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(original->quality(), 5u);
    EXPECT_FALSE(manager.set_codec(&first, 9, 5, changed));
    EXPECT_EQ(changed, nullptr);
    // Another codec needs another encoder, handed back through the last argument; a caller has to
    // switch to it. Here it also changes the sample rate to 16 kHz.
    EXPECT_TRUE(manager.set_codec(&first, 1, 7, changed));
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->sampleRate(), 16000);
    EXPECT_FALSE(manager.set_codec(&second, 1, 7, changed));
}

TEST_F(Fixture, DefaultDeviceChangeMovesOnlyFollowers) {
    ASSERT_EQ(open(first, "old", 4, /*followsDefault=*/true), 0);
    ASSERT_EQ(open(second, "explicit"), 0);
    EXPECT_EQ(manager.get_default_device_used("mode"), "old");
    EXPECT_TRUE(manager.is_device_used_explicitly("mode", "explicit"));
    EXPECT_FALSE(manager.is_device_used_explicitly("mode", "old"));
    std::string oldId;
    SoundConnection* lost = nullptr;
    // The new default may differ in rate and channel count. The follower moves along with its
    // capture, oldId receives the device it left, and a null lost means that nobody stopped
    // capturing.
    manager.change_default_device("mode", "new", oldId, 44100, 2, lost);
    EXPECT_EQ(oldId, "old");
    EXPECT_EQ(lost, nullptr);
    EXPECT_EQ(manager.get_connection_for_device("mode", "new"), &first);
    EXPECT_EQ(manager.get_connection_for_device("mode", "old"), nullptr);
    EXPECT_EQ(manager.get_connection_for_device("mode", "explicit"), &second);
    // Moving onto a device someone holds: the follower stops capturing and is reported.
    oldId.clear();
    // The explicit holder wins: it keeps the device, and the follower is returned in lost so that
    // the caller can inform it.
    manager.change_default_device("mode", "explicit", oldId, 48000, 1, lost);
    EXPECT_EQ(lost, &first);
    EXPECT_EQ(manager.get_connection_for_device("mode", "explicit"), &second);
}

TEST_F(Fixture, JobsKeepTheirOrderAndUnheldDevicesAreDropped) {
    ASSERT_EQ(open(first, "mic"), 0);
    ASSERT_EQ(open(second, "cam"), 0);
    manager.post_job(job("mic", 1));
    manager.post_job(job("nobody", 99));
    manager.post_job(job("cam", 2));
    manager.post_job(job("mic", 3));
    // Waits for four although three reach the hook, because the job for "nobody" counts as
    // processed when it is dropped.
    ASSERT_TRUE(waitProcessed(manager, 4));
    // The order holds across devices too: the job for "cam" stays between the two for "mic".
    EXPECT_EQ(seen(), (std::vector<std::pair<uint64_t, short>>{{1, 1}, {2, 2}, {1, 3}}));
}

TEST_F(Fixture, JobsWaitWhileAConnectionHoldsTheProcessingLock) {
    ASSERT_EQ(open(first, "mic"), 0);
    // While this guard is held the capture thread cannot process a job, and posting still returns
    // at once.
    auto guard = manager.lock_processing();
    for (short i = 0; i < 5; ++i) manager.post_job(job("mic", i));
    EXPECT_TRUE(seen().empty());
    // Has to come before the wait, which would otherwise run into its time limit with the thread
    // still blocked.
    CaptureManager::unlock_processing(guard);
    ASSERT_TRUE(waitProcessed(manager, 5));
    ASSERT_EQ(seen().size(), 5u);
    EXPECT_EQ(seen().back().second, 4);
}

TEST_F(Fixture, FullQueueDropsTheOldestJobs) {
    ASSERT_EQ(open(first, "mic"), 0);
    auto guard = manager.lock_processing();
    // Job 0 must leave the queue before the others are posted. The thread then waits with it in
    // hand, the queue is empty, and the number of dropped jobs is exact instead of depending on
    // timing.
    manager.post_job(job("mic", 0));
    while (manager.queuedJobs() != 0) std::this_thread::yield();  // the thread holds it, waiting for us
    // Twenty more than fit, so jobs 1 to 20 are pushed out and 21 is the oldest one left.
    const size_t posted = CaptureManager::kMaxQueuedJobs + 20;
    // The remainder keeps the marker within the range of a short.
    for (size_t i = 1; i <= posted; ++i) manager.post_job(job("mic", short(i % 30000)));
    EXPECT_EQ(manager.droppedJobs(), 20u);
    CaptureManager::unlock_processing(guard);
    // The full queue plus job 0, which the thread already held.
    ASSERT_TRUE(waitProcessed(manager, CaptureManager::kMaxQueuedJobs + 1));
    EXPECT_EQ(seen()[1].second, 21);  // jobs 1..20 were the oldest
    EXPECT_EQ(seen().back().second, short(posted % 30000));
}

TEST_F(Fixture, QueriesWithoutAnItem) {
    std::string mode = "m", device = "d";
    // All outputs start with values that differ from the expected ones, so that a query which
    // leaves them untouched is noticed.
    bool follows = true, captures = true;
    EXPECT_EQ(manager.get_device(&first, device, follows), 2308);
    EXPECT_EQ(manager.get_mode(&first, mode), 2308);
    manager.get_device_info(&first, mode, device, captures);
    EXPECT_EQ(mode, "");
    EXPECT_EQ(device, "");
    EXPECT_FALSE(captures);
    EXPECT_FALSE(manager.is_echo_canceling(&first));
    std::string closedMode = "keep", closedDevice = "keep";
    // Unlike get_device_info, which empties its outputs, closing a connection without an item
    // leaves the strings as they were.
    manager.close_device(&first, closedMode, closedDevice);
    EXPECT_EQ(closedMode, "keep");
}

TEST_F(Fixture, InvalidChannelCountKeepsTheItemWithoutCapture) {
    // The code is the one a lost device gives. Unlike an unknown codec, three channels leave an
    // item behind: the device counts as used though nothing captures, and the connection still has
    // to be closed.
    EXPECT_EQ(open(first, "mic", 4, false, /*channels=*/3), 2310);
    EXPECT_TRUE(manager.is_device_used("mode", "mic"));
    EXPECT_TRUE(manager.get_capturing_connections().empty());
    std::string mode, device;
    manager.close_device(&first, mode, device);
    EXPECT_EQ(device, "mic");
    EXPECT_FALSE(manager.is_device_used("mode", "mic"));
}

}  // namespace
