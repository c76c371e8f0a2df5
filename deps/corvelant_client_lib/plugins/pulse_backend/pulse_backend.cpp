// The sound plug-in over the desktop's sound server (its client library, with a threaded main loop):
// the server's sinks and sources as devices (monitors of sinks only when asked for), its defaults as
// the defaults (a monitor never the default input unless monitors are listed), one stream per open
// device and direction, and the server's device events as the program's notifications.
//
// Threads:
// - the server loop's thread runs every callback of the client library: the device listing, the
//   subscription events and the streams' write and read requests; the data callbacks into the
//   program are made from there, under the loop's lock;
// - the service thread sends the queued notifications to the program with no lock of the plug-in
//   held (the program calls back into the plug-in from its handler), and connects again, every
//   kReconnectPause, while the server is gone;
// - the program's threads call the exports.
//
// Locks: `dsp` is the program's lockDSP (recursive; nothing here waits for it). The loop's lock
// guards the context, the streams and everything they hold. The program lists devices and pairs
// echo references under its own table lock, which its audio callbacks wait for inside the loop's
// thread: so those two exports never take the loop's lock. `cache_mutex` guards the device cache;
// `echo_mutex` guards the echo pairings and the played blocks kept for them. `events_mutex` guards
// the notification queue. Order: loop lock, then echo_mutex, then cache_mutex; events_mutex alone.
// None is held across a call into the program except the loop's lock around the data callbacks.
//
// Connection states: down -> connecting (a context exists, not ready) -> listing (ready, the first
// device listing is in flight) -> up (listed; events flow). Any failure goes back to down: every
// cached device is reported unplugged, the streams die with the context, and the service thread
// connects again; once listed again, every device is reported available and the defaults changed,
// so the program reopens what its connections use.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soundbackend/backend_support.h"
#include "soundbackend/cv3_sound_backend.h"
#include "stream_layout.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using pulse_backend::StreamLayout;
using Clock = std::chrono::steady_clock;

constexpr int kPlayback = 0;
constexpr int kCapture = 1;

// One block is 10 ms, the program's capture chunk. Playback asks the server for two blocks of
// buffer in all (its own device latency comes on top) and is asked for one block at a time; capture
// is handed over by the block. A playback that runs dry (the loop's thread came late: a loaded
// desktop, a game running) grows its buffer a block at a time, up to kMaxPlaybackTargetMs, for as
// long as the plug-in runs: a little more delay instead of a click every time.
constexpr uint32_t kBlockMs = 10;
constexpr uint32_t kPlaybackTargetMs = 2 * kBlockMs;
constexpr uint32_t kMaxPlaybackTargetMs = 6 * kBlockMs;
constexpr size_t kEchoBlocks = 12;  // played blocks kept for the echo reference: more than the largest buffer
constexpr size_t kMaxDevices = 256;     // per direction; more from a server are left out
constexpr auto kConnectWait = std::chrono::seconds(2);
constexpr auto kStreamWait = std::chrono::seconds(3);
constexpr auto kReconnectPause = std::chrono::milliseconds(500);
constexpr auto kProbeWait = std::chrono::seconds(1);

constexpr int32_t kErrNoDevice = -2;
constexpr int32_t kErrDirection = soundbackend::kErrorDeviceType;
constexpr int32_t kErrState = soundbackend::kErrorState;
constexpr int32_t kErrNoServer = -30;
constexpr int32_t kErrRefused = -31;
constexpr int32_t kErrTimeout = -32;
constexpr int32_t kErrNoEcho = -33;
constexpr int32_t kErrNoMicrophone = -34;

constexpr const char* kApplicationName = "Corvelant";
constexpr const char* kApplicationId = "corvelant";
constexpr const char* kIconName = "corvelant";

struct DeviceInfo {
    std::string id;    // the server's stable name
    std::string name;  // its description
    uint32_t index = PA_INVALID_INDEX;
    bool monitor = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

struct Event {
    uint32_t type;
    std::string device_id;
    uint32_t value;
};

// Played blocks, oldest first, for the echo reference of a paired capture stream. Sized at open.
struct EchoRing {
    std::vector<uint8_t> bytes;
    size_t block_bytes = 0, head = 0, count = 0;
    size_t lead = kPlaybackTargetMs / kBlockMs;  // blocks the reference may lag the newest: the buffer
    void reset(size_t block) {
        block_bytes = block;
        bytes.assign(block * kEchoBlocks, 0);
        head = count = 0;
    }
    void push(const uint8_t* block) {
        if (block_bytes == 0) return;
        const size_t slot = (head + count) % kEchoBlocks;
        std::memcpy(bytes.data() + slot * block_bytes, block, block_bytes);
        if (count < kEchoBlocks) ++count;
        else head = (head + 1) % kEchoBlocks;  // the oldest is dropped
    }
    // The oldest block within `lead` of the newest: blocks are handed to the server about a
    // playback buffer ahead of being heard, so a reference that fell further behind (capture started
    // late, or the two devices' clocks drift apart) would reach the echo canceller after the echo.
    const uint8_t* pop() {
        if (count == 0) return nullptr;
        while (count > lead) {
            head = (head + 1) % kEchoBlocks;
            --count;
        }
        const uint8_t* block = bytes.data() + head * block_bytes;
        head = (head + 1) % kEchoBlocks;
        --count;
        return block;
    }
};

// A capture device's echo pairing (under echo_mutex), from its open to its close.
struct EchoPairing {
    uint32_t open_id = 0;
    std::string playback;  // empty: none
    uint32_t echo_id = 0;
};

struct Stream {
    int direction = kPlayback;
    std::string device_id;
    uint32_t open_id = 0;
    StreamLayout layout;
    uint32_t block_frames = 0;
    size_t block_bytes = 0;
    pa_stream* pa = nullptr;
    bool running = false;          // the program's data flows
    bool closing = false;          // our own disconnect: its end is no failure
    std::vector<uint8_t> block;    // one block, sized at open
    size_t filled = 0;             // capture: bytes of `block` filled so far
    uint32_t target_ms = kPlaybackTargetMs;  // playback: the buffer asked for
    uint64_t underflows = 0;       // playback: while running
    std::vector<uint8_t> echo;     // capture: the echo block handed with `block`
    // The stream's connection result, for the opening thread (which waits without the loop's lock).
    std::mutex wait_mutex;
    std::condition_variable wait_cv;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;  // under wait_mutex
};

enum class Link { Down, Connecting, Listing, Up };

struct Backend {
    std::recursive_mutex dsp;
    const SoundBackendCallbacks* callbacks = nullptr;

