// The sound-server plug-in against a real sound server of each test's own: the devices and defaults
// it lists, the events of devices that come, go and become the default (seen through the device
// manager), sound both ways, and a server that is absent, dies mid-stream and comes back.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "device_link_fakes.h"
#include "fake_sound_connection.h"
#include "pulse_server.h"
#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"
#include "sounddevices/sounddevicemanager.h"

using pulsetest::eventually;
using pulsetest::PulseServer;

namespace {

constexpr double kPi = 3.14159265358979;

// Two null sinks of different formats and a pipe source that the test feeds.
std::string standardConfig() {
    return "load-module module-null-sink sink_name=spk rate=44100 channels=2 "
           "sink_properties=device.description=\"Test\\ Speakers\"\n"
           "load-module module-null-sink sink_name=head rate=48000 channels=1 channel_map=mono "
           "sink_properties=device.description=Headset\n"
           "set-default-sink spk\n";
}

std::string pipeSource(const std::string& fifo) {
    return "load-module module-pipe-source source_name=mic file=" + fifo +
           " format=s16le rate=16000 channels=1 source_properties=device.description=Microphone\n"
           "set-default-source mic\n";
}

// Zero crossings per second of one channel of interleaved samples.
template <typename T>
double crossingsPerSecond(const std::vector<T>& samples, size_t channels, double rate) {
    size_t crossings = 0, frames = samples.size() / channels;
    for (size_t f = 1; f < frames; ++f)
        if ((samples[(f - 1) * channels] < 0) != (samples[f * channels] < 0)) ++crossings;
    return frames ? crossings * rate / frames : 0;
}

// The pitch of one channel as zero crossings per second, from the median distance between
// crossings: a tone's pitch, whatever holes a loaded machine leaves in it (a playback that ran dry
// once, a recorder that fell behind), which crossingsPerSecond counts as a lower pitch.
template <typename T>
double pitchCrossingsPerSecond(const std::vector<T>& samples, size_t channels, double rate) {
    std::vector<size_t> gaps;
    size_t last = 0;
    for (size_t f = 1; f < samples.size() / channels; ++f) {
        if ((samples[(f - 1) * channels] < 0) == (samples[f * channels] < 0)) continue;
        if (last) gaps.push_back(f - last);
        last = f;
    }
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return rate / gaps[gaps.size() / 2];
}

template <typename T>
double peak(const std::vector<T>& samples) {
    double p = 0;
    for (T s : samples) p = std::max(p, std::fabs(static_cast<double>(s)));
    return p;
}

// Records what the plug-in reports; plays a 441 Hz tone as 16-bit samples on every channel.
struct Recorder : SoundBackendNotifyInterface {
    std::mutex mutex;
    std::vector<std::string> events;  // "type id value"
    std::vector<std::string> logs;
    std::vector<int16_t> captured;    // first channel of 16-bit capture blocks
    uint32_t capture_channels = 1;
    int capture_blocks = 0, echo_blocks = 0, playback_blocks = 0;
    uint32_t echo_id = 0;
    int32_t last_capture_frames = 0, last_echo_frames = 0;
    double echo_peak = 0;
    uint32_t play_channels = 2;
    double play_rate = 44100;
    int64_t position = 0;

