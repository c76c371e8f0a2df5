// The file sound plug-in: capture devices read WAV files, playback devices write them. Devices,
// defaults, failures and device events are scripted (file_backend_control.h).
//
// Threads: the program's threads call the exports; each running device has a thread that moves one
// 10 ms block per period (or, in step mode, blocks move only when a "step" command runs, on the
// thread that sends it). Locks: `dsp` is the program's lockDSP (recursive, so the program may take it
// again inside a notify callback; audio never waits for it); `state` guards the device table and is
// never held across a callback into the program. A running direction's reader, writer and buffers
// belong to its block mover until it is stopped.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_backend_control.h"
#include "soundbackend/backend_support.h"
#include "soundbackend/cv3_sound_backend.h"
#include "wav_file.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kPlayback = 0;
constexpr int kCapture = 1;

// Error codes of this plug-in (besides the two the program knows).
constexpr int32_t kErrNoDevice = -2;
constexpr int32_t kErrDirection = soundbackend::kErrorDeviceType;
constexpr int32_t kErrState = soundbackend::kErrorState;
constexpr int32_t kErrFailed = -5;
constexpr int32_t kErrCaptureFile = -6;
constexpr int32_t kErrPlaybackFile = -7;

uint32_t defaultMask(uint32_t channels) {
    if (const uint32_t mask = soundbackend::defaultChannelMask(channels)) return mask;
    return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

struct Format {
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint32_t mask = 0x3;
    bool mask_set = false;
    uint32_t frameBytes() const { return channels * bits / 8; }
};

struct Direction {
    bool supported = false;
    bool open = false;
    bool running = false;
    uint32_t open_id = 0;
    Format format;
    std::thread mover;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> block;
};

struct Device {
    std::string id;
    std::string name;
    bool present = true;
    Direction dir[2];
    Format settings[2];  // formats given by the script, per direction
    std::string in_path;
    std::string out_path;
    // When set, each real-time start appends "<direction> <ns>" here: the CLOCK_MONOTONIC time of
    // the direction's first block, so that samples of WAVs from several processes share one clock.
    std::string clock_path;
    bool loop = false;
    bool hidden = false;  // left out of the enumeration
    int fail_kind = 0;  // 0 none, 1 busy, 2 permission, 3 error
    int fail_count = 0;

    WavData capture;  // capture source, loaded at open
    size_t capture_frame = 0;
    WavWriter writer;

    // Echo reference (guarded by `state`): the playback device paired with this capture device.
    std::string echo_playback;
    uint32_t echo_id = 0;
    std::vector<uint8_t> last_played;  // last block written by this device's playback side
    uint32_t last_played_frames = 0;
};

struct Backend {
    std::recursive_mutex dsp;
    std::mutex state;
    std::map<std::string, std::unique_ptr<Device>> devices;
    std::string defaults[2];
    std::string mode_id = "file";
    int32_t priority = 100;
    bool add_default_device = false;
    bool accepts_custom_devices = false;
    bool step_mode = false;
    bool configured = false;
    bool initialized = false;
    const SoundBackendCallbacks* callbacks = nullptr;
    uint32_t next_echo_id = 1000;

    std::mutex calls_mutex;
    std::string calls;
};

Backend& backend() {
    static Backend b;  // destroyed when the library is unloaded, after finalize has stopped every thread
    return b;
}

SoundBackendInfo g_info{CV3SB_API_VERSION, nullptr, 0, 0, 0};

void recordCall(const std::string& line) {
    Backend& b = backend();
    std::lock_guard lock(b.calls_mutex);
    b.calls += line + "\n";
}

void logLine(const char* detail, const std::string& message, int level) {
    Backend& b = backend();
    if (b.callbacks) b.callbacks->log(b.callbacks->context, detail, message.c_str(), level);
}

bool parseUnsigned(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

int directionOf(const std::string& word) {
    if (word == "playback") return kPlayback;
    if (word == "capture") return kCapture;
    return -1;
}

// Applies key=value options to a device. `format_only` limits them to the format keys.
bool applyOptions(Device& d, const std::vector<std::string>& words, size_t first, bool format_only) {
    for (size_t i = first; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        if (eq == std::string::npos) return false;
        const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        uint32_t number = 0;
        if (key == "rate" || key == "channels" || key == "bits" || key == "mask") {
            if (!parseUnsigned(value, number)) return false;
            for (Format& f : d.settings) {
                if (key == "rate") f.rate = number;
                if (key == "channels") {
                    f.channels = number;
                    if (!f.mask_set) f.mask = defaultMask(number);
                }
                if (key == "bits") f.bits = number;
                if (key == "mask") {
                    f.mask = number;
                    f.mask_set = true;
                }
            }
        } else if (format_only) {
            return false;
        } else if (key == "name") {
            d.name = value;
        } else if (key == "in") {
            d.in_path = value;
        } else if (key == "out") {
            d.out_path = value;
        } else if (key == "clock") {
            d.clock_path = value;
        } else if (key == "loop") {
            d.loop = value == "1";
        } else if (key == "hidden") {
            d.hidden = value == "1";
        } else {
            return false;
        }
    }
    return true;
}

Device* findDevice(const std::string& id) {
    auto& devices = backend().devices;
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

void notify(uint32_t type, const std::string& id, uint32_t value) {
    Backend& b = backend();
    if (b.callbacks) b.callbacks->notify(b.callbacks->context, type, id.c_str(), value);
}

void fillSilence(uint8_t* out, size_t bytes, uint32_t bits) { std::memset(out, bits == 8 ? 128 : 0, bytes); }

// One capture block of the device's running capture direction.
void moveCaptureBlock(Device& d) {
    Backend& b = backend();
    Direction& dir = d.dir[kCapture];
    const uint32_t frames = dir.format.rate / 100;
    const uint32_t frame_bytes = dir.format.frameBytes();
    dir.block.resize(static_cast<size_t>(frames) * frame_bytes);
    uint8_t* out = dir.block.data();
    const uint32_t available = d.capture.frames();
    for (uint32_t done = 0; done < frames;) {
        if (d.capture_frame >= available) {
            if (d.loop && available > 0) {
                d.capture_frame = 0;
                continue;
            }
            fillSilence(out + static_cast<size_t>(done) * frame_bytes, static_cast<size_t>(frames - done) * frame_bytes,
                        dir.format.bits);
            break;
        }
        const uint32_t n = std::min<uint32_t>(frames - done, static_cast<uint32_t>(available - d.capture_frame));
        std::memcpy(out + static_cast<size_t>(done) * frame_bytes, d.capture.bytes.data() + d.capture_frame * frame_bytes,
                    static_cast<size_t>(n) * frame_bytes);
        d.capture_frame += n;
        done += n;
    }
    std::vector<uint8_t> echo;
    SoundBackendBlock echo_block{};
    bool with_echo = false;
    {
        std::lock_guard lock(b.state);
        if (!d.present) return;
        if (!d.echo_playback.empty()) {
            if (Device* p = findDevice(d.echo_playback)) {
                echo = p->last_played;
                echo_block.open_id = d.echo_id;
                echo_block.frames = static_cast<int32_t>(p->last_played_frames);
                with_echo = true;
            }
        }
    }
    SoundBackendBlock block{dir.open_id, 0, out, static_cast<int32_t>(frames)};
    echo_block.samples = echo.data();
    if (b.callbacks) b.callbacks->capture(b.callbacks->context, d.id.c_str(), &block, with_echo ? &echo_block : nullptr);
}

void movePlaybackBlock(Device& d) {
    Backend& b = backend();
    Direction& dir = d.dir[kPlayback];
    const uint32_t frames = dir.format.rate / 100;
    const uint32_t frame_bytes = dir.format.frameBytes();
    dir.block.resize(static_cast<size_t>(frames) * frame_bytes);
    {
        std::lock_guard lock(b.state);
        if (!d.present) return;
    }
    SoundBackendBlock block{dir.open_id, 0, dir.block.data(), static_cast<int32_t>(frames)};
    const intptr_t delivered = b.callbacks ? b.callbacks->playback(b.callbacks->context, d.id.c_str(), &block) : 0;
    // No data: the device plays silence for the period.
    if (delivered != static_cast<intptr_t>(frames)) fillSilence(dir.block.data(), dir.block.size(), dir.format.bits);
    d.writer.write(dir.block.data(), frames);
    std::lock_guard lock(b.state);
    d.last_played = dir.block;
    d.last_played_frames = frames;
}

void moveBlock(Device& d, int direction) {
    if (direction == kCapture) moveCaptureBlock(d);
    else movePlaybackBlock(d);
}

void moverThread(Device* d, int direction, std::chrono::steady_clock::time_point next) {
    Direction& dir = d->dir[direction];
    const auto period = std::chrono::milliseconds(10);
    while (!dir.stop.load()) {
        moveBlock(*d, direction);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void stopDirection(Device& d, int direction) {
    Direction& dir = d.dir[direction];
    if (!dir.running) return;
    dir.stop = true;
    if (dir.mover.joinable()) dir.mover.join();
    dir.running = false;
}

void resetBackend() {
    Backend& b = backend();
    b.devices.clear();
    b.defaults[0].clear();
    b.defaults[1].clear();
    b.mode_id = "file";
    b.priority = 100;
    b.add_default_device = b.accepts_custom_devices = b.step_mode = false;
    std::lock_guard lock(b.calls_mutex);
    b.calls.clear();
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

int runStep(const std::vector<std::string>& w) {
    Backend& b = backend();
    const std::string which = w.size() > 1 ? w[1] : "all";
    uint32_t count = 1;
    if (w.size() > 2 && !parseUnsigned(w[2], count)) return -1;
    if (which != "all" && which != "capture" && which != "playback") return -1;
    for (uint32_t i = 0; i < count; ++i) {
        for (int direction : {kCapture, kPlayback}) {
            if (which != "all" && directionOf(which) != direction) continue;
            std::vector<Device*> running;
            {
                std::lock_guard lock(b.state);
                for (auto& [id, d] : b.devices)
                    if (d->dir[direction].running) running.push_back(d.get());
            }
            for (Device* d : running) moveBlock(*d, direction);
        }
    }
    return 0;
}

// One command line; events are sent after `state` is released.
int runCommand(const std::string& raw) {
    Backend& b = backend();
    const std::string line = raw.substr(0, raw.find('#'));
    const auto w = splitWords(line);
    if (w.empty()) return 0;
    const std::string& cmd = w[0];
    const bool step_setting = cmd == "step" && w.size() == 2 && (w[1] == "0" || w[1] == "1");
    if (cmd == "step" && !step_setting) return runStep(w);

    uint32_t event_type = 0, event_value = 0;
    std::string event_id;
    {
        std::lock_guard lock(b.state);
        uint32_t number = 0;
        if (cmd == "mode" && w.size() == 2 && !b.initialized) {
            b.mode_id = w[1];
        } else if (cmd == "priority" && w.size() == 2) {
            b.priority = static_cast<int32_t>(std::strtol(w[1].c_str(), nullptr, 0));
        } else if (step_setting) {
            b.step_mode = w[1] == "1";
        } else if ((cmd == "add_default_device" || cmd == "accepts_custom_devices") && w.size() == 2) {
            (cmd == "add_default_device" ? b.add_default_device : b.accepts_custom_devices) = w[1] == "1";
        } else if (cmd == "device" && w.size() >= 3) {
            auto& slot = b.devices[w[1]];
            if (!slot) {
                slot = std::make_unique<Device>();
                slot->id = slot->name = w[1];
            }
            slot->dir[kPlayback].supported = w[2] == "playback" || w[2] == "both";
            slot->dir[kCapture].supported = w[2] == "capture" || w[2] == "both";
            if (!applyOptions(*slot, w, 3, false)) return -1;
        } else if (cmd == "default" && w.size() == 3 && directionOf(w[1]) >= 0) {
            b.defaults[directionOf(w[1])] = w[2];
        } else if (cmd == "set_default" && w.size() == 3 && directionOf(w[1]) >= 0) {
            b.defaults[directionOf(w[1])] = w[2];
            event_type = CV3SB_NOTIFY_DEFAULTDEVICECHANGED;
            event_id = w[2];
            event_value = static_cast<uint32_t>(directionOf(w[1]) + 1);
        } else if ((cmd == "unplug" || cmd == "replug") && w.size() == 2 && findDevice(w[1])) {
            findDevice(w[1])->present = cmd == "replug";
            event_type = CV3SB_NOTIFY_DEVICESTATECHANGED;
            event_id = w[1];
            event_value = cmd == "replug" ? CV3SB_DEVICESTATE_AVAILABLE : CV3SB_DEVICESTATE_UNPLUGGED;
        } else if (cmd == "format" && w.size() >= 2 && findDevice(w[1])) {
            if (!applyOptions(*findDevice(w[1]), w, 2, true)) return -1;
            event_type = CV3SB_NOTIFY_DEVICESTATECHANGED;
            event_id = w[1];
            event_value = CV3SB_DEVICESTATE_NEED_REOPEN;
        } else if (cmd == "fail_open" && w.size() == 4 && findDevice(w[1]) && parseUnsigned(w[3], number)) {
            Device* d = findDevice(w[1]);
            d->fail_kind = w[2] == "busy" ? 1 : w[2] == "permission" ? 2 : 3;
            d->fail_count = static_cast<int>(number);
        } else if (cmd == "notify" && w.size() == 4 && parseUnsigned(w[1], event_type) &&
                   parseUnsigned(w[3], event_value)) {
            event_id = w[2];
        } else if (cmd == "clear_calls" && w.size() == 1) {
            std::lock_guard calls_lock(b.calls_mutex);
            b.calls.clear();
        } else {
            return -1;
        }
    }
    if (event_type != 0) notify(event_type, event_id, event_value);
    return 0;
}

int runCommands(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (runCommand(line) != 0) return -1;
    return 0;
}

void fillRecord(SoundBackendDeviceRecord* r, const Device& d) { soundbackend::fillDeviceRecord(*r, d.id, d.name); }

int directionOfType(uint8_t type) { return soundbackend::directionOfDeviceType(type); }

// The device whose direction is open under `open_id`, or null; under `state`.
Device* openDevice(int direction, const char* device_id, uint32_t open_id) {
    Device* d = findDevice(device_id);
    return d && d->dir[direction].open && d->dir[direction].open_id == open_id ? d : nullptr;
}

// openDevice under the state lock, for callers that must not hold it afterwards (stopping joins the
// mover thread, which takes it).
Device* openDeviceLocked(int direction, const char* device_id, uint32_t open_id) {
    std::lock_guard lock(backend().state);
    return openDevice(direction, device_id, open_id);
}

std::string callLine(const char* what, const char* device_id, uint8_t type, uint32_t open_id) {
    return std::string(what) + " " + device_id + " " + std::to_string(type) + " " + std::to_string(open_id);
}

}  // namespace

EXPORT int cv3filebackend_configure(const char* settings_text) {
    Backend& b = backend();
    if (b.initialized || !settings_text) return -1;
    resetBackend();
    b.configured = true;
    return runCommands(settings_text);
}

EXPORT int cv3filebackend_control(const char* commands) { return commands ? runCommands(commands) : -1; }

EXPORT int cv3filebackend_calls(char* buffer, int size) {
    Backend& b = backend();
    std::lock_guard lock(b.calls_mutex);
    if (buffer && size > 0) {
        const size_t n = std::min<size_t>(b.calls.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, b.calls.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(b.calls.size());
}

EXPORT int32_t cv3soundbackend_isSupported(void) { return 0; }

EXPORT const SoundBackendInfo* cv3soundbackend_getInfo(void) {
    Backend& b = backend();
    if (!b.configured) {
        b.configured = true;
        const char* path = std::getenv("CV_FILE_BACKEND_SETTINGS");
        std::string text = "device default both\ndefault playback default\ndefault capture default\n";
        if (path && *path) {
            std::ifstream in(path);
            std::stringstream content;
            content << in.rdbuf();
            text = content.str();
        }
        resetBackend();
        runCommands(text);
    }
    g_info.mode_id = b.mode_id.c_str();
    g_info.priority = b.priority;
    g_info.add_default_device = b.add_default_device ? 1 : 0;
    g_info.accepts_custom_devices = b.accepts_custom_devices ? 1 : 0;
    return &g_info;
}

EXPORT int32_t cv3soundbackend_lockDSP(void*) {
    backend().dsp.lock();
    return 0;
}

EXPORT int32_t cv3soundbackend_unlockDSP(void*) {
    backend().dsp.unlock();
    return 0;
}

EXPORT int32_t cv3soundbackend_initialize(void** handle, const SoundBackendCallbacks* callbacks) {
    Backend& b = backend();
    if (!handle || !callbacks || b.initialized) return kErrState;
    b.callbacks = callbacks;
    b.initialized = true;
    *handle = &b;
    recordCall("initialize");
    return 0;
}

EXPORT int32_t cv3soundbackend_finalize(void*) {
    Backend& b = backend();
    for (auto& [id, d] : b.devices) {
        for (int direction : {kPlayback, kCapture}) {
            stopDirection(*d, direction);
            d->dir[direction].open = false;
        }
        d->writer.close();
    }
    b.callbacks = nullptr;
    b.initialized = false;
    b.configured = false;  // the next load reads its settings again
    recordCall("finalize");
    return 0;
}

EXPORT int32_t cv3soundbackend_enumDevices(void*, uint8_t type, SoundBackendDeviceRecordFn on_device, void* context) {
    const int direction = directionOfType(type);
    if (direction < 0 || !on_device) return kErrDirection;
    std::vector<SoundBackendDeviceRecord> records;
    {
        Backend& b = backend();
        std::lock_guard lock(b.state);
        for (auto& [id, d] : b.devices) {
            if (!d->present || !d->dir[direction].supported || d->hidden || d->name.rfind("Custom ", 0) == 0) continue;
            records.emplace_back();
            fillRecord(&records.back(), *d);
        }
    }
    for (const auto& r : records) on_device(&r, context);
    return 0;
}

EXPORT int32_t cv3soundbackend_getDefaultDevice(void*, uint8_t type, SoundBackendDeviceRecord* record) {
    const int direction = directionOfType(type);
    if (direction < 0 || !record) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    Device* d = findDevice(b.defaults[direction]);
    if (!d) {
        // Without a scripted default, the first device of the direction (by id) is the default.
        for (auto& [id, candidate] : b.devices)
            if (candidate->present && candidate->dir[direction].supported && !candidate->hidden) {
                d = candidate.get();
                break;
            }
    }
    if (!d) return kErrNoDevice;
    fillRecord(record, *d);
    return 0;
}

EXPORT int32_t cv3soundbackend_getErrorString(int32_t code, const char** text) {
    if (!text) return -1;
    if ((*text = soundbackend::commonErrorText(code))) return 0;
    switch (code) {
        case kErrNoDevice: *text = "no such device"; break;
        case kErrCaptureFile: *text = "cannot read the capture file"; break;
        case kErrPlaybackFile: *text = "cannot write the playback file"; break;
        default: *text = "device failure"; break;
    }
    return 0;
}

EXPORT int32_t cv3soundbackend_openDevice(void*, uint8_t type, const char* device_id, uint32_t open_id,
                                          uint32_t* channels, uint32_t* bits, uint32_t* rate, uint32_t* mask) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id || !channels || !bits || !rate || !mask) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    Device* d = findDevice(device_id);
    if (!d && b.accepts_custom_devices) {
        auto& slot = b.devices[device_id];
        slot = std::make_unique<Device>();
        slot->id = device_id;
        slot->name = std::string("Custom ") + device_id;
        slot->dir[kPlayback].supported = slot->dir[kCapture].supported = true;
        d = slot.get();
    }
    if (!d || !d->present) return kErrNoDevice;
    Direction& dir = d->dir[direction];
    if (!dir.supported) return kErrDirection;
    if (dir.open) return kErrState;
    if (d->fail_count > 0) {
        --d->fail_count;
        return d->fail_kind == 1 ? CV3SB_ERROR_BUSY : d->fail_kind == 2 ? CV3SB_ERROR_PERMISSION : kErrFailed;
    }
    Format f = d->settings[direction];
    if (direction == kCapture && !d->in_path.empty()) {
        std::string error;
        d->capture = WavData{};
        if (!readWavFile(d->in_path, d->capture, error)) {
            logLine(d->in_path.c_str(), "cannot read capture file: " + error, 1);
            return kErrCaptureFile;
        }
        f.rate = d->capture.format.sample_rate;
        f.channels = d->capture.format.channels;
        f.bits = d->capture.format.bits;
        if (!f.mask_set) f.mask = d->capture.format.channel_mask ? d->capture.format.channel_mask : defaultMask(f.channels);
        d->capture_frame = 0;
    }
    if (direction == kPlayback && !d->out_path.empty()) {
        WavFormat wf{f.rate, f.channels, f.bits, f.mask};
        if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) wf.bits = 16;
        if (!d->writer.open(d->out_path, wf)) return kErrPlaybackFile;
    }
    dir.format = f;
    dir.open = true;
    dir.open_id = open_id;
    *channels = f.channels;
    *bits = f.bits;
    *rate = f.rate;
    *mask = f.mask;
    recordCall(callLine("open", device_id, type, open_id));
    return 0;
}

EXPORT int32_t cv3soundbackend_closeDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Device* d = openDeviceLocked(direction, device_id, open_id);
    if (!d) return kErrState;
    stopDirection(*d, direction);
    std::lock_guard lock(backend().state);
    d->dir[direction].open = false;
    if (direction == kPlayback) {
        d->writer.close();
        d->last_played.clear();
        d->last_played_frames = 0;
    } else {
        d->echo_playback.clear();
    }
    recordCall(callLine("close", device_id, type, open_id));
    return 0;
}

EXPORT int32_t cv3soundbackend_startDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    Device* d = openDevice(direction, device_id, open_id);
    if (!d) return kErrState;
    Direction& dir = d->dir[direction];
    if (!dir.running) {
        dir.running = true;
        dir.stop = false;
        if (!b.step_mode) {
            // The steady clock is CLOCK_MONOTONIC here, so its count is what other processes read.
            const auto first = std::chrono::steady_clock::now();
            if (!d->clock_path.empty()) {
                std::ofstream clock(d->clock_path, std::ios::app);
                clock << (direction == kCapture ? "capture " : "playback ")
                      << std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch()).count() << "\n";
            }
            dir.mover = std::thread(moverThread, d, direction, first);
        }
    }
    recordCall(callLine("start", device_id, type, open_id));
    return 0;
}

EXPORT int32_t cv3soundbackend_stopDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Device* d = openDeviceLocked(direction, device_id, open_id);
    if (!d) return kErrState;
    stopDirection(*d, direction);
    recordCall(callLine("stop", device_id, type, open_id));
    return 0;
}