    pa_threaded_mainloop* loop = nullptr;
    // Under the loop's lock:
    pa_context* context = nullptr;
    pa_context* dead_context = nullptr;  // failed; released by the service thread
    Link link = Link::Down;
    int listing_pending = 0;
    std::map<std::string, DeviceInfo> listing[2];  // being filled by a listing
    std::string listing_defaults[2];
    std::map<std::string, std::unique_ptr<Stream>> streams[2];  // by device id
    std::map<std::string, uint32_t> playback_targets;  // grown buffers, by device id, kept across opens
    bool announce = false;     // after initialize returned, listings are reported as events
    bool ever_listed = false;
    bool outage_logged = false;

    std::mutex cache_mutex;
    std::condition_variable cache_cv;
    std::map<std::string, DeviceInfo> devices[2];  // monitors included, flagged
    std::string defaults[2];  // the server's own
    std::string told_defaults[2];  // the program's, as last reported (see programDefault)
    bool connected = false;  // listed and not failed since
    bool tried = false;      // a first connection attempt has ended (listed or failed)

    std::mutex echo_mutex;
    std::map<std::string, EchoPairing> pairings;      // by capture device id
    std::map<std::string, EchoRing> played;           // by open playback device id
    std::map<std::string, StreamLayout> playback_layouts;
    uint32_t next_echo_id = 1;

    std::mutex events_mutex;
    std::condition_variable events_cv;
    std::deque<Event> events;
    bool stopping = false;
    bool reconnect_due = false;
    std::thread service;
};

Backend& backend() {
    static Backend b;  // destroyed when the library is unloaded, after finalize has stopped every thread
    return b;
}

SoundBackendInfo g_info{CV3SB_API_VERSION, "pulse", 50, 1, 0};
int32_t g_supported = 1;

bool listMonitors() {
    const char* v = std::getenv("CV_PULSE_CAPTURE_MONITORS");
    return v && std::strcmp(v, "1") == 0;
}

void logLine(const std::string& detail, const std::string& message, int level) {
    Backend& b = backend();
    if (b.callbacks) b.callbacks->log(b.callbacks->context, detail.c_str(), message.c_str(), level);
}

constexpr const char* kNoMicrophoneText =
    "no microphone: the sound server's default input is a monitor of its speakers; \"Default\" records nothing";

bool shownDevice(int direction, const DeviceInfo& d) { return direction == kPlayback || !d.monitor || listMonitors(); }

// The default the program is given; under cache_mutex. A monitor records what the speakers play
// (other talkers, music, calls), so it is no microphone unless monitors are listed: while the
// server's default input is one, the default is the first microphone there is, or none. Empty: none
// (`no_microphone` tells whether for want of a microphone).
std::string programDefault(const Backend& b, int direction, bool* no_microphone = nullptr) {
    if (no_microphone) *no_microphone = false;
    const auto& table = b.devices[direction];
    auto it = table.find(b.defaults[direction]);
    if (it == table.end()) return "";
    if (shownDevice(direction, it->second)) return it->first;
    for (const auto& [id, info] : table)
        if (!info.monitor) return id;
    if (no_microphone) *no_microphone = true;
    return "";
}

// What a change of the device cache means for the program's default of `direction`; under
// cache_mutex. `again`: reported even when unchanged (a new listing).
struct DefaultNews {
    std::string report;       // the default to report as changed; empty: nothing to report
    bool no_microphone = false;  // the default just became none for want of a microphone
};
DefaultNews defaultNews(Backend& b, int direction, bool again) {
    DefaultNews news;
    bool none_for_want = false;
    const std::string now = programDefault(b, direction, &none_for_want);
    std::string& told = b.told_defaults[direction];
    if (!now.empty() && (again || now != told)) news.report = now;
    news.no_microphone = none_for_want && (again || !told.empty());
    told = now;
    return news;
}

std::string contextError(pa_context* c) { return c ? pa_strerror(pa_context_errno(c)) : "no connection"; }

void queueEvent(uint32_t type, const std::string& id, uint32_t value) {
    Backend& b = backend();
    {
        std::lock_guard lock(b.events_mutex);
        b.events.push_back({type, id, value});
    }
    b.events_cv.notify_all();
}

// Reports `news` for `direction`; with no lock of the plug-in held but the loop's.
void reportDefault(const DefaultNews& news, int direction) {
    if (!news.report.empty())
        queueEvent(CV3SB_NOTIFY_DEFAULTDEVICECHANGED, news.report, static_cast<uint32_t>(direction + 1));
    if (news.no_microphone) logLine("", kNoMicrophoneText, 2);
}

// A name cut to its record field without splitting a UTF-8 sequence.
std::string cutText(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() <= limit) return s;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

pa_proplist* applicationProperties() {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kApplicationId);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Device listing (loop thread)

bool validDevice(const char* name, const pa_sample_spec& spec) {
    return name && *name && std::strlen(name) <= CV3SB_DEVICE_ID_BYTES && pa_sample_spec_valid(&spec);
}

DeviceInfo deviceOf(const char* name, const char* description, uint32_t index, bool monitor,
                    const pa_sample_spec& spec, const pa_channel_map& map) {
    DeviceInfo d;
    d.id = name;
    d.name = cutText(description && *description ? description : name, CV3SB_DEVICE_NAME_BYTES - 1);
    d.index = index;
    d.monitor = monitor;
    d.spec = spec;
    d.map = map;
    return d;
}

// The listing of a (re)connection is complete: it becomes the cache, and, when the program already
// knows this plug-in's devices, every device is reported as available and the defaults as changed.
void finishListing() {
    Backend& b = backend();
    {
        std::lock_guard lock(b.cache_mutex);
        for (int d : {kPlayback, kCapture}) {
            b.devices[d] = std::move(b.listing[d]);
            b.listing[d].clear();
            b.defaults[d] = b.listing_defaults[d];
        }
        b.connected = b.tried = true;
    }
    b.cache_cv.notify_all();
    b.link = Link::Up;
    if (b.outage_logged) logLine("", "connected to the sound server again", 4);
    b.outage_logged = false;
    const bool report = b.announce || b.ever_listed;
    b.ever_listed = true;
    std::vector<std::string> ids;
    DefaultNews defaults[2];
    {
        std::lock_guard lock(b.cache_mutex);
        for (int d : {kPlayback, kCapture}) {
            for (const auto& [id, info] : b.devices[d])
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            defaults[d] = defaultNews(b, d, /*again=*/true);
        }
    }
    if (!report) {
        // The program asks for the default itself; only the reason for none is told.
        if (defaults[kCapture].no_microphone) logLine("", kNoMicrophoneText, 2);
        return;
    }
    for (const auto& id : ids) queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, id, CV3SB_DEVICESTATE_AVAILABLE);
    for (int d : {kPlayback, kCapture}) reportDefault(defaults[d], d);
}

