// Recording stand-ins for the capture and playback managers, as the device manager sees them.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devicelinks/device_manager_links.h"
#include "soundprims/speakerchannelinfo.h"

namespace devtest {

// For playback connections the rate and channel count stay 0, as the playback open call has no
// such arguments.
struct Attached {
    std::string mode, device;
    bool follows_default = false;
    bool echo_canceling = false;
    int rate = 0, channels = 0;
};

// Shared bookkeeping for both fakes: one entry per connection, found by mode and device. The
// overridden methods take the mutex, while on() and moveFollowers() do not and rely on their
// caller holding it.
template <typename Base>
class FakeLinkBase : public Base {
public:
    // Ordered by pointer value, so the "first" user of a device is not necessarily the one that
    // was opened first.
    std::map<SoundConnection*, Attached> items;
    std::vector<std::string> log;  // calls worth checking, in order
    // Recursive, so a thread that already holds it can call the fake's methods again.
    std::recursive_mutex mutex;

    bool is_device_used(const std::string& m, const std::string& d) override {
        std::lock_guard lock(mutex);
        for (auto& [c, a] : items)
            if (a.mode == m && a.device == d) return true;
        return false;
    }
    std::string get_default_device_used(const std::string& m) override {
        std::lock_guard lock(mutex);
        for (auto& [c, a] : items)
            if (a.mode == m && a.follows_default) return a.device;
        return "";
    }
    bool is_device_used_explicitly(const std::string& m, const std::string& d) override {
        std::lock_guard lock(mutex);
        for (auto& [c, a] : items)
            if (a.mode == m && a.device == d && !a.follows_default) return true;
        return false;
    }
    // Reports where the connection was attached and forgets it. For an unknown connection both
    // strings keep the caller's values. Nothing goes into the log.
    void close_device(SoundConnection* c, std::string& m, std::string& d) override {
        std::lock_guard lock(mutex);
        auto it = items.find(c);
        if (it == items.end()) return;
        m = it->second.mode;
        d = it->second.device;
        items.erase(it);
    }
    std::vector<SoundConnection*> on(const std::string& m, const std::string& d) {
        std::vector<SoundConnection*> out;
        for (auto& [c, a] : items)
            if (a.mode == m && a.device == d) out.push_back(c);
        return out;
    }
    // Moves the connections that follow the default device; those that chose their device
    // explicitly stay, even if it is the old default.
    void moveFollowers(const std::string& m, const std::string& to) {
        for (auto& [c, a] : items)
            if (a.mode == m && a.follows_default) a.device = to;
    }
};

class FakeCaptureLink : public FakeLinkBase<CaptureDeviceLink> {
public:
    std::vector<std::unique_ptr<CaptureJob>> jobs;
    // Echo setting given to connections when they are opened. Changing it later leaves the entries
    // already made as they are.
    bool echo_for_new = false;