EXPORT int32_t cv3soundbackend_associateAECDevice(void*, const char* capture_id, const char* playback_id,
                                                  uint32_t capture_open_id, uint32_t* channels, uint32_t* bits,
                                                  uint32_t* rate, uint32_t* echo_id) {
    if (!capture_id || !channels || !bits || !rate || !echo_id) return kErrState;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    Device* c = findDevice(capture_id);
    if (!c || !c->dir[kCapture].open || c->dir[kCapture].open_id != capture_open_id) return kErrState;
    if (!playback_id) {
        c->echo_playback.clear();
        recordCall("dissociate " + std::string(capture_id));
        return 0;
    }
    Device* p = findDevice(playback_id);
    if (!p || !p->dir[kPlayback].supported) return kErrNoDevice;
    const Format& f = p->dir[kPlayback].open ? p->dir[kPlayback].format : p->settings[kPlayback];
    c->echo_playback = playback_id;
    c->echo_id = b.next_echo_id++;
    *channels = f.channels;
    *bits = f.bits;
    *rate = f.rate;
    *echo_id = c->echo_id;
    recordCall("associate " + std::string(capture_id) + " " + playback_id);
    return 0;
}

EXPORT int32_t cv3soundbackend_waitForClosedDevices(void*) {
    recordCall("wait");
    return 0;
}