    void on_device_event(const char*, uint32_t type, const char* id, uint32_t value) override {
        std::lock_guard lock(mutex);
        events.push_back(std::to_string(type) + " " + id + " " + std::to_string(value));
    }
    bool clicks = false;  // play a 1 ms click every 200 ms instead of the tone
    std::vector<int> capture_click_blocks, echo_click_blocks;  // capture block numbers
    // Whether anyone talks: when not, a request is answered with no frames and nothing written, as
    // the program answers it.
    bool talking = true;
    // Every sample of a played block is its number (from 1); each echo block's number is compared
    // with the newest played at that moment.
    bool numbered = false;
    int newest_played = 0, max_echo_lag = 0;
    uint32_t play_bits = 16;  // 16, 24 (packed) or 32 (float): the tone is written in the device's format
    int stalls = 0;  // requests still to answer 150 ms late, as a loaded desktop's thread does

    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* block) override {
        std::lock_guard lock(mutex);
        ++playback_blocks;
        if (stalls > 0) {
            --stalls;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        if (!talking) return 0;
        auto* out = static_cast<int16_t*>(block->samples);
        if (numbered) {
            newest_played = playback_blocks;
            std::fill(out, out + block->frames * play_channels, static_cast<int16_t>(playback_blocks % 30000));
            return static_cast<uint32_t>(block->frames);
        }
        for (int32_t f = 0; f < block->frames; ++f, ++position) {
            const double level = clicks ? (position % 8820 < 44 ? 20000 : 0)
                                        : 10000 * std::sin(2 * kPi * 441 * position / play_rate);
            for (uint32_t c = 0; c < play_channels; ++c) put(block->samples, f * play_channels + c, level);
        }
        return static_cast<uint32_t>(block->frames);
    }
    // One sample of `level` (on the 16-bit scale) in the played format.
    void put(void* samples, size_t index, double level) const {
        if (play_bits == 32) {
            static_cast<float*>(samples)[index] = static_cast<float>(level / 32768);
        } else if (play_bits == 24) {
            const auto v = static_cast<int32_t>(std::lround(level * 256));
            auto* at = static_cast<uint8_t*>(samples) + index * 3;
            for (int b = 0; b < 3; ++b) at[b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
        } else {
            static_cast<int16_t*>(samples)[index] = static_cast<int16_t>(std::lround(level));
        }
    }
    static bool loud(const void* samples, int32_t count) {
        const auto* s = static_cast<const int16_t*>(samples);
        return std::any_of(s, s + count, [](int16_t v) { return std::abs(int(v)) > 10000; });
    }
    void on_capture_data(const char*, const char*, const SoundBackendBlock* block, const SoundBackendBlock* echo) override {
        std::lock_guard lock(mutex);
        ++capture_blocks;
        if (loud(block->samples, block->frames * int32_t(capture_channels))) capture_click_blocks.push_back(capture_blocks);
        if (echo && loud(echo->samples, echo->frames * 2)) echo_click_blocks.push_back(capture_blocks);
        last_capture_frames = block->frames;
        const auto* s = static_cast<const int16_t*>(block->samples);
        for (int32_t f = 0; f < block->frames; ++f) captured.push_back(s[f * capture_channels]);
        if (echo && numbered) {
            const int lag = newest_played - static_cast<const int16_t*>(echo->samples)[0];
            max_echo_lag = std::max(max_echo_lag, lag);
        }
        if (echo) {
            ++echo_blocks;
            echo_id = echo->open_id;
            last_echo_frames = echo->frames;
            const auto* e = static_cast<const int16_t*>(echo->samples);
            for (int32_t i = 0; i < echo->frames * 2; ++i) echo_peak = std::max(echo_peak, std::fabs(double(e[i])));
        }
    }
    void on_backend_log(const char*, const char*, const char* message, int32_t) override {
        std::lock_guard lock(mutex);
        logs.emplace_back(message);
    }
    bool hasEvent(const std::string& e) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

// `frames` stereo frames of what `source` hears at 44.1 kHz, read by the server's own recorder;
// fewer when it could not record.
std::vector<int16_t> recordFrom(PulseServer& server, const std::string& source, size_t frames) {
    FILE* p = ::popen(("timeout 10 parec --server=unix:" + server.socket() + " -d " + source +
                       " --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20")
                          .c_str(),
                      "r");
    std::vector<int16_t> heard(frames * 2);
    size_t got = 0;
    if (p) {
        for (size_t n; got < heard.size() && (n = std::fread(heard.data() + got, 2, heard.size() - got, p)) > 0;) got += n;
        ::pclose(p);
    }
    heard.resize(got);
    return heard;
}

// What a source hears from the moment this is made until it goes: the server's own recorder reads
// it, and each 10 ms of its samples (the recording's own clock, whatever the machine's speed) counts
// as sound when it holds any sample above a whisper. A hole is a run of windows without sound.
class Listening {
public:
    static constexpr int kWindowsPerSecond = 100;

    Listening(PulseServer& server, const std::string& source) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("parec", "parec", ("--server=unix:" + server.socket()).c_str(), "-d", source.c_str(), "--raw",
                     "--format=s16le", "--rate=44100", "--channels=1", "--latency-msec=20", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        reader_ = std::thread([this] {
            std::vector<int16_t> window(441);
            size_t got = 0;
            for (;;) {
                const ssize_t n = ::read(fd_, reinterpret_cast<char*>(window.data()) + got, window.size() * 2 - got);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
                if (got < window.size() * 2) continue;
                got = 0;
                std::lock_guard lock(mutex_);
                sound_.push_back(peak(window) > 1000);
            }
        });
    }
    ~Listening() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    size_t windows() {
        std::lock_guard lock(mutex_);
        return sound_.size();
    }
    // Waits until `seconds` more of the recording have come than it has now (bounded); false when
    // the recording stopped short.
    bool listen(double seconds) {
        const size_t until = windows() + static_cast<size_t>(seconds * kWindowsPerSecond);
        return eventually([&] { return windows() >= until; }, std::chrono::seconds(30));
    }
    bool heard() {
        std::lock_guard lock(mutex_);
        return std::find(sound_.begin(), sound_.end(), true) != sound_.end();
    }
    // Seconds from window `from` to the first with sound; the whole recording's length past `from`
    // when none came.
    double firstSound(size_t from = 0) {
        std::lock_guard lock(mutex_);
        size_t at = std::min(from, sound_.size());
        while (at < sound_.size() && !sound_[at]) ++at;
        return double(at - from) / kWindowsPerSecond;
    }
    // The longest hole, in seconds, from the first sound at or after window `from` to the end of the
    // recording (a hole still open at the end counts).
    double longestHole(size_t from = 0) {
        std::lock_guard lock(mutex_);
        size_t at = from;
        while (at < sound_.size() && !sound_[at]) ++at;
        size_t longest = 0, run = 0;
        for (; at < sound_.size(); ++at) {
            run = sound_[at] ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return double(longest) / kWindowsPerSecond;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<bool> sound_;
};

// Sound that comes back after an outage is back soon and stays: a user hears a hole of any length.
constexpr double kSoundBackWithin = 0.5;  // seconds of the recording
constexpr double kLongestHole = 0.5;
constexpr double kReconnectPause = 0.5;  // the plug-in's pause between attempts to reach a server

// Starts the plug-in and waits until it has listed the server's devices. Its own wait for the
// first listing is bounded (the program must not hang on a server that answers slowly; devices that
// come later are announced), so on a loaded machine it may return before the listing: a test that
// opens a device right away would lean on the machine's speed.
bool startListed(SoundBackend& backend) {
    return backend.initialize() && eventually([&] {
        SoundBackend::DeviceList list;
        return backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list) == 0 && !list.empty();
    });
}

std::string errorText(SoundBackend&, int32_t code) {
    void* library = dlopen(PULSE_BACKEND_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto fn = reinterpret_cast<cv3soundbackend_getErrorString_fn>(dlsym(library, "cv3soundbackend_getErrorString"));
    const char* text = nullptr;
    if (fn) fn(code, &text);
    if (library) dlclose(library);
    return text ? text : "";
}

}  // namespace

TEST(PulseBackend, ListsSinksAndSourcesWithTheServersDefaults) {
    PulseServer server(standardConfig());
    const std::string fifo = server.file("mic.fifo");  // made by the source
    ASSERT_NE(server.control("load-module module-pipe-source source_name=mic file=" + fifo +
                             " format=s16le rate=16000 channels=1 source_properties=device.description=Microphone"),
              "");
    ASSERT_NE(server.control("set-default-source mic"), "");

    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    EXPECT_EQ(backend.modeId(), "pulse");
    EXPECT_LT(backend.priority(), 10);  // ahead of ALSA while a server answers

    SoundBackend::DeviceList list;
    ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list), 0);
    EXPECT_EQ(list, (SoundBackend::DeviceList{{"Headset", "head"}, {"Test Speakers", "spk"}}));
    ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_CAPTURE, list), 0);
    EXPECT_EQ(list, (SoundBackend::DeviceList{{"Microphone", "mic"}}));  // no monitors of sinks
    SoundBackend::Device def;
    ASSERT_EQ(backend.getDefaultDevice(CV3SB_DEVICETYPE_PLAYBACK, def), 0);
    EXPECT_EQ(def, (SoundBackend::Device{"Test Speakers", "spk"}));
    ASSERT_EQ(backend.getDefaultDevice(CV3SB_DEVICETYPE_CAPTURE, def), 0);
    EXPECT_EQ(def, (SoundBackend::Device{"Microphone", "mic"}));

    // Each device opens in its own format.
    struct Case {
        uint8_t type;
        std::string id;
        std::vector<uint32_t> format;  // channels, bits, rate, mask
    };
    const std::vector<Case> cases{
        {CV3SB_DEVICETYPE_PLAYBACK, "spk", {2, 16, 44100, 0x3}},
        {CV3SB_DEVICETYPE_PLAYBACK, "head", {1, 16, 48000, 0x40000000}},
        {CV3SB_DEVICETYPE_CAPTURE, "mic", {1, 16, 16000, 0x40000000}},
        {CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", {2, 16, 44100, 0x3}},  // a monitor asked for by its id
    };
    uint32_t open_id = 1;
    for (const auto& c : cases) {
        uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
        ASSERT_EQ(backend.openDevice(c.type, c.id, open_id, ch, bits, rate, mask), 0) << c.id;
        EXPECT_EQ(std::vector<uint32_t>({ch, bits, rate, mask}), c.format) << c.id;
        EXPECT_EQ(backend.closeDevice(c.type, c.id, open_id), 0) << c.id;
        ++open_id;
    }
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    const int32_t missing = backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "no-such-sink", 9, ch, bits, rate, mask);
    EXPECT_EQ(errorText(backend, missing), "the sound server has no such device");
    EXPECT_NE(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk", 10, ch, bits, rate, mask), 0);  // a sink, not a source

    // The desktop's mixer lists the program by name, with its icon, beside its streams.
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 11, ch, bits, rate, mask), 0);
    const std::string inputs = server.control("list sink-inputs");
    EXPECT_NE(inputs.find("application.name = \"Corvelant\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("application.icon_name = \"corvelant\""), std::string::npos) << inputs;
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 11), 0);
}

