// The ALSA sound plug-in: the system's PCM devices (and any PCM name, such as "hw:0,0"), 16-bit
// interleaved at 48 kHz, stereo playback and mono capture; ALSA converts when the hardware differs.
//
// Each running device has a thread that moves one period per turn. A real device paces the thread
// itself: the thread waits until the card has a period ready, so the card's clock, not the
// system's, decides the rate (the two drift apart, and pacing a card by the system clock runs it
// into periodic under- and overruns). Only a PCM that never blocks ("null") is paced by the system
// clock, so the program is not asked for data faster than real time; so is a PCM that turns out not
// to block (it runs more than kAheadLimit ahead of the system clock, which no card can). An xrun is
// recovered and
// counted (logged at a limited rate); it never ends the device's thread. Playback starts with two
// periods of silence queued.
//
// Nothing waits on a device without a bound: the device is opened non-blocking and the thread waits
// for it kWaitSliceMs at a time, checking for its stop in between, so a device that stops delivering
// (suspended, a wireless or network source, a sound server that froze) cannot hold a stop or a close;
// a suspended device is resumed by the same turns. A stop waits kJoinLimit for the thread at most:
// one stuck in a call that never returns is left behind with its device (never closed, never freed)
// and the stop goes on.
//
// Locks: `dsp` is the program's lockDSP (recursive: the program may take it inside a notify
// callback; audio threads never wait for it); `state` guards the device table and is never held
// across a callback into the program. The plug-in reports no device events. The devices it lists
// are those a person chooses between (alsa_device_choice.h), with "null" for tests.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsa_device_choice.h"
#include "soundbackend/backend_support.h"
#include "soundbackend/cv3_sound_backend.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kPlayback = 0;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kLatencyUs = 40000;
constexpr auto kAheadLimit = std::chrono::seconds(5);
constexpr int kWaitSliceMs = 50;
constexpr auto kJoinLimit = std::chrono::seconds(2);

constexpr int32_t kErrDirection = soundbackend::kErrorDeviceType;
constexpr int32_t kErrState = soundbackend::kErrorState;
constexpr int32_t kErrOpen = -5;
constexpr int32_t kErrNoEcho = -20;

struct Stream {
    snd_pcm_t* pcm = nullptr;
    uint32_t open_id = 0;
    uint32_t channels = 0;
    snd_pcm_uframes_t period_frames = 0;
    std::thread mover;
    std::atomic<bool> stop{false};
    // The mover's end, for a stop that waits for it with a bound.
    std::mutex ended_mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    bool running = false;
    bool stuck = false;        // its mover was left behind in the device: never started, closed or freed
    bool clock_paced = false;  // a PCM that never blocks
    uint64_t xruns = 0;        // mover thread only
    std::vector<pollfd> fds;   // the device's poll descriptors, sized at open; mover thread only
};

struct Backend {
    std::recursive_mutex dsp;
    std::mutex state;
    std::map<std::string, std::unique_ptr<Stream>> streams[2];  // by device id
    const SoundBackendCallbacks* callbacks = nullptr;
};

Backend& backend() {
    static Backend b;  // destroyed when the library is unloaded, after finalize has stopped every thread
    return b;
}

const SoundBackendInfo g_info{CV3SB_API_VERSION, "alsa", 10, 1, 1};

int directionOfType(uint8_t type) { return soundbackend::directionOfDeviceType(type); }

void logLine(const std::string& detail, const std::string& message, int level) {
    Backend& b = backend();
    if (b.callbacks) b.callbacks->log(b.callbacks->context, detail.c_str(), message.c_str(), level);
}

// Recovers the stream after a failed read or write. Returns false when the device cannot go on for
// now; the mover then waits a period before it tries again.
bool recoverStream(Stream* s, const std::string& device_id, snd_pcm_sframes_t error) {
    if (error == -EAGAIN) return true;
    if (error == -EPIPE) {
        ++s->xruns;
        // The first few and then every hundredth, so a struggling card cannot flood the log.
        if (s->xruns <= 3 || s->xruns % 100 == 0)
            logLine(device_id, "xrun recovered (" + std::to_string(s->xruns) + " so far)", 2);
    }
    int e = 0;
    if (error == -ESTRPIPE) {
        // Suspended: resumed once per turn (ALSA's own recovery would wait for the resume unbounded).
        e = snd_pcm_resume(s->pcm);
        if (e == -EAGAIN) return false;
        if (e < 0) e = snd_pcm_prepare(s->pcm);
    } else {
        e = snd_pcm_recover(s->pcm, static_cast<int>(error), /*silent=*/1);
    }
    if (e < 0) {
        logLine(device_id, std::string("device error: ") + snd_strerror(static_cast<int>(error)), 1);
        return false;
    }
    return true;
}

