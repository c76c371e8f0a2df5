// Talking end to end: one library with three connections on the loopback voice peer, each with its
// own devices of the file plug-in in step mode. The talker captures a speech-like WAV (three
// segments, each a click and syllables); the listener in its channel hears the first segment as
// normal voice, the listener in the other channel hears the second only once a whisper list names
// it, and a group whisper to the talker's channel reaches only the first listener with the third.
// Schedule per step: one 10 ms capture block, the capture queue drained, every voice packet the
// talker sent handled by the listeners' decode manager, one 10 ms playback block on each listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturemanager.h"
#include "chanclients/command_builder.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "decoding/decodemanagerclient.h"
#include "file_backend_harness.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "speech_fixture.h"
#include "start_connection.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"
#include "voice_server_script/voice_relay.h"
#include "wav_file.h"

using speech_fixture::correlation;
using speech_fixture::envelopeDb;
using speech_fixture::onset;

namespace {
constexpr auto kHangBound = std::chrono::seconds(20);
constexpr int kRate = 48000;
constexpr size_t kBlock = 480;
constexpr double kSegmentSeconds = 3.0;
constexpr size_t kSegmentFrames = static_cast<size_t>(kSegmentSeconds * kRate);
constexpr size_t kClickAt = static_cast<size_t>(0.4 * kRate);  // in each segment
constexpr double kMaxDelayMs = 300.0;  // the largest start margin of a listener (250 ms) and the path

std::mutex g_lock;
std::condition_variable g_changed;
std::map<uint64_t, int> g_status;
std::map<std::pair<uint64_t, uint16_t>, uint64_t> g_seenChannel;  // (connection, client) -> channel
std::atomic<uint64_t> g_outgoingVoice{0};

template <typename Pred>
bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, kHangBound, pred);
}