// Played sound reaches the sink: read back through its monitor by the server's own recorder, and
// through the plug-in's capture of the monitor, with the played blocks as its echo reference.
TEST(PulseBackend, PlaybackReachesTheSinkAndServesAsEchoReference) {
    PulseServer server(standardConfig());
    Recorder recorder;
    recorder.capture_channels = 2;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2, ch, bits, rate, mask), 0);
    uint32_t echo_ch = 0, echo_bits = 0, echo_rate = 0, echo_id = 0;
    ASSERT_EQ(backend.associateAECDevice("spk.monitor", "spk", 2, echo_ch, echo_bits, echo_rate, echo_id), 0);
    EXPECT_EQ(std::vector<uint32_t>({echo_ch, echo_bits, echo_rate}), std::vector<uint32_t>({2, 16, 44100}));
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);

    // Half a second of what the sink plays, as the server's recorder hears it.
    FILE* p = ::popen(("timeout 10 parec --server=unix:" + server.socket() +
                       " -d spk.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> heard(44100);  // 0.5 s of stereo
    size_t got = 0;
    while (got < heard.size()) {
        const size_t n = std::fread(heard.data() + got, sizeof(int16_t), heard.size() - got, p);
        if (n == 0) break;
        got += n;
    }
    ::pclose(p);
    ASSERT_EQ(got, heard.size());
    // Skip the first 100 ms (the recorder may start before the tone).
    std::vector<int16_t> tail(heard.begin() + 8820, heard.end());
    EXPECT_NEAR(pitchCrossingsPerSecond(tail, 2, 44100), 882, 20);
    EXPECT_NEAR(peak(tail), 10000, 300);

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.capture_blocks >= 50 && recorder.echo_blocks >= 20;
    }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.last_capture_frames, 441);  // 10 ms blocks
        EXPECT_EQ(recorder.last_echo_frames, 441);
        EXPECT_EQ(recorder.echo_id, echo_id);
        EXPECT_NEAR(recorder.echo_peak, 10000, 300);
        std::vector<int16_t> monitor(recorder.captured.end() - 441 * 20, recorder.captured.end());
        EXPECT_NEAR(pitchCrossingsPerSecond(monitor, 1, 44100), 882, 20);
    }
    ASSERT_EQ(backend.associateAECDevice("spk.monitor", "", 2, echo_ch, echo_bits, echo_rate, echo_id), 0);
    EXPECT_NE(backend.associateAECDevice("spk.monitor", "no-such-sink", 2, echo_ch, echo_bits, echo_rate, echo_id), 0);
    // After a stop no block reaches the program.
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    int played = 0, captured = 0;
    {
        std::lock_guard lock(recorder.mutex);
        played = recorder.playback_blocks;
        captured = recorder.capture_blocks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.playback_blocks, played);
        EXPECT_EQ(recorder.capture_blocks, captured);
    }
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
}

// A "pro audio" device, whose channels are auxiliaries the program has no speakers for, plays and
// records: a tone played into it is read back through its monitor, by the server's own recorder
// and by the plug-in's capture.
TEST(PulseBackend, AnAuxiliaryChannelDevicePlaysAndRecords) {
    PulseServer server("load-module module-null-sink sink_name=pro rate=44100 channels=2 channel_map=aux0,aux1\n");
    Recorder recorder;
    recorder.capture_channels = 2;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "pro", 1, ch, bits, rate, mask), 0);
    EXPECT_EQ(std::vector<uint32_t>({ch, bits, rate, mask}), std::vector<uint32_t>({2, 16, 44100, 0x3}));
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "pro.monitor", 2, ch, bits, rate, mask), 0);
    EXPECT_EQ(std::vector<uint32_t>({ch, bits, rate, mask}), std::vector<uint32_t>({2, 16, 44100, 0x3}));
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "pro", 1), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "pro.monitor", 2), 0);

    FILE* p = ::popen(("timeout 10 parec --server=unix:" + server.socket() +
                       " -d pro.monitor --raw --format=s16le --rate=44100 --channels=2 --channel-map=aux0,aux1"
                       " --latency-msec=20")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> heard(44100);  // 0.5 s of both channels
    size_t got = 0;
    for (size_t n; got < heard.size() && (n = std::fread(heard.data() + got, sizeof(int16_t), heard.size() - got, p)) > 0;)
        got += n;
    ::pclose(p);
    ASSERT_EQ(got, heard.size());
    std::vector<int16_t> tail(heard.begin() + 8820, heard.end());
    EXPECT_NEAR(peak(tail), 10000, 300);
    EXPECT_NEAR(pitchCrossingsPerSecond(tail, 2, 44100), 882, 20);
    // The second channel carries the tone too.
    std::vector<int16_t> second(tail.begin() + 1, tail.end());
    EXPECT_NEAR(pitchCrossingsPerSecond(second, 2, 44100), 882, 20);

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.captured.size() >= 441 * 60 && peak(std::vector<int16_t>(recorder.captured.end() - 441 * 20,
                                                                                 recorder.captured.end())) > 9000;
    })) << "the capture of the auxiliary device stayed silent";
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "pro.monitor", 2), 0);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "pro", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "pro.monitor", 2), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "pro", 1), 0);
}

// When nobody talks the program answers a request with no frames and writes nothing: the device
// then plays silence, not the last block again (a buzz after every sentence), in each format.
TEST(PulseBackend, WhenNobodyTalksTheDevicePlaysSilence) {
    PulseServer server("load-module module-null-sink sink_name=s16 rate=44100 channels=2 format=s16le\n"
                       "load-module module-null-sink sink_name=s24 rate=44100 channels=2 format=s24le\n"
                       "load-module module-null-sink sink_name=f32 rate=44100 channels=2 format=float32le\n");
    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    const auto played = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.playback_blocks;
    };
    uint32_t open_id = 1;
    for (const auto& [sink, bits] : std::vector<std::pair<std::string, uint32_t>>{{"s16", 16}, {"s24", 24}, {"f32", 32}}) {
        uint32_t ch = 0, got_bits = 0, rate = 0, mask = 0;
        ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, open_id, ch, got_bits, rate, mask), 0) << sink;
        ASSERT_EQ(got_bits, bits) << sink;
        {
            std::lock_guard lock(recorder.mutex);
            recorder.play_bits = bits;
            recorder.talking = true;
        }
        ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, open_id), 0) << sink;
        auto heard = recordFrom(server, sink + ".monitor", 13230);  // 0.3 s
        ASSERT_EQ(heard.size(), 26460u) << sink;
        EXPECT_NEAR(peak(std::vector<int16_t>(heard.begin() + 8820, heard.end())), 10000, 300) << sink;

        {
            std::lock_guard lock(recorder.mutex);
            recorder.talking = false;
        }
        // Well past what was queued while talking.
        const int quiet_from = played();
        ASSERT_TRUE(eventually([&] { return played() > quiet_from + 20; })) << sink;
        heard = recordFrom(server, sink + ".monitor", 13230);
        ASSERT_EQ(heard.size(), 26460u) << sink;
        EXPECT_LT(peak(heard), 50) << sink << ": the last block plays again";
        EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, open_id), 0);
        EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, sink, open_id), 0);
        ++open_id;
    }
}