// Waits until the device can move data, checking for the stop: 1 ready, 0 stopped, or the device's
// error (an xrun, a suspend).
// The device's own descriptors are polled here, one slice at a time: ALSA's wait goes on polling for
// as long as a device wakes it without being ready (as the sound server's device does while its
// source is suspended), whatever its timeout.
int waitForDevice(Stream* s, int direction) {
    const short wanted = direction == kPlayback ? POLLOUT : POLLIN;
    while (!s->stop.load()) {
        // A capture that a recovery left prepared runs again once started.
        if (direction != kPlayback && snd_pcm_state(s->pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(s->pcm);
        const int count = snd_pcm_poll_descriptors(s->pcm, s->fds.data(), static_cast<unsigned>(s->fds.size()));
        if (count < 0) return count;
        const int r = ::poll(s->fds.data(), static_cast<nfds_t>(count), kWaitSliceMs);
        if (r < 0 && errno != EINTR) return -errno;
        if (r <= 0) continue;
        unsigned short revents = 0;
        const int e = snd_pcm_poll_descriptors_revents(s->pcm, s->fds.data(), static_cast<unsigned>(count), &revents);
        if (e < 0) return e;
        // An error (an xrun, a suspend) is ready too: the read or write reports it.
        if (revents & (wanted | POLLERR)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // woken but not ready: no spinning
    }
    return 0;
}

// Moves `frames` frames between the device and `samples`, waiting for room or data; the frames moved,
// or the device's error. Fewer only when stopped.
snd_pcm_sframes_t moveFrames(Stream* s, int direction, int16_t* samples, snd_pcm_uframes_t frames) {
    snd_pcm_uframes_t done = 0;
    while (done < frames) {
        const int ready = waitForDevice(s, direction);
        if (ready <= 0) return ready < 0 ? ready : static_cast<snd_pcm_sframes_t>(done);
        int16_t* at = samples + done * s->channels;
        const snd_pcm_sframes_t n = direction == kPlayback ? snd_pcm_writei(s->pcm, at, frames - done)
                                                           : snd_pcm_readi(s->pcm, at, frames - done);
        if (n == -EAGAIN) continue;
        if (n < 0) return n;
        done += static_cast<snd_pcm_uframes_t>(n);
    }
    return static_cast<snd_pcm_sframes_t>(done);
}

// Moves one period per turn until stopped.
void moverThread(Stream* s, std::string device_id, int direction) {
    Backend& b = backend();
    std::vector<int16_t> block(s->period_frames * s->channels);
    const auto period = std::chrono::microseconds(s->period_frames * 1000000ull / kRate);
    const auto started = std::chrono::steady_clock::now();
    auto next = started;
    std::chrono::microseconds moved{0};  // audio moved by the device's own pace
    while (!s->stop.load()) {
        SoundBackendBlock request{s->open_id, 0, block.data(), static_cast<int32_t>(s->period_frames)};
        bool healthy = true;
        if (direction == kPlayback) {
            const intptr_t delivered =
                b.callbacks ? b.callbacks->playback(b.callbacks->context, device_id.c_str(), &request) : 0;
            if (delivered != static_cast<intptr_t>(s->period_frames)) std::fill(block.begin(), block.end(), 0);
            const snd_pcm_sframes_t n = moveFrames(s, direction, block.data(), s->period_frames);
            if (n < 0) healthy = recoverStream(s, device_id, n);
        } else {
            const snd_pcm_sframes_t n = moveFrames(s, direction, block.data(), s->period_frames);
            if (n < 0) {
                healthy = recoverStream(s, device_id, n);
            } else if (n > 0 && b.callbacks && !s->stop.load()) {
                request.frames = static_cast<int32_t>(n);
                b.callbacks->capture(b.callbacks->context, device_id.c_str(), &request, nullptr);
            }
        }
        if (s->stop.load()) break;
        if (!healthy) {
            std::this_thread::sleep_for(period);
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (!s->clock_paced) {
            moved += period;
            if (moved - (std::chrono::steady_clock::now() - started) < kAheadLimit) continue;
            logLine(device_id, "device does not block; paced by the system clock", 2);
            s->clock_paced = true;
            next = std::chrono::steady_clock::now();
        }
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next > now) std::this_thread::sleep_until(next);
        else if (now - next > 4 * period) next = now;  // fell far behind (a stall): do not burst to catch up
    }
    {
        std::lock_guard lock(s->ended_mutex);
        s->ended = true;
    }
    s->ended_cv.notify_all();
}

// A thread left behind runs this library's code whenever its device lets it go: the library then
// stays loaded until the program ends.
void keepLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&keepLoaded), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Stops the mover; false when it did not end within kJoinLimit (it is then left behind, and so must
// the stream be: the caller neither closes nor frees it).
bool stopStream(Stream& s, const std::string& device_id) {
    if (!s.running) return true;
    s.stop = true;
    bool ended = false;
    {
        std::unique_lock lock(s.ended_mutex);
        ended = s.ended_cv.wait_for(lock, kJoinLimit, [&] { return s.ended; });
    }
    s.running = false;
    if (!ended) {
        logLine(device_id, "the device's thread is stuck in the device and is left behind", 1);
        s.mover.detach();
        s.stuck = true;
        keepLoaded();
        return false;
    }
    s.mover.join();
    snd_pcm_drop(s.pcm);
    return true;
}

// Stops and closes a stream taken out of the table; one whose thread is stuck is left behind.
void closeStream(std::unique_ptr<Stream> s, const std::string& device_id) {
    if (!stopStream(*s, device_id) || s->stuck) {
        s.release();  // still used by its thread
        return;
    }
    snd_pcm_close(s->pcm);
}

Stream* findStream(int direction, const std::string& id, uint32_t open_id) {
    auto& streams = backend().streams[direction];
    auto it = streams.find(id);
    if (it == streams.end() || it->second->open_id != open_id) return nullptr;
    return it->second.get();
}

}  // namespace

EXPORT int32_t cv3soundbackend_isSupported(void) { return 0; }
EXPORT const SoundBackendInfo* cv3soundbackend_getInfo(void) { return &g_info; }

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
    if (!handle || !callbacks || b.callbacks) return kErrState;
    b.callbacks = callbacks;
    *handle = &b;
    return 0;
}

EXPORT int32_t cv3soundbackend_finalize(void*) {
    Backend& b = backend();
    for (auto& streams : b.streams) {
        for (auto& [id, s] : streams) closeStream(std::move(s), id);
        streams.clear();
    }
    b.callbacks = nullptr;
    snd_config_update_free_global();
    return 0;
}

EXPORT int32_t cv3soundbackend_enumDevices(void*, uint8_t type, SoundBackendDeviceRecordFn on_device, void* context) {
    const int direction = directionOfType(type);
    if (direction < 0 || !on_device) return kErrDirection;
    std::map<std::string, std::string> devices{{"default", "Default device"}, {"null", "Null device (discards, silent)"}};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* io = snd_device_name_get_hint(*h, "IOID");
            const bool fits = !io || std::strcmp(io, direction == kPlayback ? "Output" : "Input") == 0;
            if (name && fits && std::strlen(name) <= CV3SB_DEVICE_ID_BYTES) {
                if (auto text = alsa_backend::choosableDevice(name, desc)) devices.emplace(name, std::move(*text));
            }
            free(name);
            free(desc);
            free(io);
        }
        snd_device_name_free_hint(hints);
    }
    SoundBackendDeviceRecord record;
    for (const auto& [id, name] : devices) {
        soundbackend::fillDeviceRecord(record, id, name);
        on_device(&record, context);
    }
    return 0;
}

