// Cost of the voice codecs and of decoding many talkers.
//  - Opus encoder and decoder: our wrappers next to the library called directly with the same
//    settings, timed alternately on the same frames; the counters give both and their ratio.
//  - Ten Opus-voice talkers with 10 % of their packets missing: the decode manager, the jitter
//    buffers, concealment and fades, per 20 ms period for all ten and per 10 ms of output audio,
//    next to ten libopus decoders given the same packets (the yardstick).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench_report.h"
#include "codecs/encode_opus.h"
#include "decoding/decode.h"
#include "decoding/decodemanagerclient.h"
#include "fake_playback_base.h"
#include "fake_sound_connection.h"
#include "packet/incoming_packet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrame = 960;
constexpr unsigned kQuality = 10;
constexpr int kVoiceBitrate = (kQuality + 1) * 512 * 8;

// One second of a voice-like signal: a gliding tone with harmonics and noise.
std::vector<std::vector<opus_int16>> voiceFrames(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<std::vector<opus_int16>> frames(static_cast<size_t>(count), std::vector<opus_int16>(kFrame));
    double phase = 0.0;
    for (int i = 0; i < count; ++i) {
        for (int s = 0; s < kFrame; ++s) {
            double t = (i * kFrame + s) / 48000.0;
            double pitch = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
            phase += 2 * M_PI * pitch / 48000.0;
            double v = 6000 * std::sin(phase) + 2500 * std::sin(3 * phase) + 1200 * std::sin(5 * phase) + noise(random);
            frames[static_cast<size_t>(i)][static_cast<size_t>(s)] = static_cast<opus_int16>(std::clamp(v, -32768.0, 32767.0));
        }
    }
    return frames;
}

OpusEncoder* libraryVoiceEncoder() {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kVoiceBitrate));
    return encoder;
}

std::vector<std::vector<uint8_t>> encodedVoice(int count, unsigned seed) {
    auto pcm = voiceFrames(count, seed);
    OpusEncoder* encoder = libraryVoiceEncoder();
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& frame : pcm) {
        std::vector<uint8_t> out(EncodeOPUS::kMaxEncodedBytes);
        int n = opus_encode(encoder, frame.data(), kFrame, out.data(), static_cast<opus_int32>(out.size()));
        out.resize(static_cast<size_t>(std::max(n, 0)));
        packets.push_back(std::move(out));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::unique_ptr<IncomingPacket> voiceDatagram(uint16_t clientId, uint16_t packetId, const std::vector<uint8_t>& voice) {
    std::vector<uint8_t> bytes(16 + voice.size(), 0);
    bytes[11] = static_cast<uint8_t>(packetId >> 8);
    bytes[12] = static_cast<uint8_t>(packetId);
    bytes[13] = static_cast<uint8_t>(clientId >> 8);
    bytes[14] = static_cast<uint8_t>(clientId);
    bytes[15] = CODEC_OPUS_VOICE;
    std::copy(voice.begin(), voice.end(), bytes.begin() + 16);
    return std::make_unique<IncomingPacket>(bytes.data(), bytes.size());
}

void reportPair(benchmark::State& state, double oursNs, double libraryNs, double frames) {
    state.counters["ours_us_per_frame"] = oursNs / frames / 1000.0;
    state.counters["library_us_per_frame"] = libraryNs / frames / 1000.0;
    state.counters["ratio"] = oursNs / libraryNs;
}

void BM_OpusEncodeOursVsLibrary(benchmark::State& state) {
    const auto frames = voiceFrames(50, 1);
    sound_fakes::FakeSoundConnection connection;
    connection.setKeepPayloads(false);
    int error = 0;
    EncodeOPUS ours(&connection, CODEC_OPUS_VOICE, kQuality, error);
    OpusEncoder* library = libraryVoiceEncoder();
    unsigned char out[EncodeOPUS::kMaxEncodedBytes];
    double oursNs = 0, libraryNs = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto& frame = frames[i % frames.size()];
        // Alternating which runs first cancels any advantage of the second call's warm caches.
        const bool oursFirst = (i++ & 1) == 0;
        auto runOurs = [&] {
            auto t0 = Clock::now();
            ours.encode(frame.data());
            oursNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        };
        auto runLibrary = [&] {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(opus_encode(library, frame.data(), kFrame, out, sizeof out));
            libraryNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        };
        if (oursFirst) {
            runOurs();
            runLibrary();
        } else {
            runLibrary();
            runOurs();
        }
    }
    opus_encoder_destroy(library);
    reportPair(state, oursNs, libraryNs, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OpusEncodeOursVsLibrary);

// Ours: the received packet goes through the jitter buffer and one pull decodes it (with the
// fade and level checks). Library: opus_decode of the same bytes.
void BM_OpusDecodeOursVsLibrary(benchmark::State& state) {
    const auto voice = encodedVoice(50, 2);
    constexpr int kBatch = 50;
    Decode ours(CODEC_OPUS_VOICE);
    int error = 0;
    OpusDecoder* library = opus_decoder_create(48000, 1, &error);
    std::vector<opus_int16> pcm(kFrame);
    std::vector<std::unique_ptr<IncomingPacket>> packets(kBatch);
    double oursNs = 0, libraryNs = 0;
    uint16_t packetId = 0;
    while (state.KeepRunningBatch(kBatch)) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) packets[static_cast<size_t>(i)] = voiceDatagram(7, static_cast<uint16_t>(packetId + i), voice[static_cast<size_t>(i)]);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            auto runOurs = [&] {
                auto t0 = Clock::now();
                (void)ours.add_packet(std::move(packets[static_cast<size_t>(i)]));
                bool noVoice, bufferEmpty, waiting, talkEnded;
                int periods, channels = 1;
                benchmark::DoNotOptimize(ours.decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels));
                oursNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            };
            auto runLibrary = [&] {
                auto t0 = Clock::now();
                const auto& bytes = voice[static_cast<size_t>(i)];
                benchmark::DoNotOptimize(
                    opus_decode(library, bytes.data(), static_cast<opus_int32>(bytes.size()), pcm.data(), kFrame, 0));
                libraryNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            };
            if ((i & 1) == 0) {
                runOurs();
                runLibrary();
            } else {
                runLibrary();
                runOurs();
            }
        }
        packetId = static_cast<uint16_t>(packetId + kBatch);
    }
    opus_decoder_destroy(library);
    reportPair(state, oursNs, libraryNs, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OpusDecodeOursVsLibrary);