// A playback that runs dry (its thread came late, as on a loaded desktop) grows its buffer a block
// at a time and says so, up to 60 ms and no further; the device keeps the grown buffer when it is
// opened again.
TEST(PulseBackend, APlaybackThatRunsDryGrowsItsBufferUpTo60Ms) {
    PulseServer server(standardConfig());
    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    const auto played = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.playback_blocks;
    };
    ASSERT_TRUE(eventually([&] { return played() > 20; }));
    for (int i = 0; i < 7; ++i) {
        {
            std::lock_guard lock(recorder.mutex);
            recorder.stalls = 1;
        }
        const int before = played();
        ASSERT_TRUE(eventually([&] { return played() > before + 20; }));
    }
    const auto logged = [&](const std::string& start) {
        std::vector<std::string> found;
        std::lock_guard lock(recorder.mutex);
        for (const auto& line : recorder.logs)
            if (line.compare(0, start.size(), start) == 0) found.push_back(line.substr(start.size()));
        return found;
    };
    EXPECT_EQ(logged("playback ran dry; its buffer is now "), (std::vector<std::string>{"30 ms", "40 ms", "50 ms", "60 ms"}));
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);

    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2, ch, bits, rate, mask), 0);
    const auto opened = logged("playback stream open, buffer ");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("(20 ms asked)"), std::string::npos) << opened[0];
    EXPECT_NE(opened[1].find("(60 ms asked)"), std::string::npos) << opened[1];
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
}

// What was queued when playback stopped is dropped: a playback started again plays only what comes
// after the start, not the end of the sound before the stop.
TEST(PulseBackend, PlaybackStartedAgainPlaysNothingQueuedBeforeItsStop) {
    PulseServer server(standardConfig());
    Recorder recorder;
    recorder.capture_channels = 2;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    // The peak of the capture from sample `from` on (the first channel).
    const auto loudness = [&](size_t from) {
        std::lock_guard lock(recorder.mutex);
        return from >= recorder.captured.size() ? 0.0
                                                : peak(std::vector<int16_t>(recorder.captured.begin() + from, recorder.captured.end()));
    };
    const auto captured = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.captured.size();
    };
    ASSERT_TRUE(eventually([&] { return captured() > 441 * 20 && loudness(captured() - 441 * 10) > 9000; }));

    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    {
        std::lock_guard lock(recorder.mutex);
        recorder.talking = false;
    }
    // The monitor hears the stop: 20 quiet blocks in a row.
    ASSERT_TRUE(eventually([&] { return captured() > 441 * 20 && loudness(captured() - 441 * 20) < 50; }));
    const size_t restart = captured();
    int played = 0;
    {
        std::lock_guard lock(recorder.mutex);
        played = recorder.playback_blocks;
    }
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.playback_blocks > played + 20 && recorder.captured.size() > restart + 441 * 30;
    }));
    EXPECT_LT(loudness(restart), 50) << "the sound queued before the stop played after the start";
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
}

// Speakers that run faster than the microphone (two devices, two clocks) never make the echo
// reference fall behind what is played: a reference that lags its echo cannot be cancelled. Here the
// speakers are a pipe the test drains as fast as it can, the microphone a monitor in real time.
TEST(PulseBackend, TheEchoReferenceKeepsUpWithFasterSpeakers) {
    cvtest::TempDir fifo_dir;
    const std::string fifo = fifo_dir.file("fast.fifo");
    PulseServer server(standardConfig() + "load-module module-pipe-sink sink_name=fast file=" + fifo +
                       " format=s16le rate=44100 channels=2\n");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<char> buffer(65536);
        while (!stop) {
            if (::read(reader, buffer.data(), buffer.size()) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Recorder recorder;
    recorder.numbered = true;
    recorder.capture_channels = 2;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0, echo_id = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "fast", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.associateAECDevice("spk.monitor", "fast", 2, ch, bits, rate, echo_id), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "fast", 1), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    const bool enough = eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.echo_blocks >= 40 && recorder.playback_blocks > 3 * recorder.capture_blocks;
    }, std::chrono::seconds(30));
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "fast", 1), 0);
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_TRUE(enough) << recorder.echo_blocks << " echo blocks, " << recorder.playback_blocks << " played, "
                            << recorder.capture_blocks << " captured: the speakers were not the faster";
        // The reference is no further behind the newest played block than the playback's buffer
        // (which grows when the speakers run dry, as these do: 60 ms at most).
        EXPECT_LE(recorder.max_echo_lag, 6) << "the echo reference fell behind the playback";
    }
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "fast", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    stop = true;
    drain.join();
    ::close(reader);
}

// The echo reference of a capture that started well after the playback still comes no later than
// the echo itself (here the sink's monitor, which hears the played clicks at once): a reference that
// lags its echo cannot be cancelled.
TEST(PulseBackend, EchoReferenceLeadsTheEcho) {
    PulseServer server(standardConfig());
    Recorder recorder;
    recorder.capture_channels = 2;
    recorder.clicks = true;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0, echo_id = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.associateAECDevice("spk.monitor", "spk", 2, ch, bits, rate, echo_id), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the playback runs ahead meanwhile
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.capture_click_blocks.size() >= 10;
    }));
    ASSERT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 2), 0);
    std::lock_guard lock(recorder.mutex);
    // Each click heard through the monitor (after the first, whose reference may predate the
    // capture) whose reference came near it had that reference in the same capture block or an
    // earlier one, within the playback's buffer and a block (70 ms: the buffer grows to 60 ms when
    // the playback runs dry). A loaded machine may let a reference go unheard (the playback ran ahead
    // of the capture by more than its buffer): that block has no reference, never a late one; most
    // clicks have theirs.
    const auto near = [&](int heard, int from, int to) {
        return std::any_of(recorder.echo_click_blocks.begin(), recorder.echo_click_blocks.end(),
                           [&](int b) { return b - heard >= from && b - heard <= to; });
    };
    size_t led = 0, clicks = recorder.capture_click_blocks.size() - 1;
    for (size_t i = 1; i <= clicks; ++i) {
        const int heard = recorder.capture_click_blocks[i];
        if (near(heard, -7, 0)) ++led;
        else EXPECT_FALSE(near(heard, 1, 7)) << "the reference of the click heard in capture block " << heard << " came after it";
    }
    EXPECT_GE(led * 2, clicks) << led << " of " << clicks << " clicks had their reference before them";
}

