// Real-time cost of the two sound paths, per 10 ms of audio:
//  - the capture chain: a 44.1 kHz mono device through the generic capture, the preprocessor
//    (echo cancellation on with a 48 kHz reference, denoise level 1, gain control off, voice
//    activation mode 0) and the Opus voice encoder at quality 10, over 30 s of a voice-like signal
//    with pauses; mean and 99th percentile per chunk;
//  - 50 talkers on one connection: Opus voice decoded, gain-controlled, placed in 3D around the
//    listener and mixed to stereo at 48 kHz; mean per 10 ms and the share of one core;
//  - as yardsticks, libopus alone encoding the same voice and decoding the fifty talkers.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench_report.h"
#include "capture/genericcapture.h"
#include "codecs/encode_opus.h"
#include "decoding/decode.h"
#include "fake_sound_connection.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "preprocess/preprocess_speex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

// A voice-like signal at `rate`: a gliding tone with harmonics and noise, talking 1.5 s, pausing 0.5 s.
std::vector<int16_t> voiceSignal(int rate, int seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> out(size_t(rate) * size_t(seconds));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        const bool talking = std::fmod(t, 2.0) < 1.5;
        const double pitch = 140.0 + 40.0 * std::sin(2 * kPi * 0.7 * t);
        phase += 2 * kPi * pitch / rate;
        double v = noise(random);
        if (talking) v += 6000 * std::sin(phase) + 2500 * std::sin(3 * phase) + 1200 * std::sin(5 * phase);
        out[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

void report(benchmark::State& state, std::vector<double>& ns, double periodMs) {
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns) sum += v;
    const double mean = sum / double(ns.size());
    state.counters["mean_us"] = mean / 1000.0;
    state.counters["p99_us"] = ns[size_t(double(ns.size()) * 0.99)] / 1000.0;
    state.counters["max_us"] = ns.back() / 1000.0;
    state.counters["core_percent"] = mean / (periodMs * 1e6) * 100.0;
    state.counters["periods"] = double(ns.size());
}

void BM_CaptureChainPerChunk(benchmark::State& state) {
    constexpr int kSeconds = 30;
    const auto mic = voiceSignal(44100, kSeconds, 1);
    const auto echo = voiceSignal(48000, kSeconds, 2);
    std::vector<double> ns;
    for (auto _ : state) {
        sound_fakes::FakeSoundConnection connection;
        connection.setKeepPayloads(false);
        connection.setCaptureState({0, false, false, true});
        int error = 0;
        EncodeOPUS encoder(&connection, CODEC_OPUS_VOICE, 10, error);
        com::corvelant::audio::PreProcessSpeex pre(&encoder, &connection, nullptr, 48000, 1);
        (void)pre.setConfigValue("aec", "true");
        (void)pre.setConfigValue("denoise", "true");
        (void)pre.setConfigValue("denoiser_level", "1");
        (void)pre.setConfigValue("vad", "true");
        (void)pre.setConfigValue("vad_mode", "0");
        com::corvelant::audio::Sample_Rate_Converter<short> resampler;
        GenericCapture capture(nullptr, &resampler, &pre, &connection, 44100, 1, error);
        CaptureJob job;
        job.captureSamples.resize(441);
        job.captureFrameCount = 441;
        job.echoSamples = std::vector<int16_t>(480);
        job.echoFrameCount = 480;
        job.echoSampleRate = 48000;
        job.echoChannelCount = 1;
        ns.clear();
        for (int chunk = 0; chunk < kSeconds * 100; ++chunk) {
            std::copy_n(mic.begin() + chunk * 441, 441, job.captureSamples.begin());
            std::copy_n(echo.begin() + chunk * 480, 480, job.echoSamples->begin());
            const auto t0 = Clock::now();
            capture.process_job(job);
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
        benchmark::DoNotOptimize(connection.sentCount());
        state.counters["packets_sent"] = double(connection.sentCount());
    }
    report(state, ns, 10.0);
}
BENCHMARK(BM_CaptureChainPerChunk)->Iterations(1)->Unit(benchmark::kMillisecond);

// The capture chain's yardstick: libopus alone, with the encoder's voice settings at quality 10,
// encoding the same 30 s of voice at 48 kHz in 20 ms frames; reported per 10 ms of audio.
void BM_LibopusEncodePerTenMs(benchmark::State& state) {
    constexpr int kSeconds = 30;
    const auto pcm = voiceSignal(48000, kSeconds, 1);
    std::vector<double> ns;
    for (auto _ : state) {
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE((10 + 1) * 512 * 8));
        unsigned char out[4000];
        ns.clear();
        for (int frame = 0; frame < kSeconds * 50; ++frame) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(opus_encode(encoder, pcm.data() + size_t(frame) * 960, 960, out, sizeof out));
            const double frameNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            ns.push_back(frameNs / 2);  // two 10 ms periods per frame
            ns.push_back(frameNs / 2);
        }
        opus_encoder_destroy(encoder);
    }
    report(state, ns, 10.0);
}
BENCHMARK(BM_LibopusEncodePerTenMs)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::vector<uint8_t>> encodedVoice(int frames, unsigned seed) {
    const auto pcm = voiceSignal(48000, frames / 50 + 1, seed);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE((10 + 1) * 512 * 8));
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> out(4000);
        const int n = opus_encode(encoder, pcm.data() + size_t(i) * 960, 960, out.data(), int(out.size()));
        out.resize(size_t(std::max(n, 0)));
        packets.push_back(std::move(out));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::unique_ptr<IncomingPacket> voiceDatagram(uint16_t clientId, uint16_t packetId, const std::vector<uint8_t>& voice) {
    std::vector<uint8_t> bytes(16 + voice.size(), 0);
    bytes[11] = uint8_t(packetId >> 8);
    bytes[12] = uint8_t(packetId);
    bytes[13] = uint8_t(clientId >> 8);
    bytes[14] = uint8_t(clientId);
    bytes[15] = CODEC_OPUS_VOICE;
    std::copy(voice.begin(), voice.end(), bytes.begin() + 16);
    return std::make_unique<IncomingPacket>(bytes.data(), bytes.size());
}