void listingStepDone() {
    Backend& b = backend();
    if (b.link == Link::Listing && --b.listing_pending == 0) finishListing();
}

void onListedSink(pa_context*, const pa_sink_info* info, int eol, void*) {
    Backend& b = backend();
    if (eol) return listingStepDone();
    if (!info || !validDevice(info->name, info->sample_spec) || b.listing[kPlayback].size() >= kMaxDevices) return;
    b.listing[kPlayback][info->name] =
        deviceOf(info->name, info->description, info->index, false, info->sample_spec, info->channel_map);
}

void onListedSource(pa_context*, const pa_source_info* info, int eol, void*) {
    Backend& b = backend();
    if (eol) return listingStepDone();
    if (!info || !validDevice(info->name, info->sample_spec) || b.listing[kCapture].size() >= kMaxDevices) return;
    b.listing[kCapture][info->name] = deviceOf(info->name, info->description, info->index,
                                               info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec,
                                               info->channel_map);
}

void onListedServer(pa_context*, const pa_server_info* info, void*) {
    Backend& b = backend();
    if (info) {
        b.listing_defaults[kPlayback] = info->default_sink_name ? info->default_sink_name : "";
        b.listing_defaults[kCapture] = info->default_source_name ? info->default_source_name : "";
    }
    listingStepDone();
}

// A device that appeared (or whose listing was asked for by a "new" event).
void storeNewDevice(int direction, DeviceInfo device) {
    Backend& b = backend();
    bool added = false;
    const std::string id = device.id;
    const bool shown = shownDevice(direction, device);
    DefaultNews news;
    {
        std::lock_guard lock(b.cache_mutex);
        auto& table = b.devices[direction];
        if (!table.count(id) && table.size() >= kMaxDevices) return;
        added = !table.count(id);
        table[id] = std::move(device);
        news = defaultNews(b, direction, false);  // a first microphone, or the server's new default
    }
    if (added && shown) queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, id, CV3SB_DEVICESTATE_AVAILABLE);
    reportDefault(news, direction);
}

void onNewSink(pa_context*, const pa_sink_info* info, int eol, void*) {
    if (eol || !info || !validDevice(info->name, info->sample_spec) || backend().link != Link::Up) return;
    storeNewDevice(kPlayback,
                   deviceOf(info->name, info->description, info->index, false, info->sample_spec, info->channel_map));
}

void onNewSource(pa_context*, const pa_source_info* info, int eol, void*) {
    if (eol || !info || !validDevice(info->name, info->sample_spec) || backend().link != Link::Up) return;
    storeNewDevice(kCapture, deviceOf(info->name, info->description, info->index,
                                      info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec, info->channel_map));
}

void removeDevice(int direction, uint32_t index) {
    Backend& b = backend();
    std::string id;
    bool shown = false, other_side = false;
    DefaultNews news;
    {
        std::lock_guard lock(b.cache_mutex);
        auto& table = b.devices[direction];
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.second.index == index; });
        if (it == table.end()) return;
        id = it->first;
        shown = shownDevice(direction, it->second);
        table.erase(it);
        other_side = b.devices[1 - direction].count(id) > 0;
        news = defaultNews(b, direction, false);
    }
    if (shown) {
        queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, id, CV3SB_DEVICESTATE_UNPLUGGED);
        // The program keeps one entry per id for both directions; a device of the same name in the
        // other direction is still there.
        if (other_side) queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, id, CV3SB_DEVICESTATE_AVAILABLE);
    }
    reportDefault(news, direction);
}