// The desktop's server mutes music and videos while a phone call plays; the program's streams are
// open for a whole connection, so they claim no such role: another program's music plays on,
// unmuted, while the program plays and records.
TEST(PulseBackend, OtherProgramsMusicPlaysOnWhileConnected) {
    cvtest::TempDir fifo_dir;
    PulseServer server(standardConfig() + pipeSource(fifo_dir.file("mic.fifo")) + "load-module module-role-cork\n");
    const pid_t music = ::fork();
    if (music == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int zero = ::open("/dev/zero", O_RDONLY);
        ::dup2(zero, 0);
        ::execlp("pacat", "pacat", ("--server=unix:" + server.socket()).c_str(), "--playback", "--raw", "-d", "spk",
                 "--property=media.role=music", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(music, 0);
    // The music stream's block of the server's listing.
    const auto musicStream = [&] {
        const std::string all = server.control("list sink-inputs");
        const size_t role = all.find("media.role = \"music\"");
        if (role == std::string::npos) return std::string();
        const size_t start = all.rfind("Sink Input #", role);
        return all.substr(start, role - start);
    };
    ASSERT_TRUE(eventually([&] { return musicStream().find("Mute: no") != std::string::npos; })) << musicStream();

    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 2, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 2), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.playback_blocks > 50;
    }));
    // The server answers a stream's role when the stream starts: its listing after that shows it.
    ASSERT_NE(server.control("list sink-inputs").find("application.name = \"Corvelant\""), std::string::npos);
    EXPECT_NE(musicStream().find("Mute: no"), std::string::npos) << musicStream();
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 2), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "mic", 2), 0);
    ::kill(music, SIGTERM);
    ::waitpid(music, nullptr, 0);
}

// An open that the server does not answer in time fails in words; when the server answers later,
// the stream it made is ended, not left in the desktop's mixer.
TEST(PulseBackend, AnOpenThatTimesOutLeavesNoStreamOnTheServer) {
    PulseServer server(standardConfig());
    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    server.freeze(true);
    const int32_t late = backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask);
    server.freeze(false);
    EXPECT_EQ(errorText(backend, late), "the sound server did not answer in time");
    // Once the server has caught up (its listing answers after the stream's creation), no stream of
    // the program is left, now or a moment later.
    ASSERT_NE(server.control("list short sink-inputs"), "");
    EXPECT_TRUE(eventually([&] { return server.control("list short sink-inputs") == "ok"; }))
        << server.control("list sink-inputs");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.control("list short sink-inputs"), "ok");
    // The device opens as usual afterwards.
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2, ch, bits, rate, mask), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
}

// A server that freezes under a running playback (stuck in a slow device) plays it on once it
// thaws. The sink renders the frozen time at once when it thaws (a sound card would skip it): that
// much of the monitor's recording is left out, and what comes after it is the sound as heard then.
TEST(PulseBackend, AFrozenServerPlaysOnOnceItThaws) {
    PulseServer server(standardConfig());
    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    ASSERT_TRUE(startListed(backend));
    Listening listening(server, "spk.monitor");
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    ASSERT_TRUE(listening.listen(0.5));
    ASSERT_TRUE(listening.heard());
    const size_t frozen_at = listening.windows();
    const auto freezing = std::chrono::steady_clock::now();
    server.freeze(true);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server.freeze(false);
    const std::chrono::duration<double> frozen_for = std::chrono::steady_clock::now() - freezing;
    const size_t thawed_at = frozen_at + static_cast<size_t>(frozen_for.count() * Listening::kWindowsPerSecond);
    ASSERT_TRUE(listening.listen(frozen_for.count() + 2));
    EXPECT_LE(listening.firstSound(thawed_at), kSoundBackWithin);
    EXPECT_LE(listening.longestHole(thawed_at), kLongestHole);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1), 0);
}

// Without a server the plug-in starts at once, lists nothing and says why it cannot open; when a
// server appears its devices arrive as added, and when it dies mid-stream they go as unplugged,
// and come back with the server.
TEST(PulseBackend, AbsentServerThenOneThatDiesMidStreamAndComesBack) {
    PulseServer server(standardConfig());
    server.stop(SIGTERM);
    Recorder recorder;
    SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
    EXPECT_GT(backend.priority(), 10);  // after ALSA while no server answers
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend.initialize());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    SoundBackend::DeviceList list;
    ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list), 0);
    EXPECT_TRUE(list.empty());
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    const int32_t absent = backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask);
    EXPECT_EQ(errorText(backend, absent), "the sound server is not running or cannot be reached");

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([&] { return recorder.hasEvent("4 spk 1") && recorder.hasEvent("4 head 1"); }));
    EXPECT_TRUE(eventually([&] { return recorder.hasEvent("1 spk 1"); }));  // the default, once known
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.playback_blocks > 10;
    }));

    {
        std::lock_guard lock(recorder.mutex);
        recorder.events.clear();
    }
    server.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return recorder.hasEvent("4 spk 2") && recorder.hasEvent("4 head 2"); }));
    // The dead stream stops and closes without waiting for anything.
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    ASSERT_EQ(backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list), 0);
    EXPECT_TRUE(list.empty());

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([&] { return recorder.hasEvent("4 spk 1") && recorder.hasEvent("1 spk 1"); }));
    // The sound is back at once and stays, as the sink's monitor hears it from before the open.
    Listening listening(server, "spk.monitor");
    ASSERT_TRUE(eventually([&] { return listening.windows() > 0; }));
    const size_t opened = listening.windows();
    ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 3, ch, bits, rate, mask), 0);
    ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 3), 0);
    ASSERT_TRUE(listening.listen(2));
    EXPECT_LE(listening.firstSound(opened), kSoundBackWithin);
    EXPECT_LE(listening.longestHole(opened), kLongestHole);
    EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 3), 0);
    EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Through the device manager, as the program sees the plug-in.

namespace {

std::mutex g_changes_mutex;
std::vector<std::pair<std::string, int>> g_list_changes;
void onListChanged(const char* mode, int direction) {
    std::lock_guard lock(g_changes_mutex);
    g_list_changes.emplace_back(mode, direction);
}
size_t listChanges(const std::string& mode, int direction) {
    std::lock_guard lock(g_changes_mutex);
    return std::count(g_list_changes.begin(), g_list_changes.end(), std::make_pair(mode, direction));
}

struct ManagerWithPlugin {
    cvtest::TempDir resources;
    devtest::FakeCaptureLink capture;
    devtest::FakePlaybackLink playback;
    std::unique_ptr<SoundDeviceManager> manager;
    explicit ManagerWithPlugin(bool all_linux_plugins = false) {
        std::filesystem::create_directory(resources.file("soundbackends"));
        std::filesystem::create_symlink(PULSE_BACKEND_PATH, resources.file("soundbackends/pulse_linux64.so"));
        if (all_linux_plugins) {
            std::filesystem::create_symlink(ALSA_BACKEND_PATH, resources.file("soundbackends/alsa_linux64.so"));
            std::filesystem::create_symlink(FILE_BACKEND_PATH, resources.file("soundbackends/file_linux64.so"));
        }
        manager = std::make_unique<SoundDeviceManager>(&capture, &playback, &onListChanged, resources.path().c_str());
    }
    // Waits until the plug-in's playback devices are listed (its first listing may come after the
    // manager started it, on a loaded machine).
    bool listed() {
        return eventually([&] { return !manager->get_device_list(0, "pulse").empty(); });
    }
    std::vector<std::string> ids(int direction) {
        std::vector<std::string> out;
        for (const auto& [id, name] : manager->get_device_list(direction, "pulse")) out.push_back(id);
        return out;
    }
    bool logged(devtest::FakeLinkBase<PlaybackDeviceLink>& link, const std::string& line) {
        std::lock_guard lock(link.mutex);
        return std::find(link.log.begin(), link.log.end(), line) != link.log.end();
    }
    template <typename Link>
    std::string deviceOf(Link& link, SoundConnection* c) {
        std::lock_guard lock(link.mutex);
        auto it = link.items.find(c);
        return it == link.items.end() ? "" : it->second.device;
    }
};

}  // namespace