// One iteration: one 20 ms period of ten talkers. Each talker's packet of the period arrives (or
// is missing, 10 % of them) through the decode manager, then each talker's decoder is pulled once.
void BM_TenOpusTalkersTenPercentLoss(benchmark::State& state) {
    constexpr int kTalkers = 10;
    constexpr int kPeriodsPerBatch = 50;
    const uint64_t schid = 1;
    sound_fakes::FakeSoundConnection connection(schid, 1);
    // Each talker is a client the connection knows, at volume 0 dB.
    const VoiceTalkerSettings known{.known = true, .volumeModifierDb = 0.0f};
    sound_fakes::FakePlaybackBase playback;
    DecodeManagerClient manager(&playback);
    std::vector<std::vector<std::vector<uint8_t>>> voice;
    for (int t = 0; t < kTalkers; ++t) voice.push_back(encodedVoice(kPeriodsPerBatch, 10u + static_cast<unsigned>(t)));

    std::mt19937 random(42);
    std::bernoulli_distribution lost(0.10);
    std::vector<std::unique_ptr<IncomingPacket>> packets(kTalkers * kPeriodsPerBatch);
    std::vector<std::shared_ptr<Decode>> decoders(kTalkers);
    uint16_t packetId = 0;
    uint64_t missing = 0, total = 0;
    while (state.KeepRunningBatch(kPeriodsPerBatch)) {
        state.PauseTiming();
        for (int p = 0; p < kPeriodsPerBatch; ++p) {
            for (int t = 0; t < kTalkers; ++t) {
                auto& slot = packets[static_cast<size_t>(p * kTalkers + t)];
                ++total;
                // The first packet of each talker always arrives so that the talker is taken on.
                if (packetId + p > 0 && lost(random)) {
                    slot.reset();
                    ++missing;
                    continue;
                }
                slot = voiceDatagram(static_cast<uint16_t>(100 + t), static_cast<uint16_t>(packetId + p),
                                     voice[static_cast<size_t>(t)][static_cast<size_t>(p)]);
            }
        }
        state.ResumeTiming();
        for (int p = 0; p < kPeriodsPerBatch; ++p) {
            for (int t = 0; t < kTalkers; ++t) {
                auto& slot = packets[static_cast<size_t>(p * kTalkers + t)];
                if (slot) manager.on_voice_packet(schid, &connection, std::move(slot), known);
            }
            for (int t = 0; t < kTalkers; ++t) {
                auto& decoder = decoders[static_cast<size_t>(t)];
                if (!decoder) decoder = manager.get_decoder(schid, 100 + t);
                if (!decoder) continue;
                bool noVoice, bufferEmpty, waiting, talkEnded;
                int periods, channels = 1;
                benchmark::DoNotOptimize(decoder->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels));
            }
        }
        packetId = static_cast<uint16_t>(packetId + kPeriodsPerBatch);
    }
    // Two 10 ms units of output audio per period.
    state.counters["per_10ms_output"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["missing_fraction"] = static_cast<double>(missing) / static_cast<double>(total);
}
BENCHMARK(BM_TenOpusTalkersTenPercentLoss)->Unit(benchmark::kMicrosecond);