void onServerChanged(pa_context*, const pa_server_info* info, void*) {
    Backend& b = backend();
    if (!info || b.link != Link::Up) return;
    const char* names[2] = {info->default_sink_name, info->default_source_name};
    for (int d : {kPlayback, kCapture}) {
        const std::string now = names[d] ? names[d] : "";
        DefaultNews news;
        {
            std::lock_guard lock(b.cache_mutex);
            if (now.empty() || now == b.defaults[d]) continue;
            b.defaults[d] = now;
            news = defaultNews(b, d, false);
        }
        reportDefault(news, d);
    }
}

void dropOperation(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

void onSubscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void*) {
    Backend& b = backend();
    if (b.link != Link::Up) return;  // the listing in flight will see the change
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        dropOperation(pa_context_get_server_info(c, onServerChanged, nullptr));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        const int direction = facility == PA_SUBSCRIPTION_EVENT_SINK ? kPlayback : kCapture;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            dropOperation(direction == kPlayback ? pa_context_get_sink_info_by_index(c, index, onNewSink, nullptr)
                                                 : pa_context_get_source_info_by_index(c, index, onNewSource, nullptr));
        } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            removeDevice(direction, index);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The connection (loop thread, or under the loop's lock)

void connectionLost(const std::string& why) {
    Backend& b = backend();
    if (b.link == Link::Down) return;
    b.link = Link::Down;
    std::vector<std::string> ids;
    {
        std::lock_guard lock(b.cache_mutex);
        const bool was_connected = b.connected;
        for (int d : {kPlayback, kCapture}) {
            for (const auto& [id, info] : b.devices[d]) {
                const bool shown = shownDevice(d, info);
                if (was_connected && shown && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
            b.devices[d].clear();
            b.defaults[d].clear();
            b.told_defaults[d].clear();
            b.listing[d].clear();
        }
        b.connected = false;
        b.tried = true;
    }
    b.cache_cv.notify_all();
    // Once per outage: the attempts every kReconnectPause while the server is away stay quiet.
    if (!b.outage_logged) {
        logLine(why, "the sound server is not reachable or went away; connecting again until it answers", 2);
        b.outage_logged = true;
    }
    for (const auto& id : ids) queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, id, CV3SB_DEVICESTATE_UNPLUGGED);
    {
        std::lock_guard lock(b.events_mutex);
        b.reconnect_due = true;
    }
    b.events_cv.notify_all();
}

void onContextState(pa_context* c, void*) {
    Backend& b = backend();
    if (c != b.context) return;
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            b.link = Link::Listing;
            b.listing_pending = 3;
            for (auto& l : b.listing) l.clear();
            pa_context_set_subscribe_callback(c, onSubscription, nullptr);
            dropOperation(pa_context_subscribe(
                c,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            // Listed after subscribing: a device that comes meanwhile is in the listing or an event.
            dropOperation(pa_context_get_server_info(c, onListedServer, nullptr));
            dropOperation(pa_context_get_sink_info_list(c, onListedSink, nullptr));
            dropOperation(pa_context_get_source_info_list(c, onListedSource, nullptr));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const std::string why = contextError(c);
            b.context = nullptr;
            b.dead_context = c;  // not released inside its own callback
            connectionLost(why);
            break;
        }
        default: break;
    }
}

// Starts a connection attempt; under the loop's lock.
void startConnection() {
    Backend& b = backend();
    if (b.context || b.link != Link::Down) return;
    pa_proplist* props = applicationProperties();
    pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(b.loop), kApplicationName, props);
    pa_proplist_free(props);
    if (!c) return;
    b.context = c;
    b.link = Link::Connecting;
    pa_context_set_state_callback(c, onContextState, nullptr);
    // No automatic start of a server: an absent server is reported, and looked for again later.
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string why = contextError(c);
        b.context = nullptr;
        b.dead_context = c;
        connectionLost(why);
    }
}

