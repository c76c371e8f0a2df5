// Packet protection of the voice transport on one core: sealing (per-packet key and nonce,
// header, EAX with an 8-byte tag) and opening (header, replay window, key and nonce, EAX verify
// and decrypt) of a 60-byte voice and a 500-byte command datagram, the whole receive gate for
// voice, and OpenSSL's AES-128-GCM on the same sizes; the ratios are printed after the run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encryption/aes_ni.h"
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
        if (!readHeader(Role::Server, d, size, h)) state.SkipWithError("header");
        const uint32_t absolute = inferAbsolute(window.reference(), h.packetId);
        if (window.check(absolute) != ReplayWindow::Verdict::Fresh) state.SkipWithError("replay");
        if (!crypto.open(Role::Server, generationOf(absolute), d, size)) state.SkipWithError("tag");
        window.accept(absolute);
        benchmark::DoNotOptimize(d);
        if (++n % 65536 == 0) window = ReplayWindow();  // the same ids come round again
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The whole gate of TransportEndpoint::receive for voice, delivery copy included.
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
        if (!endpoint->receive(d, kVoiceBytes, 1, out, why)) state.SkipWithError("dropped");
        out.voice.clear();
        out.voice_generations.clear();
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

struct Gcm {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Gcm() { EVP_CIPHER_CTX_free(ctx); }
};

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
        if (EVP_DecryptFinal_ex(dec.ctx, plain.data() + len, &len) <= 0) state.SkipWithError("gcm tag");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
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
BENCHMARK(BM_SolvePuzzle)->Arg(20)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslGcmSeal)->Arg(kVoiceBytes)->Arg(kCommandBytes);
BENCHMARK(BM_OpenSslGcmOpen)->Arg(kVoiceBytes)->Arg(kCommandBytes);

class Summary_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) rates[run.run_name.str()] = items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) {
        std::printf("no AES instructions: nothing to measure\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    Summary_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& r = reporter.rates;
    auto line = [&](const char* what, const std::string& ours, const std::string& gcm) {
        const double a = r[ours], b = r[gcm];
        std::printf("%-34s %10.0f packets/s, AES-128-GCM %10.0f packets/s, ratio %.2f\n", what, a, b, b > 0 ? a / b : 0);
    };
    std::printf("\n");
    line("seal 60-byte voice:", "BM_Seal/60", "BM_OpenSslGcmSeal/60");
    line("open 60-byte voice:", "BM_Open/60", "BM_OpenSslGcmOpen/60");
    line("open 60-byte voice, whole gate:", "BM_GateVoice", "BM_OpenSslGcmOpen/60");
    line("seal 500-byte command:", "BM_Seal/500", "BM_OpenSslGcmSeal/500");
    line("open 500-byte command:", "BM_Open/500", "BM_OpenSslGcmOpen/500");
    benchmark::Shutdown();
    return 0;
}