    uint32_t open_device(SoundConnection* c, int32_t, int32_t, const std::string& m, const std::string& d, int32_t rate,
                         int32_t channels, bool follows, CaptureObjects&) override {
        std::lock_guard lock(mutex);
        // A second open of the same connection is refused, and the first attachment and the log
        // stay unchanged.
        if (items.count(c)) return 2312;
        items[c] = {m, d, follows, echo_for_new, rate, channels};
        log.push_back("open " + d + " " + std::to_string(rate) + " " + std::to_string(channels));
        return 0;
    }
    // Losing a device removes no entry, so its users can still be found when it comes back.
    // Returns one of the users, or null if there are none.
    SoundConnection* set_device_available(const std::string& m, const std::string& d, bool available) override {
        std::lock_guard lock(mutex);
        log.push_back(std::string(available ? "back " : "lost ") + d);
        auto users = on(m, d);
        return users.empty() ? nullptr : users.front();
    }
    SoundConnection* change_default_device(const std::string& m, const std::string& to, std::string& from, int32_t rate,
                                           int32_t channels) override {
        std::lock_guard lock(mutex);
        // Logged before the followers move. The previous device is the one the caller passed in;
        // the fake neither checks nor changes it.
        log.push_back("default " + from + "->" + to + " " + std::to_string(rate) + " " + std::to_string(channels));
        moveFollowers(m, to);
        return nullptr;
    }
    // Only logs the new format; the rate and channel count stored at opening are kept.
    void change_device_format(const std::string&, const std::string& d, int32_t rate, int32_t channels) override {
        std::lock_guard lock(mutex);
        log.push_back("format " + d + " " + std::to_string(rate) + " " + std::to_string(channels));
    }
    void get_device_info(SoundConnection* c, std::string& m, std::string& d, bool& captures) override {
        std::lock_guard lock(mutex);
        auto it = items.find(c);
        // The flag alone tells whether the strings are valid: for an unknown connection they are
        // left as they were, whereas the playback fake clears them.
        captures = it != items.end();
        if (captures) {
            m = it->second.mode;
            d = it->second.device;
        }
    }
    std::set<SoundConnection*> get_capturing_connections() override {
        std::lock_guard lock(mutex);
        std::set<SoundConnection*> out;
        for (auto& [c, a] : items) out.insert(c);
        return out;
    }
    SoundConnection* get_connection_for_device(const std::string& m, const std::string& d) override {
        std::lock_guard lock(mutex);
        auto users = on(m, d);
        return users.empty() ? nullptr : users.front();
    }
    bool is_echo_canceling(SoundConnection* c) override {
        std::lock_guard lock(mutex);
        auto it = items.find(c);
        // A connection that is not attached yet gets the answer it would have after opening.
        return it != items.end() ? it->second.echo_canceling : echo_for_new;
    }
    // Takes ownership and keeps the jobs in order of arrival, so tests can inspect them
    // afterwards.
    void post_job(std::unique_ptr<CaptureJob> job) override {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
};

class FakePlaybackLink : public FakeLinkBase<PlaybackDeviceLink> {
public:
    // Generates the mix: fills frames x channels samples and the channel set; returns the code.
    std::function<uint32_t(const SpeakerChannelInfo&, int16_t*, int32_t, uint32_t&)> mix;
    std::atomic<int64_t> frames_mixed{0};  // written on the device's audio thread

    // Same rule as for capture: an attached connection is refused with 2312 and its entry is kept.
    uint32_t open_device(SoundConnection* c, const std::string& m, const std::string& d, bool follows,
                         PlaybackObjects&) override {
        std::lock_guard lock(mutex);
        if (items.count(c)) return 2312;
        items[c] = {m, d, follows, false, 0, 0};
        log.push_back("open " + d);
        return 0;
    }
    void change_default_device(const std::string& m, const std::string& to, std::string& from) override {
        std::lock_guard lock(mutex);
        log.push_back("default " + from + "->" + to);
        moveFollowers(m, to);
    }
    // Returns all users of the device, where the capture fake returns just one.
    std::vector<SoundConnection*> set_device_available(const std::string& m, const std::string& d,
                                                       bool available) override {
        std::lock_guard lock(mutex);
        log.push_back(std::string(available ? "back " : "lost ") + d);
        return on(m, d);
    }
    void get_device_info(SoundConnection* c, std::string& m, std::string& d) override {
        std::lock_guard lock(mutex);
        auto it = items.find(c);
        if (it == items.end()) {
            m.clear();
            d.clear();
        } else {
            m = it->second.mode;
            d = it->second.device;
        }
    }
    std::set<SoundConnection*> get_connections_for_device(const std::string& m, const std::string& d) override {
        std::lock_guard lock(mutex);
        auto users = on(m, d);
        return {users.begin(), users.end()};
    }
    uint32_t fill_device_samples(const std::string&, const std::string&, const SpeakerChannelInfo& speakers,
                                 int16_t* samples, int32_t frames, uint32_t& mask) override {
        // Counted before the mix is looked at, so requests that end without sound are included.
        // This method does not take the mutex, so mix must be assigned while no audio thread is
        // calling.
        frames_mixed += frames;
        if (!mix) return 2327;
        return mix(speakers, samples, frames, mask);
    }
};

// A continuous 48 kHz tone on the first channel only (the others are left unwritten).
struct ToneMix {
    double hz = 1000, amplitude = 8000;
    int64_t position = 0;
    uint32_t operator()(const SpeakerChannelInfo& speakers, int16_t* samples, int32_t frames, uint32_t& mask) {
        const int c = speakers.channelCount();
        // Steps over whole frames and writes just the first sample of each. At 1000 Hz a period is
        // 48 frames, so frame 12 holds the peak of 8000.
        for (int32_t f = 0; f < frames; ++f, ++position)
            samples[f * c] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * 3.14159265358979 * hz * position / 48000.0)));
        // Tells the caller that only the first channel holds data.
        mask = 1;
        return 0;
    }
};

}  // namespace devtest