void releaseDeadContext() {
    Backend& b = backend();
    if (!b.dead_context) return;
    pa_context_set_state_callback(b.dead_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(b.dead_context, nullptr, nullptr);
    pa_context_disconnect(b.dead_context);
    pa_context_unref(b.dead_context);
    b.dead_context = nullptr;
}

void serviceThread() {
    Backend& b = backend();
    auto next_attempt = Clock::now() + kReconnectPause;
    for (;;) {
        std::deque<Event> batch;
        bool reconnect = false;
        {
            std::unique_lock lock(b.events_mutex);
            b.events_cv.wait_until(lock, b.reconnect_due ? next_attempt : Clock::now() + std::chrono::seconds(60),
                                   [&] { return b.stopping || !b.events.empty() || (b.reconnect_due && Clock::now() >= next_attempt); });
            if (b.stopping) return;
            batch.swap(b.events);
            if (b.reconnect_due && Clock::now() >= next_attempt) {
                reconnect = true;
                b.reconnect_due = false;
            }
        }
        for (const Event& e : batch)
            if (b.callbacks) b.callbacks->notify(b.callbacks->context, e.type, e.device_id.c_str(), e.value);
        if (reconnect) {
            pa_threaded_mainloop_lock(b.loop);
            releaseDeadContext();
            startConnection();
            pa_threaded_mainloop_unlock(b.loop);
            next_attempt = Clock::now() + kReconnectPause;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Streams (loop thread, under the loop's lock)

void silence(Stream& s, uint8_t* out, size_t bytes) { std::memset(out, s.layout.bits == 8 ? 128 : 0, bytes); }

void onWrite(pa_stream* p, size_t nbytes, void* userdata) {
    Stream& s = *static_cast<Stream*>(userdata);
    Backend& b = backend();
    // Whole blocks; at least one, so a request smaller than a block is not left unanswered.
    const size_t blocks = std::max<size_t>(1, nbytes / s.block_bytes);
    for (size_t i = 0; i < blocks; ++i) {
        SoundBackendBlock request{s.open_id, 0, s.block.data(), static_cast<int32_t>(s.block_frames)};
        const intptr_t delivered = s.running && b.callbacks
                                       ? b.callbacks->playback(b.callbacks->context, s.device_id.c_str(), &request)
                                       : 0;
        if (delivered != static_cast<intptr_t>(s.block_frames)) silence(s, s.block.data(), s.block_bytes);
        if (pa_stream_write(p, s.block.data(), s.block_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        if (!s.running) continue;
        std::lock_guard lock(b.echo_mutex);
        auto it = b.played.find(s.device_id);
        if (it != b.played.end()) it->second.push(s.block.data());
    }
}

pa_buffer_attr bufferOf(const Stream& s) {
    const auto block = static_cast<uint32_t>(s.block_bytes);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = s.direction == kPlayback ? block * (s.target_ms / kBlockMs) : static_cast<uint32_t>(-1);
    attr.prebuf = s.direction == kPlayback ? block : static_cast<uint32_t>(-1);
    attr.minreq = s.direction == kPlayback ? block : static_cast<uint32_t>(-1);
    attr.fragsize = s.direction == kCapture ? block : static_cast<uint32_t>(-1);
    return attr;
}

// The server's playback ran dry: the buffer grows by a block, up to kMaxPlaybackTargetMs (each step
// logged), and so does the echo reference's lead.
void onUnderflow(pa_stream* p, void* userdata) {
    Stream& s = *static_cast<Stream*>(userdata);
    Backend& b = backend();
    if (!s.running) return;
    ++s.underflows;
    if (s.target_ms >= kMaxPlaybackTargetMs) {
        if (s.underflows % 100 == 0)
            logLine(s.device_id, "playback ran dry " + std::to_string(s.underflows) + " times", 2);
        return;
    }
    s.target_ms += kBlockMs;
    b.playback_targets[s.device_id] = s.target_ms;
    const pa_buffer_attr attr = bufferOf(s);
    dropOperation(pa_stream_set_buffer_attr(p, &attr, nullptr, nullptr));
    {
        std::lock_guard lock(b.echo_mutex);
        auto it = b.played.find(s.device_id);
        if (it != b.played.end()) it->second.lead = s.target_ms / kBlockMs;
    }
    logLine(s.device_id, "playback ran dry; its buffer is now " + std::to_string(s.target_ms) + " ms", 2);
}

void deliverCaptureBlock(Stream& s) {
    Backend& b = backend();
    if (!s.running || !b.callbacks) return;
    SoundBackendBlock captured{s.open_id, 0, s.block.data(), static_cast<int32_t>(s.block_frames)};
    SoundBackendBlock echo{};
    bool with_echo = false;
    {
        std::lock_guard lock(b.echo_mutex);
        auto pairing = b.pairings.find(s.device_id);
        if (pairing != b.pairings.end() && pairing->second.open_id == s.open_id && !pairing->second.playback.empty()) {
            auto ring = b.played.find(pairing->second.playback);
            auto layout = b.playback_layouts.find(pairing->second.playback);
            if (ring != b.played.end() && layout != b.playback_layouts.end()) {
                if (const uint8_t* played = ring->second.pop()) {
                    // Sized once per pairing's format: the steady state copies only.
                    s.echo.resize(ring->second.block_bytes);
                    std::memcpy(s.echo.data(), played, s.echo.size());
                    const uint32_t frames = layout->second.spec.rate * kBlockMs / 1000;
                    echo = {pairing->second.echo_id, 0, s.echo.data(), static_cast<int32_t>(frames)};
                    with_echo = true;
                }
            }
        }
    }
    b.callbacks->capture(b.callbacks->context, s.device_id.c_str(), &captured, with_echo ? &echo : nullptr);
}

void onRead(pa_stream* p, size_t, void* userdata) {
    Stream& s = *static_cast<Stream*>(userdata);
    while (pa_stream_readable_size(p) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(p, &data, &n) < 0 || n == 0) return;
        // A hole (no data, a size) is heard as silence.
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t done = 0; done < n;) {
            const size_t take = std::min(n - done, s.block_bytes - s.filled);
            if (bytes) std::memcpy(s.block.data() + s.filled, bytes + done, take);
            else silence(s, s.block.data() + s.filled, take);
            s.filled += take;
            done += take;
            if (s.filled == s.block_bytes) {
                deliverCaptureBlock(s);
                s.filled = 0;
            }
        }
        pa_stream_drop(p);
    }
}

void onStreamState(pa_stream* p, void* userdata) {
    Stream& s = *static_cast<Stream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(p);
    pa_stream_state_t before;
    {
        std::lock_guard lock(s.wait_mutex);
        before = s.state;
        s.state = state;
    }
    s.wait_cv.notify_all();
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (s.closing || before != PA_STREAM_READY) return;
    // The server ended a stream that was running: the device is reopened when it is still there;
    // a device that went away, or a server that went away, is reported as such on its own.
    Backend& b = backend();
    logLine(s.device_id, "the sound server ended the stream", 2);
    if (b.link != Link::Up || !b.context || pa_context_get_state(b.context) != PA_CONTEXT_READY) return;
    bool present = false;
    {
        std::lock_guard lock(b.cache_mutex);
        present = b.devices[s.direction].count(s.device_id) > 0;
    }
    if (present) queueEvent(CV3SB_NOTIFY_DEVICESTATECHANGED, s.device_id, CV3SB_DEVICESTATE_NEED_REOPEN);
}

// A stream given up while the server was still creating it (an open that timed out): the server
// may yet make it, so it is ended once it is ready, and let go once it has ended or failed (its
// context ending ends it too). Loop thread.
void onAbandonedStreamState(pa_stream* p, void*) {
    switch (pa_stream_get_state(p)) {
        case PA_STREAM_READY: pa_stream_disconnect(p); break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(p, nullptr, nullptr);
            pa_stream_unref(p);  // the library holds its own reference while it calls this
            break;
        default: break;
    }
}

// Ends the stream's server side; under the loop's lock. No callback reaches `s` afterwards.
void releaseStream(Stream& s) {
    if (!s.pa) return;
    s.closing = true;
    s.running = false;
    pa_stream_set_write_callback(s.pa, nullptr, nullptr);
    pa_stream_set_read_callback(s.pa, nullptr, nullptr);
    pa_stream_set_underflow_callback(s.pa, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(s.pa);
    if (state == PA_STREAM_CREATING) {
        // Not yet the server's to end: ended when it answers.
        pa_stream_set_state_callback(s.pa, onAbandonedStreamState, nullptr);
        s.pa = nullptr;
        return;
    }
    pa_stream_set_state_callback(s.pa, nullptr, nullptr);
    if (state == PA_STREAM_READY) pa_stream_disconnect(s.pa);
    pa_stream_unref(s.pa);
    s.pa = nullptr;
}

bool streamReady(const Stream& s) { return s.pa && pa_stream_get_state(s.pa) == PA_STREAM_READY; }

Stream* findStream(int direction, const std::string& id, uint32_t open_id) {
    auto& streams = backend().streams[direction];
    auto it = streams.find(id);
    return it == streams.end() || it->second->open_id != open_id ? nullptr : it->second.get();
}

class LoopLock {
public:
    LoopLock() { pa_threaded_mainloop_lock(backend().loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(backend().loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
};

// Whether a server answers at all, within kProbeWait; on a loop of its own, before initialisation.
bool serverAnswers() {
    pa_mainloop* m = pa_mainloop_new();
    if (!m) return false;
    pa_context* c = pa_context_new(pa_mainloop_get_api(m), kApplicationName);
    bool ready = false;
    if (c && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = Clock::now() + kProbeWait;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(c);
            if (state == PA_CONTEXT_READY) ready = true;
            if (ready || !PA_CONTEXT_IS_GOOD(state)) break;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            if (pa_mainloop_prepare(m, static_cast<int>(std::min<int64_t>(left, 100000))) < 0 ||
                pa_mainloop_poll(m) < 0 || pa_mainloop_dispatch(m) < 0)
                break;
        }
        pa_context_disconnect(c);
    }
    if (c) pa_context_unref(c);
    pa_mainloop_free(m);
    return ready;
}

}  // namespace

EXPORT int32_t cv3soundbackend_isSupported(void) { return g_supported; }

// A server that answers makes this the first sound mode (ahead of ALSA's 10); without one it comes
// after ALSA, which still works on the bare hardware.
EXPORT const SoundBackendInfo* cv3soundbackend_getInfo(void) {
    g_supported = serverAnswers() ? 0 : 1;
    g_info.priority = g_supported == 0 ? 5 : 50;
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
    if (!handle || !callbacks || b.callbacks) return kErrState;
    b.loop = pa_threaded_mainloop_new();
    if (!b.loop) return kErrNoServer;
    pa_threaded_mainloop_set_name(b.loop, "sound server");
    b.callbacks = callbacks;
    {
        std::lock_guard lock(b.cache_mutex);
        b.connected = b.tried = false;
    }
    b.stopping = b.reconnect_due = false;
    b.announce = b.ever_listed = b.outage_logged = false;
    if (pa_threaded_mainloop_start(b.loop) < 0) {
        pa_threaded_mainloop_free(b.loop);
        b.loop = nullptr;
        b.callbacks = nullptr;
        return kErrNoServer;
    }
    {
        LoopLock lock;
        startConnection();
    }
    b.service = std::thread(serviceThread);
    // The program lists the devices right after this returns: wait (bounded) for the first listing.
    {
        std::unique_lock lock(b.cache_mutex);
        b.cache_cv.wait_for(lock, kConnectWait, [&] { return b.tried; });
    }
    LoopLock lock;
    b.announce = true;
    *handle = &b;
    return 0;
}

EXPORT int32_t cv3soundbackend_finalize(void*) {
    Backend& b = backend();
    if (!b.loop) return 0;
    {
        std::lock_guard lock(b.events_mutex);
        b.stopping = true;
        b.events.clear();
    }
    b.events_cv.notify_all();
    if (b.service.joinable()) b.service.join();
    {
        LoopLock lock;
        for (auto& streams : b.streams) {
            for (auto& [id, s] : streams) releaseStream(*s);
            streams.clear();
        }
        b.playback_targets.clear();
        std::lock_guard echo(b.echo_mutex);
        b.pairings.clear();
        b.played.clear();
        b.playback_layouts.clear();
        if (b.context) {
            b.dead_context = b.context;
            b.context = nullptr;
        }
        releaseDeadContext();
        b.link = Link::Down;
    }
    pa_threaded_mainloop_stop(b.loop);
    pa_threaded_mainloop_free(b.loop);
    b.loop = nullptr;
    {
        std::lock_guard lock(b.cache_mutex);
        for (int d : {kPlayback, kCapture}) {
            b.devices[d].clear();
            b.defaults[d].clear();
            b.told_defaults[d].clear();
        }
        b.connected = b.tried = false;
    }
    b.events.clear();
    b.callbacks = nullptr;
    return 0;
}

EXPORT int32_t cv3soundbackend_enumDevices(void*, uint8_t type, SoundBackendDeviceRecordFn on_device, void* context) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !on_device) return kErrDirection;
    Backend& b = backend();
    std::vector<SoundBackendDeviceRecord> records;
    {
        std::lock_guard lock(b.cache_mutex);
        const bool monitors = listMonitors();
        for (const auto& [id, d] : b.devices[direction]) {
            if (d.monitor && !monitors) continue;
            records.emplace_back();
            soundbackend::fillDeviceRecord(records.back(), d.id, d.name);
        }
    }
    for (const auto& r : records) on_device(&r, context);
    return 0;
}

EXPORT int32_t cv3soundbackend_getDefaultDevice(void*, uint8_t type, SoundBackendDeviceRecord* record) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !record) return kErrDirection;
    Backend& b = backend();
    std::lock_guard lock(b.cache_mutex);
    if (!b.connected) return kErrNoServer;
    bool no_microphone = false;
    auto it = b.devices[direction].find(programDefault(b, direction, &no_microphone));
    if (it == b.devices[direction].end()) return no_microphone ? kErrNoMicrophone : kErrNoDevice;
    soundbackend::fillDeviceRecord(*record, it->second.id, it->second.name);
    return 0;
}

EXPORT int32_t cv3soundbackend_getErrorString(int32_t code, const char** text) {
    if (!text) return -1;
    if ((*text = soundbackend::commonErrorText(code))) return 0;
    switch (code) {
        case kErrNoDevice: *text = "the sound server has no such device"; break;
        case kErrNoServer: *text = "the sound server is not running or cannot be reached"; break;
        case kErrRefused: *text = "the sound server refused the sound stream"; break;
        case kErrTimeout: *text = "the sound server did not answer in time"; break;
        case kErrNoEcho: *text = "no echo reference: the playback device is not on this sound server"; break;
        case kErrNoMicrophone: *text = kNoMicrophoneText; break;
        default: *text = "sound server failure"; break;
    }
    return 0;
}

EXPORT int32_t cv3soundbackend_openDevice(void*, uint8_t type, const char* device_id, uint32_t open_id,
                                          uint32_t* channels, uint32_t* bits, uint32_t* rate, uint32_t* mask) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !device_id || !channels || !bits || !rate || !mask) return kErrDirection;
    Backend& b = backend();
    if (!b.loop) return kErrState;
    DeviceInfo device;
    {
        std::lock_guard lock(b.cache_mutex);
        if (!b.connected) return kErrNoServer;
        auto it = b.devices[direction].find(device_id);
        // A monitor that is not listed may still be opened by its id.
        if (it == b.devices[direction].end()) return kErrNoDevice;
        device = it->second;
    }
    auto owned = std::make_unique<Stream>();
    Stream* s = owned.get();
    s->direction = direction;
    s->device_id = device_id;
    s->open_id = open_id;
    s->layout = pulse_backend::layoutForDevice(device.spec, device.map);
    s->block_frames = std::max<uint32_t>(1, s->layout.spec.rate * kBlockMs / 1000);
    s->block_bytes = s->block_frames * pa_frame_size(&s->layout.spec);
    s->block.assign(s->block_bytes, 0);
    {
        LoopLock lock;
        if (b.streams[direction].count(device_id)) return kErrState;
        if (!b.context || pa_context_get_state(b.context) != PA_CONTEXT_READY) return kErrNoServer;
        pa_proplist* props = pa_proplist_new();
        // A playback stream is open for the whole connection, talk or no talk: the role of a call
        // would have the desktop mute other programs' music and videos all that while. Capture
        // roles mute nothing.
        if (direction == kCapture) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
        s->pa = pa_stream_new_with_proplist(b.context, direction == kPlayback ? "Voice output" : "Voice input",
                                            &s->layout.spec, &s->layout.map, props);
        pa_proplist_free(props);
        if (!s->pa) {
            logLine(device_id, "creating the stream failed: " + contextError(b.context), 1);
            return kErrRefused;
        }
        pa_stream_set_state_callback(s->pa, onStreamState, s);
        if (auto grown = b.playback_targets.find(device_id); direction == kPlayback && grown != b.playback_targets.end())
            s->target_ms = grown->second;
        pa_buffer_attr attr = bufferOf(*s);
        // The stream stays on its device: when the device goes, the program is told and decides.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_DONT_MOVE);
        int e = 0;
        if (direction == kPlayback) {
            pa_stream_set_write_callback(s->pa, onWrite, s);
            pa_stream_set_underflow_callback(s->pa, onUnderflow, s);
            e = pa_stream_connect_playback(s->pa, device_id, &attr, flags, nullptr, nullptr);
        } else {
            pa_stream_set_read_callback(s->pa, onRead, s);
            e = pa_stream_connect_record(s->pa, device_id, &attr, flags);
        }
        if (e < 0) {
            logLine(device_id, "connecting the stream failed: " + contextError(b.context), 1);
            releaseStream(*s);
            return kErrRefused;
        }
    }
    // Waited for without the loop's lock, which the loop's thread needs to answer.
    bool answered = false;
    {
        std::unique_lock lock(s->wait_mutex);
        answered = s->wait_cv.wait_for(lock, kStreamWait, [&] { return s->state != PA_STREAM_CREATING &&
                                                                        s->state != PA_STREAM_UNCONNECTED; });
    }
    LoopLock lock;
    if (!streamReady(*s)) {
        logLine(device_id, answered ? "the sound server refused the stream: " + contextError(b.context)
                                    : std::string("the sound server did not answer the stream"), 1);
        releaseStream(*s);
        return answered ? kErrRefused : kErrTimeout;
    }
    if (b.streams[direction].count(device_id)) {  // opened twice at once: the second loses
        releaseStream(*s);
        return kErrState;
    }
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(s->pa)) {
        const pa_usec_t us = pa_bytes_to_usec(direction == kPlayback ? got->tlength : got->fragsize, &s->layout.spec);
        logLine(device_id, std::string(direction == kPlayback ? "playback" : "capture") + " stream open, buffer " +
                               std::to_string(us / 1000) + " ms" +
                               (direction == kPlayback ? " (" + std::to_string(s->target_ms) + " ms asked)" : ""),
                4);
    }
    *channels = s->layout.spec.channels;
    *bits = s->layout.bits;
    *rate = s->layout.spec.rate;
    *mask = s->layout.mask;
    {
        std::lock_guard echo(b.echo_mutex);
        if (direction == kPlayback) {
            b.played[device_id].reset(s->block_bytes);
            b.played[device_id].lead = s->target_ms / kBlockMs;
            b.playback_layouts[device_id] = s->layout;
        } else {
            b.pairings[device_id] = EchoPairing{open_id, "", 0};
        }
    }
    b.streams[direction][device_id] = std::move(owned);
    return 0;
}

