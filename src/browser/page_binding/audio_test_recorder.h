// AudioTestRecorder: the record-and-replay audio test of one connection. The page's commands run
// on the message-handler thread; the capture hook runs on the library's capture thread and the
// playback hook on its playback thread.
//
// States: idle -> recording (commands 0, 1) -> idle (2) -> replaying into the voice path (3) or
// into the playback (4), also straight from recording -> idle (5). Commands 0 and 1 are refused
// (1796) in any state but idle. A command whose work needs a device the connection has not opened
// (recording and the replay into the voice path: capture; the replay into the playback: playback)
// answers the library's code for it and changes nothing: with no device, no chunk would ever
// reach the hooks, and a success would promise a recording or a replay that never comes.
//
// Hand-over between the threads: the state flags are atomics that the hooks read without a lock.
// A hook announces itself in `active_hooks_` before it reads them; a command that touches the
// samples or the replay position first changes the flags so that no new hook uses them, then
// waits until the hooks that began earlier are done. So only the command thread waits, never an
// audio thread, and the replay position is never moved under a hook that reads it.
//
// The recording holds at most 60 s of 48 kHz capture; its buffer is reserved when the first
// recording starts and the capture hook copies into it without allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace com::corvelant::client::ui {

class AudioTestRecorder {
public:
    // Switches a connection's local test mode (0 off, 1 on) and returns the library's code.
    using TestModeSwitch = std::function<std::uint32_t(std::uint64_t connection, unsigned int mode)>;
    // 0 when `connection` has its capture (or playback) device open, else the library's code
    // (2308 no capture device, 2309 no playback device, 1799 no such connection).
    using DeviceCheck = std::function<std::uint32_t(std::uint64_t connection, bool capture)>;

    static constexpr std::size_t kSampleRateHz = 48000;
    static constexpr std::size_t kMaxSeconds = 60;
    static constexpr std::size_t kMaxChannels = 2;
    static constexpr std::size_t kCapacitySamples = kSampleRateHz * kMaxSeconds * kMaxChannels;

    AudioTestRecorder(TestModeSwitch switch_test_mode, DeviceCheck device_open);
    AudioTestRecorder(const AudioTestRecorder&) = delete;
    AudioTestRecorder& operator=(const AudioTestRecorder&) = delete;

    // Runs one page command (0 to 5) for `connection`; returns the code the page gets.
    std::uint32_t command(std::uint64_t connection, int command);

    // True while recording and `connection` is 0 or the recorder's connection.
    bool is_recording_for(std::uint64_t connection) const;
    // The replay mode (0 idle, 1 voice path, 2 playback) for `connection` 0 or the recorder's
    // connection, else 0.
    std::uint8_t play_mode_for(std::uint64_t connection) const;

    // The hook bodies; `count` is samples per channel.
    void on_captured_samples(std::int16_t* samples, int count, int channels);
    void on_playback_samples(std::int16_t* samples, int count, int channels, std::uint32_t& channel_word);

    // Samples recorded so far (interleaved).
    std::size_t recorded_samples() const { return recorded_.load(std::memory_order_acquire); }

private:
    std::uint32_t start_recording(std::uint64_t connection, bool test_mode);
    std::uint32_t start_playback(std::uint64_t connection, std::uint8_t mode);
    void wait_for_hooks() const;
    // Copies the next replay samples over `samples`; `fill_silence` ends a short frame with 0.
    // Returns the samples copied, 0 when the frame was left as it was.
    std::size_t replay_into(std::int16_t* samples, std::size_t n, bool fill_silence);

    const TestModeSwitch switch_test_mode_;
    const DeviceCheck device_open_;
    std::atomic<std::uint64_t> connection_{0};
    std::atomic<bool> recording_{false};
    std::atomic<std::uint8_t> play_mode_{0};
    mutable std::atomic<int> active_hooks_{0};
    // Only the command thread, while no hook uses the samples.
    bool uses_test_mode_ = false;
    std::unique_ptr<std::int16_t[]> samples_;
    // Written by the capture hook while recording; the limit is fixed by its first frame.
    std::atomic<std::size_t> recorded_{0};
    std::size_t limit_samples_ = 0;
    // Only the hook of the current replay mode, or the command thread while no hook runs.
    std::size_t play_position_ = 0;
};

}  // namespace com::corvelant::client::ui