void BM_FiftyTalkersPerTenMs(benchmark::State& state) {
    constexpr int kTalkers = 50;
    constexpr int kSeconds = 10;
    const auto voice = encodedVoice(100, 3);
    using namespace com::corvelant::audio;
    std::vector<double> ns;
    for (auto _ : state) {
        sound_fakes::FakeSoundConnection connection;
        playback::GenericPlayback engine(playback::PlaybackCallbacks{}, nullptr,
                                         playback::GenericPlayback::Options{monotonicMilliseconds, 10, false});
        (void)engine.registerDevice(&connection);
        std::vector<std::shared_ptr<Decode>> decoders;
        std::vector<uint16_t> packetIds(kTalkers, 0);
        for (int t = 0; t < kTalkers; ++t) {
            const auto id = uint16_t(t + 2);
            const double angle = 2 * kPi * t / kTalkers;
            connection.setPosition(id, {float(3 * std::cos(angle)), 0.0f, float(3 * std::sin(angle))});
            auto decoder = std::make_shared<Decode>(CODEC_OPUS_VOICE);
            for (int p = 0; p < 5; ++p) (void)decoder->add_packet(voiceDatagram(id, packetIds[t]++, voice[p]));
            decoders.push_back(decoder);
            engine.startTalker(&connection, 1, id, 0.0f, false, decoder, 40);
        }
        const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
        std::vector<int16_t> out(960);
        ns.clear();
        for (int period = 0; period < kSeconds * 100; ++period) {
            // Every 20 ms each talker's next packet arrives (on the network thread, not timed here).
            if (period % 2 == 0) {
                for (int t = 0; t < kTalkers; ++t) {
                    (void)decoders[size_t(t)]->add_packet(
                        voiceDatagram(uint16_t(t + 2), packetIds[t], voice[packetIds[t] % voice.size()]));
                    ++packetIds[t];
                }
            }
            uint32_t mask = 0;
            const auto t0 = Clock::now();
            (void)engine.fillConnection(&connection, out.data(), 480, 2, nullptr, &mask, &stereo);
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
        state.counters["talkers_heard"] = double(connection.talkStarts().size() - connection.talkStops().size());
        (void)engine.stopPlayback(&connection);
        (void)engine.unregisterDevice(&connection);
    }
    report(state, ns, 10.0);
}
BENCHMARK(BM_FiftyTalkersPerTenMs)->Iterations(1)->Unit(benchmark::kMillisecond);

// The fifty talkers' yardstick: fifty libopus decoders, each decoding its talker's packets at
// one frame per 20 ms, nothing else; reported per 10 ms of audio.
void BM_LibopusDecodeFiftyTalkersPerTenMs(benchmark::State& state) {
    constexpr int kTalkers = 50;
    constexpr int kSeconds = 10;
    const auto voice = encodedVoice(100, 3);
    std::vector<double> ns;
    std::vector<int16_t> pcm(960);
    for (auto _ : state) {
        std::vector<OpusDecoder*> decoders;
        int error = 0;
        for (int t = 0; t < kTalkers; ++t) decoders.push_back(opus_decoder_create(48000, 1, &error));
        ns.clear();
        for (int period = 0; period < kSeconds * 100; ++period) {
            // Half of the talkers decode their next frame in each 10 ms period.
            const auto t0 = Clock::now();
            for (int t = period % 2; t < kTalkers; t += 2) {
                const auto& bytes = voice[size_t(period / 2 + t) % voice.size()];
                benchmark::DoNotOptimize(
                    opus_decode(decoders[size_t(t)], bytes.data(), opus_int32(bytes.size()), pcm.data(), 960, 0));
            }
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
        for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
    }
    report(state, ns, 10.0);
}
BENCHMARK(BM_LibopusDecodeFiftyTalkersPerTenMs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    // Goals, each also as a ratio to libopus on the same audio in this process; the ratio bounds
    // are the absolute goals over libopus's cost on the development machine (400 us over about
    // 170 us; 25 % over about 6.6 %), rounded to a half.
    const auto chain = report.spread("BM_CaptureChainPerChunk", "mean_us");
    const auto encode = report.spread("BM_LibopusEncodePerTenMs", "mean_us");
    report.row("capture chain per 10 ms chunk, mean", chain.scaled(1e-6), "s", cvbench::Bound::atMost(400e-6),
               "libopus encode per 10 ms", encode.scaled(1e-6), "s", cvbench::Report::ratioOfMedians(chain, encode),
               cvbench::Bound::atMost(2.5));
    report.figure("capture chain per 10 ms chunk, 99th percentile",
                  report.spread("BM_CaptureChainPerChunk", "p99_us").scaled(1e-6), "s");
    const auto mix = report.spread("BM_FiftyTalkersPerTenMs", "core_percent");
    const auto decode = report.spread("BM_LibopusDecodeFiftyTalkersPerTenMs", "core_percent");
    report.row("50 talkers decoded, placed and mixed, share of one core", mix, "%", cvbench::Bound::atMost(25),
               "libopus decoding 50 talkers", decode, "%", cvbench::Report::ratioOfMedians(mix, decode),
               cvbench::Bound::atMost(4.0));
    return 0;
}