// For states no callback reports; the deadline only bounds a hang.
template <typename Pred>
bool pollUntil(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double peakOf(const std::vector<double>& x, size_t from, size_t to) {
    double peak = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

struct Heard {
    double delayMs = 0;         // of the click
    double correlation = 0;     // of the 10 ms level envelopes in dB, the worst window at its best delay
    double settledDelayMs = 0;  // the largest delay of those windows
};

// The segment that starts at `segmentStart` of the input, found in `out`.
Heard hearSegment(const std::vector<double>& in, const std::vector<double>& out, size_t segmentStart) {
    Heard h;
    const size_t clickIn = onset(in, segmentStart + kClickAt - 4800, segmentStart + kClickAt + 4800);
    const size_t maxDelayFrames = static_cast<size_t>(kMaxDelayMs * kRate / 1000);
    const size_t clickOut = onset(out, clickIn, clickIn + maxDelayFrames);
    h.delayMs = (double(clickOut) - double(clickIn)) * 1000.0 / kRate;
    // A listener starts a talk with a margin of four times the ping deviation it measures in real
    // time (up to 250 ms on a loaded machine); its jitter buffer then trims what the steady stream
    // does not need within the first second or so. The envelope is therefore compared once the
    // stream has settled: three windows from 1.3 s of the segment, each at its best delay within
    // the range a listener may have; the worst window counts.
    const size_t windowBlocks = static_cast<size_t>(0.5 * kRate) / kBlock;
    h.correlation = 1.0;
    for (int window = 0; window < 3; ++window) {
        const size_t from = segmentStart + static_cast<size_t>(1.3 * kRate) + window * windowBlocks * kBlock;
        const auto heard = envelopeDb(in, from, windowBlocks, kBlock);
        double best = -1.0;
        size_t bestDelay = 0;
        for (size_t delay = 0; delay <= maxDelayFrames; delay += kBlock) {
            const double c = correlation(heard, envelopeDb(out, from + delay, windowBlocks, kBlock));
            if (c > best) {
                best = c;
                bestDelay = delay;
            }
        }
        h.correlation = std::min(h.correlation, best);
        h.settledDelayMs = std::max(h.settledDelayMs, double(bestDelay) * 1000.0 / kRate);
    }
    return h;
}

std::vector<double> readMono(const std::string& path) {
    WavData wav;
    std::string error;
    EXPECT_TRUE(readWavFile(path, wav, error)) << error;
    std::vector<double> out;
    if (wav.format.bits != 16 || wav.format.channels != 1) {
        ADD_FAILURE() << path << ": not 16-bit mono";
        return out;
    }
    const auto* s = reinterpret_cast<const int16_t*>(wav.bytes.data());
    for (uint32_t i = 0; i < wav.frames(); ++i) out.push_back(s[i]);
    return out;
}

TEST(TalkThroughTheLoopbackPeer, ListenersHearTheTalkerByTheRelayRules) {
    cvtest::TempDir dir;
    std::vector<int16_t> input;
    for (int segment = 0; segment < 3; ++segment) {
        const auto s = speech_fixture::clickThenSyllables(kRate, kSegmentSeconds);
        input.insert(input.end(), s.begin(), s.end());
    }
    ASSERT_TRUE(writeWavFile(dir.file("in.wav"), WavFormat{kRate, 1, 16, 0}, input.data(),
                             static_cast<uint32_t>(input.size())));
    std::filesystem::create_directory(dir.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), dir.file("soundbackends/file_linux64.so"));
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture in=" + dir.file("in.wav") +
                               "\ndevice spkTalker playback channels=1 out=" + dir.file("talker.wav") +
                               "\ndevice spkNear playback channels=1 out=" + dir.file("near.wav") +
                               "\ndevice spkFar playback channels=1 out=" + dir.file("far.wav") +
                               "\ndefault capture mic\ndefault playback spkTalker\n"),
              0);

    // Opus voice at quality 10 in both channels.
    voice_script::PeerServer server;
    server.script().setChannelView(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 channel_flag_default=1 "
         "channel_codec=4 channel_codec_quality=10 channel_codec_latency_factor=1|cid=2 cpid=0 channel_name=Other "
         "channel_order=1 channel_flag_permanent=1 channel_codec=4 channel_codec_quality=10 "
         "channel_codec_latency_factor=1"});

    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status.clear();
        g_seenChannel.clear();
    }
    g_outgoingVoice = 0;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t id, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status[id] = status;
        g_changed.notify_all();
    };
    ui.onClientMoveEvent = [](uint64_t id, uint16_t client, uint64_t, uint64_t to, int, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_seenChannel[{id, client}] = to;
        g_changed.notify_all();
    };
    // Voice and whisper datagrams of the client header (type 0 or 1): only the talker sends any.
    ui.onOutgoingDatagramEvent = [](const char** data, unsigned int* length) {
        if (*length > 12 && (static_cast<uint8_t>((*data)[12]) & 0x0F) <= 1) ++g_outgoingVoice;
    };
    ClientUIFunctionsRare rare{};
    // Pings every 20 ms: the connections know their deviation (more than 5 answers) soon, so the
    // listeners buffer by measured jitter from the first packet on, as in a running session.
    TransportTiming timing;
    timing.endpoint.ping_interval_ms = 20;
    ClientLibPrivate::setTransportTiming(timing);
    struct RestoreTiming {
        ~RestoreTiming() { ClientLibPrivate::setTransportTiming(TransportTiming{}); }
    } restoreTiming;
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, dir.path().c_str()), 0u);
    ClientLibPrivate& library = *ClientLibPrivate::instance();

    uint64_t talker = 0, near = 0, far = 0;
    for (auto [id, name] : {std::pair{&talker, "Talker"}, {&near, "Near"}, {&far, "Far"}}) {
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, id), 0u);
        ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(*id, server.port(), name));
        const uint64_t which = *id;
        ASSERT_TRUE(waitFor([which] { return g_status[which] == 4; })) << name;
    }
    std::shared_ptr<ServerConnectionHandler> talkerHandler, nearHandler, farHandler;
    ASSERT_EQ(library.getServerConnectionHandler(talker, talkerHandler), 0u);
    ASSERT_EQ(library.getServerConnectionHandler(near, nearHandler), 0u);
    ASSERT_EQ(library.getServerConnectionHandler(far, farHandler), 0u);

    ASSERT_TRUE(pollUntil([&] {
        for (auto& h : {talkerHandler, nearHandler, farHandler}) {
            double deviation = 0;
            if (static_cast<SoundConnection&>(*h).getConnectionVariableAsDouble(0, "connection_ping_deviation",
                                                                                  deviation) != 0)
                return false;
        }
        return true;
    }));

    // The far listener moves to channel 2; every view follows.
    CommandBuilder move("clientmove");
    move.addParamU16("clid", farHandler->getClientID());
    move.addParamU64("cid", 2);
    ASSERT_EQ(farHandler->sendCommand(move, "moved", nullptr, false, false), 0u);
    const uint16_t farId = farHandler->getClientID();
    ASSERT_TRUE(waitFor([&] {
        for (uint64_t id : {talker, near, far}) {
            auto it = g_seenChannel.find({id, farId});
            if (it == g_seenChannel.end() || it->second != 2) return false;
        }
        return true;
    }));

    char* mode = nullptr;
    ASSERT_EQ(cv3client_getDefaultPlaybackMode(&mode), 0u);
    ASSERT_EQ(cv3client_openCaptureDevice(talker, mode, "mic"), 0u);
    ASSERT_EQ(cv3client_openPlaybackDevice(near, mode, "spkNear"), 0u);
    ASSERT_EQ(cv3client_openPlaybackDevice(far, mode, "spkFar"), 0u);
    cv3client_freeMemory(mode);
    for (auto& listener : {nearHandler, farHandler}) ASSERT_EQ(listener->allowWhispersFrom(0), 0u);
    // The listeners see the talker's input hardware before it talks.
    ASSERT_TRUE(pollUntil([&] {
        for (auto& listener : {nearHandler, farHandler}) {
            int hardware = 0;
            if (static_cast<SoundConnection&>(*listener)
                        .getClientVariableAsInt(talkerHandler->getClientID(), "client_input_hardware", hardware) != 0 ||
                hardware != 1)
                return false;
        }
        return true;
    }));

    DecodeManagerClient& decoder = library.playbackManager().decodeManager();
    CaptureManager& capture = library.captureManager();
    const uint64_t handledBefore = decoder.packetsHandled();
    const uint64_t processedBefore = capture.processedJobs();
    const uint64_t sentBefore = g_outgoingVoice.load();
    const size_t blocksPerSegment = kSegmentFrames / kBlock;
    for (int segment = 0; segment < 3; ++segment) {
        if (segment == 1) {
            ASSERT_EQ(talkerHandler->setWhisperList(nullptr, 0, &farId, 1, true), 0u);
        } else if (segment == 2) {
            ASSERT_EQ(talkerHandler->setGroupWhisperTarget(voice_script::kGroupWhisperChannel,
                                                           voice_script::kGroupWhisperTargetMode, 1),
                      0u);
        }
        for (size_t b = 0; b < blocksPerSegment; ++b) {
            const uint64_t step = segment * blocksPerSegment + b + 1;
            ASSERT_EQ(plugin.control("step capture"), 0);
            const auto limit = std::chrono::steady_clock::now() + kHangBound;
            while (capture.processedJobs() - processedBefore < step) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "capture block " << step << " not processed";
                std::this_thread::yield();
            }
            // Each voice packet reaches exactly one listener under the rules of each segment.
            while (decoder.packetsHandled() - handledBefore < g_outgoingVoice.load() - sentBefore) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "voice of block " << step << " never arrived";
                std::this_thread::yield();
            }
            ASSERT_EQ(plugin.control("step playback"), 0);
        }
    }
    EXPECT_GT(g_outgoingVoice.load() - sentBefore, 3 * blocksPerSegment / 4);  // 20 ms frames, a few spare
    ASSERT_EQ(cv3client_closeCaptureDevice(talker), 0u);
    ASSERT_EQ(cv3client_closePlaybackDevice(near), 0u);
    ASSERT_EQ(cv3client_closePlaybackDevice(far), 0u);
    talkerHandler.reset();
    nearHandler.reset();
    farHandler.reset();
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);

    const std::vector<double> in(input.begin(), input.end());
    const auto nearOut = readMono(dir.file("near.wav"));
    const auto farOut = readMono(dir.file("far.wav"));
    ASSERT_GE(nearOut.size(), in.size() - 4 * kBlock);
    ASSERT_GE(farOut.size(), in.size() - 4 * kBlock);
    // Who hears which segment: the near listener the first (voice) and the third (group whisper
    // to its channel), the far one only the second (whisper list naming it).
    const bool nearHears[] = {true, false, true};
    for (int segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE(segment);
        const size_t start = segment * kSegmentFrames;
        for (const auto* out : {&nearOut, &farOut}) {
            const bool hears = (out == &nearOut) == nearHears[segment];
            if (hears) {
                const Heard h = hearSegment(in, *out, start);
                std::cout << "segment " << segment << ": click delay " << h.delayMs << " ms, settled delay "
                          << h.settledDelayMs << " ms, envelope correlation " << h.correlation << "\n";
                // The envelope is followed; the listeners that must not hear are checked for silence
                // below. The click comes after the start margin, the settled stream within 200 ms.
                EXPECT_GT(h.correlation, 0.5);
                EXPECT_GT(h.delayMs, 0.0);
                EXPECT_LT(h.delayMs, kMaxDelayMs);
                EXPECT_LT(h.settledDelayMs, 200.0);
            } else {
                // Silence from the click on (the stream of the segment before may fade out first).
                EXPECT_LT(peakOf(*out, start + kClickAt, start + kSegmentFrames), 300.0);
            }
        }
    }
}
}  // namespace
