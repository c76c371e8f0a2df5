// Packet protection of the voice transport on one core: sealing (per-packet key and nonce,
// header, EAX with an 8-byte tag) and opening (header, replay window, key and nonce, EAX verify
// and decrypt) of a 60-byte voice and a 500-byte command datagram, the whole receive gate for
// voice, and OpenSSL's AES-128-GCM on the same sizes as the yardstick; rows of the summary table
// after the run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "packet/init1.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"
#include "packet/packet_sequence.h"
#include "packet/transport_endpoint.h"

using namespace cvtransport;

namespace {

constexpr size_t kVoiceBytes = 60;
constexpr size_t kCommandBytes = 500;

PacketCrypto agreedCrypto() {
    PacketCrypto c;
    uint8_t iv[64], secret[64];
    for (int i = 0; i < 64; ++i) iv[i] = uint8_t(i), secret[i] = uint8_t(0x40 + i);
    c.startCrypto(2, iv, secret, secret);
    return c;
}

PacketType typeFor(size_t size) { return size == kVoiceBytes ? PacketType::Voice : PacketType::Command; }

void BM_Seal(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    PacketCrypto crypto = agreedCrypto();
    std::vector<uint8_t> d(size, 0x5A);
    uint32_t absolute = 0;
    for (auto _ : state) {
        writeHeader(Role::Client, {idOf(absolute), 7, uint8_t(typeFor(size))}, d.data());
        crypto.seal(Role::Client, generationOf(absolute), d.data(), d.size());
        ++absolute;
        benchmark::DoNotOptimize(d.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// 65536 server datagrams of one generation, sealed once; each iteration opens a fresh copy.
struct Sealed {
    explicit Sealed(size_t size) : size(size), bytes(size * 65536) {
        PacketCrypto crypto = agreedCrypto();
        for (uint32_t id = 0; id < 65536; ++id) {
            uint8_t* d = &bytes[id * size];
            std::memset(d, 0x5A, size);
            writeHeader(Role::Server, {uint16_t(id), 0, uint8_t(typeFor(size))}, d);
            crypto.seal(Role::Server, 0, d, size);
        }
    }
    const uint8_t* at(uint32_t id) const { return &bytes[(id & 0xFFFF) * size]; }
    size_t size;
    std::vector<uint8_t> bytes;
};

void BM_Open(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const Sealed sealed(size);
    PacketCrypto crypto = agreedCrypto();
    ReplayWindow window;
    uint8_t d[kCommandBytes];
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(d, sealed.at(n), size);
        PacketHeader h;
        if (!readHeader(Role::Server, d, size, h)) cvbench::fail(state, "header");
        const uint32_t absolute = inferAbsolute(window.reference(), h.packetId);
        if (window.check(absolute) != ReplayWindow::Verdict::Fresh) cvbench::fail(state, "replay");
        if (!crypto.open(Role::Server, generationOf(absolute), d, size)) cvbench::fail(state, "tag");
        window.accept(absolute);
        benchmark::DoNotOptimize(d);
        if (++n % 65536 == 0) window = ReplayWindow();  // the same ids come round again
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

struct Gcm {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Gcm() { EVP_CIPHER_CTX_free(ctx); }
};

// The whole gate of TransportEndpoint::receive for voice, with the copy of each datagram into the
// receive buffer that the gate decrypts in place (the connection makes the same copy).
void BM_GateVoice(benchmark::State& state) {
    const Sealed sealed(kVoiceBytes);
    auto endpoint = std::make_unique<TransportEndpoint>(Role::Client, kMtuIpv4, EndpointTiming{},
                                                        [](const uint8_t*, size_t) {});
    uint8_t iv[64], secret[64];
    for (int i = 0; i < 64; ++i) iv[i] = uint8_t(i), secret[i] = uint8_t(0x40 + i);
    endpoint->startCrypto(2, iv, secret, secret);
    uint8_t d[kVoiceBytes];
    Deliveries out;
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(d, sealed.at(n), kVoiceBytes);
        DropReason why;
        if (!endpoint->receive(d, kVoiceBytes, 1, out, why) || !out.voice) {
            cvbench::fail(state, "dropped");
            break;
        }
        benchmark::DoNotOptimize(out.voice->data);
        if (++n % 65536 == 0) {
            state.PauseTiming();
            endpoint = std::make_unique<TransportEndpoint>(Role::Client, kMtuIpv4, EndpointTiming{},
                                                           [](const uint8_t*, size_t) {});
            endpoint->startCrypto(2, iv, secret, secret);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_OpenSslGcmSeal(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const size_t header = kClientHeaderSize - kTagSize;
    std::vector<uint8_t> d(size, 0x5A), out(size);
    uint8_t key[16] = {1}, iv[12] = {}, tag[16];
    Gcm g;
    EVP_EncryptInit_ex(g.ctx, EVP_aes_128_gcm(), nullptr, key, nullptr);
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(iv, &n, 4);
        int len = 0;
        EVP_EncryptInit_ex(g.ctx, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(g.ctx, nullptr, &len, d.data() + kTagSize, int(header));
        EVP_EncryptUpdate(g.ctx, out.data(), &len, d.data() + kClientHeaderSize, int(size - kClientHeaderSize));
        EVP_EncryptFinal_ex(g.ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(g.ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        ++n;
        benchmark::DoNotOptimize(tag);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_OpenSslGcmOpen(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const size_t header = kServerHeaderSize - kTagSize;
    std::vector<uint8_t> d(size, 0x5A), plain(size);
    uint8_t key[16] = {1}, iv[12] = {}, tag[16];
    Gcm g;
    // One sealed packet, opened over and over with its own IV and tag.
    EVP_EncryptInit_ex(g.ctx, EVP_aes_128_gcm(), nullptr, key, iv);
    int len = 0;
    EVP_EncryptUpdate(g.ctx, nullptr, &len, d.data() + kTagSize, int(header));
    EVP_EncryptUpdate(g.ctx, d.data() + kServerHeaderSize, &len, d.data() + kServerHeaderSize,
                      int(size - kServerHeaderSize));
    EVP_EncryptFinal_ex(g.ctx, plain.data(), &len);
    EVP_CIPHER_CTX_ctrl(g.ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    Gcm dec;
    EVP_DecryptInit_ex(dec.ctx, EVP_aes_128_gcm(), nullptr, key, nullptr);
    for (auto _ : state) {
        EVP_DecryptInit_ex(dec.ctx, nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(dec.ctx, nullptr, &len, d.data() + kTagSize, int(header));
        EVP_DecryptUpdate(dec.ctx, plain.data(), &len, d.data() + kServerHeaderSize, int(size - kServerHeaderSize));
        EVP_CIPHER_CTX_ctrl(dec.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        if (EVP_DecryptFinal_ex(dec.ctx, plain.data() + len, &len) <= 0) cvbench::fail(state, "gcm tag");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The gate and its yardstick measured in turns, a batch of each per iteration, so that a load
// that comes and goes meets both alike and the ratio of each repetition compares like with like.
void BM_GateVoiceAndGcmOpenInTurns(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kBatch = 256;  // divides 65536: the endpoint is replaced between batches
    const Sealed sealed(kVoiceBytes);
    uint8_t iv[64], secret[64];
    for (int i = 0; i < 64; ++i) iv[i] = uint8_t(i), secret[i] = uint8_t(0x40 + i);
    auto fresh = [&] {
        auto e = std::make_unique<TransportEndpoint>(Role::Client, kMtuIpv4, EndpointTiming{},
                                                     [](const uint8_t*, size_t) {});
        e->startCrypto(2, iv, secret, secret);
        return e;
    };
    auto endpoint = fresh();
    // The yardstick: one sealed GCM packet of the same size, opened with its own IV and tag.
    const size_t header = kServerHeaderSize - kTagSize;
    std::vector<uint8_t> g(kVoiceBytes, 0x5A), plain(kVoiceBytes);
    uint8_t key[16] = {1}, gcmIv[12] = {}, tag[16];
    Gcm enc, dec;
    int len = 0;
    EVP_EncryptInit_ex(enc.ctx, EVP_aes_128_gcm(), nullptr, key, gcmIv);
    EVP_EncryptUpdate(enc.ctx, nullptr, &len, g.data() + kTagSize, int(header));
    EVP_EncryptUpdate(enc.ctx, g.data() + kServerHeaderSize, &len, g.data() + kServerHeaderSize,
                      int(kVoiceBytes - kServerHeaderSize));
    EVP_EncryptFinal_ex(enc.ctx, plain.data(), &len);
    EVP_CIPHER_CTX_ctrl(enc.ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(dec.ctx, EVP_aes_128_gcm(), nullptr, key, nullptr);

    uint8_t d[kVoiceBytes];
    Deliveries out;
    uint32_t n = 0;
    double gateNs = 0, gcmNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < kBatch; ++i, ++n) {
            std::memcpy(d, sealed.at(n), kVoiceBytes);
            DropReason why;
            if (!endpoint->receive(d, kVoiceBytes, 1, out, why) || !out.voice) return cvbench::fail(state, "dropped");
            benchmark::DoNotOptimize(out.voice->data);
        }
        const auto t1 = Clock::now();
        for (uint32_t i = 0; i < kBatch; ++i) {
            EVP_DecryptInit_ex(dec.ctx, nullptr, nullptr, nullptr, gcmIv);
            EVP_DecryptUpdate(dec.ctx, nullptr, &len, g.data() + kTagSize, int(header));
            EVP_DecryptUpdate(dec.ctx, plain.data(), &len, g.data() + kServerHeaderSize,
                              int(kVoiceBytes - kServerHeaderSize));
            EVP_CIPHER_CTX_ctrl(dec.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
            if (EVP_DecryptFinal_ex(dec.ctx, plain.data() + len, &len) <= 0) return cvbench::fail(state, "gcm tag");
            benchmark::DoNotOptimize(plain.data());
        }
        const auto t2 = Clock::now();
        gateNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        gcmNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        if (n % 65536 == 0) endpoint = fresh();  // the same ids come round again
    }
    const double packets = double(state.iterations()) * kBatch;
    state.counters["gate_per_s"] = packets / gateNs * 1e9;
    state.counters["gcm_open_per_s"] = packets / gcmNs * 1e9;
    state.counters["gate_to_gcm"] = gcmNs / gateNs;
}

// One client puzzle at the difficulty of the argument: a new challenge for every solve, so the
// median over the repetitions is what a connect costs.
void BM_SolvePuzzle(benchmark::State& state) {
    static uint32_t round = 0;
    const auto difficulty = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        const auto challenge = init1::makeChallenge({}, "127.0.0.1:5000", round++, 1700000000);
        benchmark::DoNotOptimize(init1::solve(challenge, difficulty));
    }
}

BENCHMARK(BM_Seal)->Arg(kVoiceBytes)->Arg(kCommandBytes);
BENCHMARK(BM_Open)->Arg(kVoiceBytes)->Arg(kCommandBytes);
BENCHMARK(BM_GateVoice);
BENCHMARK(BM_GateVoiceAndGcmOpenInTurns);
BENCHMARK(BM_SolvePuzzle)->Arg(20)->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslGcmSeal)->Arg(kVoiceBytes)->Arg(kCommandBytes);
BENCHMARK(BM_OpenSslGcmOpen)->Arg(kVoiceBytes)->Arg(kCommandBytes);

}  // namespace

int main(int argc, char** argv) {
    if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) {
        std::printf("no AES instructions: nothing to measure\n");
        return 0;
    }
    cvbench::Report report(argc, argv);
    report.run();
    auto rate = [&](const char* name) { return report.spread(name, "items_per_second"); };
    // The goal: 3,000,000 voice packets a second on one core through the whole gate, and the gate
    // at least as fast as OpenSSL's bare AES-128-GCM open of the same packet.
    auto line = [&](const char* figure, const char* ours, const char* gcm_name, const char* gcm, cvbench::Bound absolute,
                    cvbench::Bound ratio) {
        report.row(figure, rate(ours), "/s", absolute, gcm_name, rate(gcm), "/s",
                   cvbench::Report::ratioOfMedians(rate(ours), rate(gcm)), ratio);
    };
    const std::string turns = "BM_GateVoiceAndGcmOpenInTurns";
    report.row("voice gate: 60-byte voice, whole receive, one core", report.spread(turns, "gate_per_s"), "/s",
               cvbench::Bound::atLeast(3e6), "AES-128-GCM open 60 B, in turns", report.spread(turns, "gcm_open_per_s"),
               "/s", report.spread(turns, "gate_to_gcm"), cvbench::Bound::atLeast(1.0));
    line("voice gate alone", "BM_GateVoice", "AES-128-GCM open 60 B", "BM_OpenSslGcmOpen/60", {}, {});
    line("seal 60-byte voice", "BM_Seal/60", "AES-128-GCM seal 60 B", "BM_OpenSslGcmSeal/60", {}, {});
    line("open 60-byte voice", "BM_Open/60", "AES-128-GCM open 60 B", "BM_OpenSslGcmOpen/60", {}, {});
    line("seal 500-byte command", "BM_Seal/500", "AES-128-GCM seal 500 B", "BM_OpenSslGcmSeal/500", {}, {});
    line("open 500-byte command", "BM_Open/500", "AES-128-GCM open 500 B", "BM_OpenSslGcmOpen/500", {}, {});
    report.figure("client puzzle at difficulty 20", report.spread("BM_SolvePuzzle/20/iterations:1/repeats:15", "real_ns").scaled(1e-9), "s");
    return 0;
}
