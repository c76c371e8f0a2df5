#include "page_binding/audio_test_recorder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

namespace {

// Marks a hook as using the recorder for its lifetime.
class HookUse {
public:
    explicit HookUse(std::atomic<int>& active) : active_(active) { active_.fetch_add(1); }
    ~HookUse() { active_.fetch_sub(1); }
    HookUse(const HookUse&) = delete;
    HookUse& operator=(const HookUse&) = delete;

private:
    std::atomic<int>& active_;
};

}  // namespace

AudioTestRecorder::AudioTestRecorder(TestModeSwitch switch_test_mode, DeviceCheck device_open)
    : switch_test_mode_(std::move(switch_test_mode)), device_open_(std::move(device_open)) {}

void AudioTestRecorder::wait_for_hooks() const {
    // A hook copies at most one audio chunk; this wait is short and only the command thread waits.
    while (active_hooks_.load() != 0) std::this_thread::yield();
}

std::uint32_t AudioTestRecorder::command(std::uint64_t connection, int command) {
    if ((command == 2 || command == 5) && connection != 0 && connection != connection_.load())
        return cverr::invalid_parameter;
    switch (command) {
        case 0:
            return start_recording(connection, /*test_mode=*/false);
        case 1:
            return start_recording(connection, /*test_mode=*/true);
        case 2: {
            recording_.store(false);
            if (!uses_test_mode_) return cverr::ok;
            return switch_test_mode_(connection_.load(), 0);
        }
        case 3:
            if (const std::uint32_t missing = device_open_(connection, /*capture=*/true)) return missing;
            return start_playback(connection, 1);
        case 4:
            if (const std::uint32_t missing = device_open_(connection, /*capture=*/false)) return missing;
            return start_playback(connection, 2);
        case 5: {
            const std::uint32_t code = switch_test_mode_(connection_.load(), 0);
            const std::uint8_t was = play_mode_.exchange(0);
            if (code != cverr::ok) return code;
            return was == 0 ? cverr::unchanged : cverr::ok;
        }
        default:
            return cverr::invalid_parameter;
    }
}

std::uint32_t AudioTestRecorder::start_recording(std::uint64_t connection, bool test_mode) {
    if (recording_.load() || play_mode_.load() != 0) return cverr::currently_not_possible;
    if (const std::uint32_t missing = device_open_(connection, /*capture=*/true)) return missing;
    wait_for_hooks();
    if (!samples_) samples_ = std::make_unique<std::int16_t[]>(kCapacitySamples);
    recorded_.store(0);
    limit_samples_ = 0;
    play_position_ = 0;
    uses_test_mode_ = test_mode;
    connection_.store(connection);
    recording_.store(true);
    return test_mode ? switch_test_mode_(connection, 1) : cverr::ok;
}

std::uint32_t AudioTestRecorder::start_playback(std::uint64_t connection, std::uint8_t mode) {
    recording_.store(false);
    connection_.store(connection);
    const std::uint32_t code = switch_test_mode_(connection, 1);
    if (code == cverr::ok || code == cverr::unchanged) {
        // A running replay restarts: no hook may hold the position while it goes back to 0.
        play_mode_.store(0);
        wait_for_hooks();
        play_position_ = 0;
        play_mode_.store(mode);
    }
    return code;
}

bool AudioTestRecorder::is_recording_for(std::uint64_t connection) const {
    return recording_.load() && (connection == 0 || connection == connection_.load());
}

std::uint8_t AudioTestRecorder::play_mode_for(std::uint64_t connection) const {
    return connection == 0 || connection == connection_.load() ? play_mode_.load() : 0;
}

std::size_t AudioTestRecorder::replay_into(std::int16_t* samples, std::size_t n, bool fill_silence) {
    const std::size_t size = recorded_.load(std::memory_order_acquire);
    if (size < play_position_) return 0;
    if (size == play_position_) {
        play_position_ = 0;  // the end: one frame passes untouched, the next starts over
        return 0;
    }
    const std::size_t k = std::min(n, size - play_position_);
    std::memcpy(samples, samples_.get() + play_position_, k * sizeof(std::int16_t));
    // A short last chunk ends at the end: the next chunk passes untouched in either mode, so
    // every loop has one untouched chunk between the end and the next start.
    if (k < n && fill_silence) std::memset(samples + k, 0, (n - k) * sizeof(std::int16_t));
    play_position_ += k;
    return k;
}

void AudioTestRecorder::on_captured_samples(std::int16_t* samples, int count, int channels) {
    if (!samples || count <= 0 || channels <= 0) return;
    const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
    HookUse use(active_hooks_);
    if (recording_.load()) {
        const std::size_t size = recorded_.load(std::memory_order_relaxed);
        if (limit_samples_ == 0)
            limit_samples_ = std::min(kCapacitySamples, kSampleRateHz * kMaxSeconds * static_cast<std::size_t>(channels));
        const std::size_t k = std::min(n, limit_samples_ > size ? limit_samples_ - size : 0);
        if (k == 0) return;
        std::memcpy(samples_.get() + size, samples, k * sizeof(std::int16_t));
        recorded_.store(size + k, std::memory_order_release);
        return;
    }
    if (play_mode_.load() == 1) replay_into(samples, n, /*fill_silence=*/true);
}

void AudioTestRecorder::on_playback_samples(std::int16_t* samples, int count, int channels,
                                            std::uint32_t& channel_word) {
    if (!samples || count <= 0 || channels <= 0) return;
    const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
    HookUse use(active_hooks_);
    const std::uint8_t mode = play_mode_.load();
    if (mode == 1) return;
    if (recording_.load()) {
        if (!uses_test_mode_) std::memset(samples, 0, n * sizeof(std::int16_t));
        return;
    }
    if (mode != 2) return;
    const std::size_t k = replay_into(samples, n, /*fill_silence=*/false);
    if (k == 0) return;
    // The channel word tells the library which channels of the frame carry sound; a channel the
    // mix left empty holds no samples, so after a short last chunk its rest becomes silence.
    // Marking every channel keeps the replay audible while nothing else plays.
    const std::uint32_t all = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
    const std::uint32_t mixed = channel_word & all;
    if (k < n && mixed != all) {
        const auto width = static_cast<std::size_t>(channels);
        for (std::size_t i = k; i < n; ++i) {
            const std::size_t c = i % width;
            if (c >= 32 || !(mixed & (1u << c))) samples[i] = 0;
        }
    }
    channel_word |= all;
}

}  // namespace com::corvelant::client::ui