EXPORT int32_t cv3soundbackend_getDefaultDevice(void*, uint8_t type, SoundBackendDeviceRecord* record) {
    if (directionOfType(type) < 0 || !record) return kErrDirection;
    soundbackend::fillDeviceRecord(*record, "default", "Default device");
    return 0;
}

EXPORT int32_t cv3soundbackend_getErrorString(int32_t code, const char** text) {
    if (!text) return -1;
    *text = soundbackend::commonErrorText(code);
    if (!*text) *text = code == kErrNoEcho ? "no echo reference in this sound mode" : "device could not be opened";
    return 0;
}

EXPORT int32_t cv3soundbackend_openDevice(void*, uint8_t type, const char* device_id, uint32_t open_id,
                                          uint32_t* channels, uint32_t* bits, uint32_t* rate, uint32_t* mask) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id || !channels || !bits || !rate || !mask) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    if (b.streams[direction].count(device_id)) return kErrState;
    auto s = std::make_unique<Stream>();
    s->channels = direction == kPlayback ? 2 : 1;
    int e = snd_pcm_open(&s->pcm, device_id, direction == kPlayback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                         SND_PCM_NONBLOCK);
    if (e < 0) {
        logLine(device_id, std::string("snd_pcm_open failed: ") + snd_strerror(e), 1);
        if (e == -EBUSY) return CV3SB_ERROR_BUSY;
        if (e == -EACCES || e == -EPERM) return CV3SB_ERROR_PERMISSION;
        return kErrOpen;
    }
    e = snd_pcm_set_params(s->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, s->channels, kRate,
                           /*soft_resample=*/1, kLatencyUs);
    snd_pcm_uframes_t buffer_frames = 0;
    if (e == 0) e = snd_pcm_get_params(s->pcm, &buffer_frames, &s->period_frames);
    if (e < 0 || s->period_frames == 0) {
        logLine(device_id, std::string("setting the format failed: ") + snd_strerror(e), 1);
        snd_pcm_close(s->pcm);
        return kErrOpen;
    }
    const int descriptors = snd_pcm_poll_descriptors_count(s->pcm);
    s->fds.resize(static_cast<size_t>(std::max(descriptors, 1)));
    s->open_id = open_id;
    s->clock_paced = snd_pcm_type(s->pcm) == SND_PCM_TYPE_NULL;
    *channels = s->channels;
    *bits = 16;
    *rate = kRate;
    *mask = s->channels == 1 ? 0x40000000u : 0x3u;
    b.streams[direction][device_id] = std::move(s);
    return 0;
}