EXPORT int32_t cv3soundbackend_closeDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    if (!b.loop) return kErrState;
    LoopLock lock;
    Stream* s = findStream(direction, device_id, open_id);
    if (!s) return kErrState;
    releaseStream(*s);
    b.streams[direction].erase(device_id);
    std::lock_guard echo(b.echo_mutex);
    // A capture stream paired with this playback keeps its pairing: it has no echo blocks meanwhile.
    if (direction == kPlayback) {
        b.played.erase(device_id);
        b.playback_layouts.erase(device_id);
    } else {
        b.pairings.erase(device_id);
    }
    return 0;
}

EXPORT int32_t cv3soundbackend_startDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    if (!b.loop) return kErrState;
    LoopLock lock;
    Stream* s = findStream(direction, device_id, open_id);
    if (!s) return kErrState;
    if (s->running) return 0;
    if (!streamReady(*s)) return kErrNoServer;
    s->running = true;
    s->filled = 0;
    dropOperation(pa_stream_cork(s->pa, 0, nullptr, nullptr));
    return 0;
}

EXPORT int32_t cv3soundbackend_stopDevice(void*, uint8_t type, const char* device_id, uint32_t open_id) {
    const int direction = soundbackend::directionOfDeviceType(type);
    if (direction < 0 || !device_id) return kErrDirection;
    Backend& b = backend();
    if (!b.loop) return kErrState;
    LoopLock lock;  // the data callbacks run under it: none is in flight once it is held
    Stream* s = findStream(direction, device_id, open_id);
    if (!s) return kErrState;
    s->running = false;
    if (streamReady(*s)) {
        dropOperation(pa_stream_cork(s->pa, 1, nullptr, nullptr));
        dropOperation(pa_stream_flush(s->pa, nullptr, nullptr));
    }
    return 0;
}