// The settings offer the modes in this order, the first chosen when none is stored: the sound server
// first while it answers; the file mode last.
TEST(PulseBackendManager, ModesAreListedServerFirstWhileItAnswers) {
    {
        PulseServer server(standardConfig());
        ManagerWithPlugin m(/*all_linux_plugins=*/true);
        ASSERT_TRUE(m.listed());
        EXPECT_EQ(m.manager->get_mode_list(0), (std::vector<std::string>{"pulse", "alsa", "file"}));
        EXPECT_EQ(m.manager->get_mode_list(1), (std::vector<std::string>{"pulse", "alsa", "file"}));
        EXPECT_EQ(m.manager->get_default_mode(1), "pulse");
    }
    // The server has ended: a mode without devices is not offered until its devices come.
    ManagerWithPlugin m(/*all_linux_plugins=*/true);
    EXPECT_EQ(m.manager->get_mode_list(0), (std::vector<std::string>{"alsa", "file"}));
    EXPECT_EQ(m.manager->get_default_mode(0), "alsa");
}

TEST(PulseBackendManager, SinksLoadedUnloadedAndMadeDefaultReachTheDeviceLists) {
    PulseServer server(standardConfig());
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    m.playback.mix = devtest::ToneMix{};
    EXPECT_EQ(m.manager->get_default_mode(0), "pulse");
    EXPECT_EQ(m.ids(0), (std::vector<std::string>{"head", "spk"}));
    EXPECT_EQ(m.manager->get_default_device(0, "pulse"), (SoundDeviceManager::DeviceEntry{"spk", "Test Speakers"}));

    // One connection follows the default, one plays on the headset.
    sound_fakes::FakeSoundConnection follows{1}, fixed{2};
    m.manager->lock_backends();
    ASSERT_EQ(m.manager->open_playback_device(&follows, "pulse", ""), 0u);
    ASSERT_EQ(m.manager->open_playback_device(&fixed, "pulse", "head"), 0u);
    m.manager->unlock_backends();

    // The new sink plays into the speakers, so that their monitor hears the connection that
    // follows the default all along.
    const std::string module = server.control("load-module module-remap-sink sink_name=usb master=spk "
                                              "\"sink_properties=\\\"device.description='USB Headset'\\\"\"");
    ASSERT_NE(module, "");
    EXPECT_TRUE(eventually([&] { return m.ids(0) == std::vector<std::string>{"head", "spk", "usb"}; }));
    EXPECT_TRUE(eventually([&] { return listChanges("pulse", 0) >= 1; }));
    const auto list = m.manager->get_device_list(0, "pulse");
    EXPECT_NE(std::find(list.begin(), list.end(), SoundDeviceManager::DeviceEntry{"usb", "USB Headset"}), list.end());

    // The desktop's default moves to it: so does the connection that follows the default, with no
    // more than a short hole in its sound.
    Listening listening(server, "spk.monitor");
    ASSERT_TRUE(eventually([&] { return listening.heard(); }));
    ASSERT_NE(server.control("set-default-sink usb"), "");
    EXPECT_TRUE(eventually(
        [&] { return m.manager->get_default_device(0, "pulse") == SoundDeviceManager::DeviceEntry{"usb", "USB Headset"}; }));
    EXPECT_TRUE(eventually([&] { return m.deviceOf(m.playback, &follows) == "usb"; }));
    EXPECT_EQ(m.deviceOf(m.playback, &fixed), "head");
    ASSERT_TRUE(listening.listen(1.5));
    EXPECT_LE(listening.longestHole(), kLongestHole);

    // Unloaded: gone from the list, and the connection on it is told.
    const size_t changes = listChanges("pulse", 0);
    ASSERT_NE(server.control("unload-module " + module.substr(0, module.find('\n'))), "");
    EXPECT_TRUE(eventually([&] { return m.ids(0) == std::vector<std::string>{"head", "spk"}; }));
    EXPECT_TRUE(eventually([&] { return listChanges("pulse", 0) > changes; }));
    EXPECT_TRUE(eventually([&] { return m.logged(m.playback, "lost usb"); }));
    // The server's default is the speakers again (the first of the equal sinks left): the
    // connection that follows the default is back on them, again with no more than a short hole.
    EXPECT_TRUE(eventually([&] { return m.deviceOf(m.playback, &follows) == "spk"; }));
    ASSERT_TRUE(listening.listen(1.5));
    EXPECT_LE(listening.longestHole(), kLongestHole);

    m.manager->lock_backends();
    m.manager->close_playback_device(&follows);
    m.manager->close_playback_device(&fixed);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}

// The program pairs echo references under its own table lock, which its audio callbacks wait for
// on the plug-in's thread: pairing again and again while sound runs both ways never stalls either.
TEST(PulseBackendManager, EchoPairingWhileSoundRunsNeverStalls) {
    struct MonitorsListed {  // for this test alone
        MonitorsListed() { ::setenv("CV_PULSE_CAPTURE_MONITORS", "1", 1); }
        ~MonitorsListed() { ::unsetenv("CV_PULSE_CAPTURE_MONITORS"); }
    } monitors_listed;
    PulseServer server(standardConfig());
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    m.capture.echo_for_new = true;
    sound_fakes::FakeSoundConnection c{1};
    m.manager->lock_backends();
    ASSERT_EQ(m.manager->open_playback_device(&c, "pulse", "spk"), 0u);
    ASSERT_EQ(m.manager->open_capture_device(&c, 4, 10, "pulse", "spk.monitor"), 0u);
    m.manager->unlock_backends();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m.capture.mutex);
        return m.capture.jobs.size() > 20;
    }));
    std::atomic<int> paired{0};
    std::thread pairing([&] {
        for (int i = 0; i < 2000; ++i) {
            if (m.manager->associate_aec_device("pulse", "spk.monitor", i % 2 ? "spk" : "") == 0) ++paired;
        }
    });
    const bool finished = eventually([&] { return paired.load() == 2000; }, std::chrono::seconds(30));
    if (!finished) {
        ADD_FAILURE() << "pairing stalled after " << paired.load() << " of 2000";
        server.stop(SIGKILL);
        std::_Exit(1);  // the stalled threads cannot be joined
    }
    pairing.join();
    const int64_t mixed = m.playback.frames_mixed.load();
    EXPECT_TRUE(eventually([&] { return m.playback.frames_mixed.load() > mixed + 4410; }));
    {
        std::lock_guard lock(m.capture.mutex);
        EXPECT_TRUE(std::any_of(m.capture.jobs.begin(), m.capture.jobs.end(),
                                [](const auto& job) { return job->echoSamples.has_value(); }));
    }
    m.manager->lock_backends();
    m.manager->close_capture_device(&c);
    m.manager->close_playback_device(&c);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}