EXPORT int32_t cv3soundbackend_closeDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    std::unique_ptr<Stream> s;
    {
        std::lock_guard lock(b.state);
        if (!findStream(direction, device_id, open_id)) return kErrState;
        auto it = b.streams[direction].find(device_id);
        s = std::move(it->second);
        b.streams[direction].erase(it);
    }
    closeStream(std::move(s), device_id);
    return 0;
}

EXPORT int32_t cv3soundbackend_startDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.state);
    Stream* s = findStream(direction, device_id, open_id);
    if (!s) return kErrState;
    if (s->running) return 0;
    if (s->stuck) return kErrOpen;
    snd_pcm_prepare(s->pcm);
    if (direction == kPlayback) {
        std::vector<int16_t> silence(s->period_frames * s->channels * 2, 0);
        snd_pcm_writei(s->pcm, silence.data(), s->period_frames * 2);
    } else {
        snd_pcm_start(s->pcm);
    }
    s->stop = false;
    s->ended = false;
    s->running = true;
    s->mover = std::thread(moverThread, s, std::string(device_id), direction);
    return 0;
}

EXPORT int32_t cv3soundbackend_stopDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = directionOfType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    Stream* s = nullptr;
    {
        std::lock_guard lock(b.state);
        s = findStream(direction, device_id, open_id);
        if (!s) return kErrState;
    }
    // Only the program's thread that owns the open stops or closes it. A stream whose thread is stuck
    // cannot be started again.
    stopStream(*s, device_id);
    return 0;
}

EXPORT int32_t cv3soundbackend_associateAECDevice(void*, const char*, const char* playback_id, uint32_t, uint32_t*,
                                                  uint32_t*, uint32_t*, uint32_t*) {
    return playback_id ? kErrNoEcho : 0;
}

EXPORT int32_t cv3soundbackend_waitForClosedDevices(void*) { return 0; }