// Called by the program under its table lock: takes no lock that the loop's thread holds while it
// calls into the program.
EXPORT int32_t cv3soundbackend_associateAECDevice(void*, const char* capture_id, const char* playback_id,
                                                  uint32_t capture_open_id, uint32_t* channels, uint32_t* bits,
                                                  uint32_t* rate, uint32_t* echo_id) {
    if (!capture_id || !channels || !bits || !rate || !echo_id) return kErrState;
    Backend& b = backend();
    std::lock_guard lock(b.echo_mutex);
    auto pairing = b.pairings.find(capture_id);
    if (pairing == b.pairings.end() || pairing->second.open_id != capture_open_id) return kErrState;
    if (!playback_id) {
        pairing->second.playback.clear();
        return 0;
    }
    StreamLayout layout;
    auto open = b.playback_layouts.find(playback_id);
    if (open != b.playback_layouts.end()) {
        layout = open->second;
        b.played[playback_id].count = 0;  // the reference starts afresh
    } else {
        std::lock_guard cache(b.cache_mutex);
        auto it = b.devices[kPlayback].find(playback_id);
        if (it == b.devices[kPlayback].end()) return kErrNoEcho;
        layout = pulse_backend::layoutForDevice(it->second.spec, it->second.map);
    }
    pairing->second.playback = playback_id;
    pairing->second.echo_id = b.next_echo_id++;
    *channels = layout.spec.channels;
    *bits = layout.bits;
    *rate = layout.spec.rate;
    *echo_id = pairing->second.echo_id;
    return 0;
}

EXPORT int32_t cv3soundbackend_waitForClosedDevices(void*) { return 0; }