// Asks the server to end a playback stream, as a desktop mixer does (the command-line client has no
// such command); true when the server did, within a few seconds.
bool killSinkInput(const std::string& socket, uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "test");
    int done = 0;  // 1 killed, -1 failed
    pa_operation* op = nullptr;
    if (pa_context_connect(c, ("unix:" + socket).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done == 0 && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(c);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !op)
                op = pa_context_kill_sink_input(c, index, [](pa_context*, int ok, void* d) { *static_cast<int*>(d) = ok ? 1 : -1; }, &done);
            pa_mainloop_iterate(loop, /*block=*/0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (op) pa_operation_unref(op);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(loop);
    return done == 1;
}

// The server ends a running stream on its own (a mixer's "kill"): the device is still there, so the
// program reopens it and the sound goes on.
TEST(PulseBackendManager, AStreamTheServerEndsIsReopened) {
    PulseServer server(standardConfig());
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    m.playback.mix = devtest::ToneMix{};
    Listening listening(server, "spk.monitor");
    sound_fakes::FakeSoundConnection c{1};
    m.manager->lock_backends();
    ASSERT_EQ(m.manager->open_playback_device(&c, "pulse", "spk"), 0u);
    m.manager->unlock_backends();
    ASSERT_TRUE(eventually([&] { return listening.heard(); }));
    const std::string inputs = server.control("list short sink-inputs");
    ASSERT_NE(inputs, "");
    const std::string first = inputs.substr(0, inputs.find_first_of(" \t"));
    ASSERT_TRUE(killSinkInput(server.socket(), static_cast<uint32_t>(std::stoul(first)))) << inputs;
    // A new stream of the program plays on the sink.
    EXPECT_TRUE(eventually([&] {
        const std::string now = server.control("list short sink-inputs");
        return now != "ok" && !now.empty() && now.substr(0, now.find_first_of(" \t")) != first;
    }));
    // The monitor heard no more than a short hole, on to well after the reopen.
    ASSERT_TRUE(listening.listen(1.5));
    EXPECT_LE(listening.longestHole(), kLongestHole);
    m.manager->lock_backends();
    m.manager->close_playback_device(&c);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}

// A desktop without a microphone has the speakers' monitor as its default input: "Default" capture
// is then no device, says why, and records nothing (a monitor sends all the user hears). A
// microphone that comes is the default while the desktop's default is a monitor, and one the desktop
// makes its default later is followed by a connection on "Default".
TEST(PulseBackendManager, DefaultCaptureIsAMicrophoneNeverTheSpeakersMonitor) {
    PulseServer server(standardConfig() + "set-default-source spk.monitor\n");
    const std::string no_microphone =
        "no microphone: the sound server's default input is a monitor of its speakers; \"Default\" records nothing";
    {
        Recorder recorder;
        SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
        ASSERT_TRUE(startListed(backend));
        SoundBackend::Device def;
        const int32_t none = backend.getDefaultDevice(CV3SB_DEVICETYPE_CAPTURE, def);
        EXPECT_NE(none, 0) << def.second;
        EXPECT_EQ(errorText(backend, none), no_microphone);
        std::lock_guard lock(recorder.mutex);
        EXPECT_NE(std::find(recorder.logs.begin(), recorder.logs.end(), no_microphone), recorder.logs.end());
    }
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    EXPECT_EQ(m.manager->get_default_device(1, "pulse"), SoundDeviceManager::DeviceEntry{});
    sound_fakes::FakeSoundConnection c{1};
    m.manager->lock_backends();
    EXPECT_NE(m.manager->open_capture_device(&c, 4, 10, "pulse", ""), 0u);
    m.manager->unlock_backends();
    EXPECT_EQ(server.control("list short source-outputs"), "ok");  // nothing records

    const auto loadMicrophone = [&](const std::string& id, const std::string& name) {
        return server.control("load-module module-pipe-source source_name=" + id + " file=" + server.file(id + ".fifo") +
                              " format=s16le rate=16000 channels=1 source_properties=device.description=" + name);
    };
    ASSERT_NE(loadMicrophone("mic", "Microphone"), "");
    EXPECT_TRUE(eventually(
        [&] { return m.manager->get_default_device(1, "pulse") == SoundDeviceManager::DeviceEntry{"mic", "Microphone"}; }));
    m.manager->lock_backends();
    ASSERT_EQ(m.manager->open_capture_device(&c, 4, 10, "pulse", ""), 0u);
    m.manager->unlock_backends();
    EXPECT_EQ(m.deviceOf(m.capture, &c), "mic");

    ASSERT_NE(loadMicrophone("usbmic", "USB"), "");
    ASSERT_NE(server.control("set-default-source usbmic"), "");
    EXPECT_TRUE(eventually([&] { return m.deviceOf(m.capture, &c) == "usbmic"; }));
    EXPECT_EQ(m.manager->get_default_device(1, "pulse"), (SoundDeviceManager::DeviceEntry{"usbmic", "USB"}));

    m.manager->lock_backends();
    m.manager->close_capture_device(&c);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}

// A known signal fed into a source reaches the capture consumer in 10 ms blocks of the source's
// own rate.
TEST(PulseBackendManager, CaptureOfAPipeSourceReachesTheConsumer) {
    cvtest::TempDir fifo_dir;
    const std::string fifo = fifo_dir.file("mic.fifo");  // made by the source
    PulseServer server(standardConfig() + pipeSource(fifo));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::atomic<bool> stop{false};
    // 1 kHz at 16 kHz, amplitude 12000, written as fast as the source takes it.
    std::thread feeder([&] {
        std::vector<int16_t> block(160);
        int64_t position = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            for (auto& s : block) s = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 1000 * position++ / 16000.0)));
            const auto* bytes = reinterpret_cast<const char*>(block.data());
            size_t done = 0;
            while (done < block.size() * 2 && !stop) {
                const ssize_t n = ::write(writer, bytes + done, block.size() * 2 - done);
                if (n > 0) done += static_cast<size_t>(n);
                else std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });

    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    EXPECT_EQ(m.ids(1), std::vector<std::string>{"mic"});
    sound_fakes::FakeSoundConnection c{1};
    m.manager->lock_backends();
    const uint32_t opened = m.manager->open_capture_device(&c, 4, 10, "pulse", "");
    m.manager->unlock_backends();
    ASSERT_EQ(opened, 0u);
    EXPECT_EQ(m.deviceOf(m.capture, &c), "mic");
    const bool enough = eventually([&] {
        std::lock_guard lock(m.capture.mutex);
        return m.capture.jobs.size() >= 60;
    });
    std::vector<int16_t> heard;
    {
        std::lock_guard lock(m.capture.mutex);
        ASSERT_TRUE(enough);
        for (size_t i = 30; i < m.capture.jobs.size(); ++i) {
            const CaptureJob& job = *m.capture.jobs[i];
            EXPECT_EQ(job.deviceId, "mic");
            EXPECT_EQ(job.captureFrameCount, 160);
            heard.insert(heard.end(), job.captureSamples.begin(), job.captureSamples.begin() + job.captureFrameCount);
        }
    }
    EXPECT_NEAR(crossingsPerSecond(heard, 1, 16000), 2000, 40);
    EXPECT_NEAR(peak(heard), 12000, 200);

    m.manager->lock_backends();
    m.manager->close_capture_device(&c);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
    stop = true;
    feeder.join();
    ::close(writer);
}