// The yardstick of the ten talkers: the same packets, with the same 10 % missing, straight into
// ten libopus decoders (the library's own concealment for a missing packet), nothing else.
void BM_TenTalkersLibopusOnly(benchmark::State& state) {
    constexpr int kTalkers = 10;
    constexpr int kPeriodsPerBatch = 50;
    std::vector<std::vector<std::vector<uint8_t>>> voice;
    for (int t = 0; t < kTalkers; ++t) voice.push_back(encodedVoice(kPeriodsPerBatch, 10u + static_cast<unsigned>(t)));
    std::vector<OpusDecoder*> decoders;
    int error = 0;
    for (int t = 0; t < kTalkers; ++t) decoders.push_back(opus_decoder_create(48000, 1, &error));
    std::mt19937 random(42);
    std::bernoulli_distribution lost(0.10);
    std::vector<bool> missing(kTalkers * kPeriodsPerBatch);
    std::vector<opus_int16> pcm(kFrame);
    while (state.KeepRunningBatch(kPeriodsPerBatch)) {
        state.PauseTiming();
        for (size_t i = 0; i < missing.size(); ++i) missing[i] = lost(random);
        state.ResumeTiming();
        for (int p = 0; p < kPeriodsPerBatch; ++p) {
            for (int t = 0; t < kTalkers; ++t) {
                const auto& bytes = voice[static_cast<size_t>(t)][static_cast<size_t>(p)];
                const bool gone = missing[static_cast<size_t>(p * kTalkers + t)];
                benchmark::DoNotOptimize(opus_decode(decoders[static_cast<size_t>(t)], gone ? nullptr : bytes.data(),
                                                     gone ? 0 : static_cast<opus_int32>(bytes.size()), pcm.data(),
                                                     kFrame, 0));
            }
        }
    }
    for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
    state.counters["per_10ms_output"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenTalkersLibopusOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    // Goal: our wrappers within 10 % of libopus, timed alternately on the same frames.
    for (const char* which : {"Encode", "Decode"}) {
        const std::string name = std::string("BM_Opus") + which + "OursVsLibrary";
        report.row(std::string("Opus voice ") + (which[0] == 'E' ? "encode" : "decode") + " per 20 ms frame, ours",
                   report.spread(name, "ours_us_per_frame").scaled(1e-6), "s", {}, "libopus",
                   report.spread(name, "library_us_per_frame").scaled(1e-6), "s", report.spread(name, "ratio"),
                   cvbench::Bound::atMost(1.10));
    }
    // Goal: at most 300 us per 10 ms of output, about 1.6 times libopus on the development
    // machine. The ratio bound lets the decode path's own work (decode manager, jitter buffers,
    // concealment choice, fades, levels) cost at most half as much as the codec itself.
    const auto ours = report.spread("BM_TenOpusTalkersTenPercentLoss", "per_10ms_output");
    const auto library = report.spread("BM_TenTalkersLibopusOnly", "per_10ms_output");
    report.row("10 Opus talkers, 10 % lost, per 10 ms of output", ours, "s", cvbench::Bound::atMost(300e-6),
               "libopus decoding the same packets", library, "s", cvbench::Report::ratioOfMedians(ours, library),
               cvbench::Bound::atMost(1.5));
    return 0;
}