// The server dies under a running playback: the connection is told its device is lost and the list
// empties; the server comes back: the device is listed, reopened and the connection told.
TEST(PulseBackendManager, ServerKilledMidStreamAndStartedAgain) {
    PulseServer server(standardConfig());
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    m.playback.mix = devtest::ToneMix{};
    sound_fakes::FakeSoundConnection c{1};
    m.manager->lock_backends();
    ASSERT_EQ(m.manager->open_playback_device(&c, "pulse", "spk"), 0u);
    m.manager->unlock_backends();
    const auto mixed = [&] { return m.playback.frames_mixed.load(); };
    ASSERT_TRUE(eventually([&] { return mixed() > 4410; }));

    server.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return m.logged(m.playback, "lost spk"); }));
    EXPECT_TRUE(eventually([&] { return m.ids(0).empty(); }));
    sound_fakes::FakeSoundConnection other{2};
    m.manager->lock_backends();
    EXPECT_NE(m.manager->open_playback_device(&other, "pulse", "head"), 0u);
    m.manager->unlock_backends();

    ASSERT_TRUE(server.start());
    Listening listening(server, "spk.monitor");
    EXPECT_TRUE(eventually([&] { return m.ids(0) == std::vector<std::string>{"head", "spk"}; }));
    EXPECT_TRUE(eventually([&] { return m.logged(m.playback, "back spk"); }));
    // The sink's monitor, heard from the server's return: the sound is back once the plug-in has
    // tried again (every half second) and reopened, and stays.
    ASSERT_TRUE(listening.listen(2.5));
    EXPECT_LE(listening.firstSound(), kReconnectPause + kSoundBackWithin);
    EXPECT_LE(listening.longestHole(), kLongestHole);

    m.manager->lock_backends();
    m.manager->close_playback_device(&c);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}

namespace {

// Another client of the server that opens corked playback streams on one sink until the server
// takes no more of them on that sink.
class SinkFiller {
public:
    SinkFiller(const std::string& sink, int attempts) : loop_(pa_threaded_mainloop_new()) {
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "sink filler");
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_unlock(loop_);
        if (!eventually([&] { return contextState() == PA_CONTEXT_READY; })) return;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        pa_threaded_mainloop_lock(loop_);
        for (int i = 0; i < attempts; ++i) {
            pa_stream* s = pa_stream_new(context_, "filler", &spec, nullptr);
            pa_stream_connect_playback(s, sink.c_str(), nullptr, PA_STREAM_START_CORKED, nullptr, nullptr);
            streams_.push_back(s);
        }
        pa_threaded_mainloop_unlock(loop_);
        eventually([&] { return count(PA_STREAM_READY) + count(PA_STREAM_FAILED) == attempts; });
    }
    ~SinkFiller() {
        pa_threaded_mainloop_lock(loop_);
        for (pa_stream* s : streams_) {
            pa_stream_disconnect(s);
            pa_stream_unref(s);
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    int count(pa_stream_state_t state) {
        pa_threaded_mainloop_lock(loop_);
        int n = 0;
        for (pa_stream* s : streams_) n += pa_stream_get_state(s) == state;
        pa_threaded_mainloop_unlock(loop_);
        return n;
    }

private:
    pa_context_state_t contextState() {
        pa_threaded_mainloop_lock(loop_);
        const pa_context_state_t state = pa_context_get_state(context_);
        pa_threaded_mainloop_unlock(loop_);
        return state;
    }
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    std::vector<pa_stream*> streams_;
};

}  // namespace

// A sink the server lists but that takes no further stream: the open is refused at once, in words,
// leaves nothing behind, and other devices (and the same one, once it has room) still open.
TEST(PulseBackendManager, AStreamTheServerRefusesIsAnErrorInWords) {
    PulseServer server(standardConfig());
    {
        Recorder recorder;
        SoundBackend backend(PULSE_BACKEND_PATH, &recorder);
        ASSERT_TRUE(backend.initialize());
        ASSERT_TRUE(eventually([&] {
            SoundBackend::DeviceList list;
            return backend.enumDevices(CV3SB_DEVICETYPE_PLAYBACK, list) == 0 && list.size() == 2;
        }));
        uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
        {
            SinkFiller filler("head", 300);
            ASSERT_GT(filler.count(PA_STREAM_READY), 0);
            ASSERT_GT(filler.count(PA_STREAM_FAILED), 0) << "the server took every stream; no refusal to test";

            const auto opening = std::chrono::steady_clock::now();
            const int32_t refused = backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "head", 1, ch, bits, rate, mask);
            EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(5));
            EXPECT_EQ(errorText(backend, refused), "the sound server refused the sound stream");
            {
                std::lock_guard lock(recorder.mutex);
                // The log carries the server's own reason.
                const std::string said = "the sound server refused the stream: ";
                EXPECT_TRUE(std::any_of(recorder.logs.begin(), recorder.logs.end(), [&](const std::string& l) {
                    return l.size() > said.size() && l.compare(0, said.size(), said) == 0;
                }));
            }
            // Nothing of the refused stream is left to stop or close.
            EXPECT_NE(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "head", 1), 0);

            ASSERT_EQ(backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2, ch, bits, rate, mask), 0);
            ASSERT_EQ(backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
            EXPECT_TRUE(eventually([&] {
                std::lock_guard lock(recorder.mutex);
                return recorder.playback_blocks > 10;
            }));
            EXPECT_EQ(backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
            EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 2), 0);
        }
        // With room again, the refused device opens.
        EXPECT_TRUE(eventually(
            [&] { return backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "head", 3, ch, bits, rate, mask) == 0; }));
        EXPECT_EQ(backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "head", 3), 0);
    }

    // Through the device manager the refusal is the page's text of a playback device that does not
    // open, and the connection's other device still opens.
    ManagerWithPlugin m;
    ASSERT_TRUE(m.listed());
    ASSERT_EQ(m.ids(0), (std::vector<std::string>{"head", "spk"}));
    sound_fakes::FakeSoundConnection refused{1}, other{2};
    SinkFiller filler("head", 300);
    ASSERT_GT(filler.count(PA_STREAM_FAILED), 0);
    m.manager->lock_backends();
    const auto opening = std::chrono::steady_clock::now();
    const uint32_t error = m.manager->open_playback_device(&refused, "pulse", "head");
    const auto took = std::chrono::steady_clock::now() - opening;
    const uint32_t opened = m.manager->open_playback_device(&other, "pulse", "spk");
    m.manager->unlock_backends();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_STREQ(getErrorText(error), "could not open playback device");
    ASSERT_EQ(opened, 0u);
    EXPECT_TRUE(eventually([&] { return m.playback.frames_mixed.load() > 4410; }));
    m.manager->lock_backends();
    m.manager->close_playback_device(&other);
    m.manager->unlock_backends();
    m.manager->wait_for_closed_devices();
}
