// AES-CTR throughput of the AES-NI and the table "rijndael" descriptors through
// cryptlib_ctr_encrypt, and Ed25519 signing and verification next to libsodium's, with the
// rows of the summary table at the end of the run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"

namespace {

constexpr size_t BUFFER_BYTES = 1 << 20;

int table_cipher_index() {
    static int index = [] {
        static ltc_cipher_descriptor table = rijndael_desc;
        table.name = "rijndael-table";
        table.ID = 250;
        return register_cipher(&table);
    }();
    return index;
}

void ctr_throughput(benchmark::State& state, int cipher) {
    std::vector<unsigned char> in(BUFFER_BYTES, 0x5a), out(BUFFER_BYTES);
    unsigned char key[32], iv[16] = {};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
    symmetric_CTR* ctr = nullptr;
    if (cryptlib_ctr_start_on(cipher, key, iv, &ctr) != CRYPT_OK) {
        cvbench::fail(state, "ctr start failed");
        return;
    }
    for (auto _ : state) {
        if (cryptlib_ctr_encrypt(in.data(), out.data(), in.size(), ctr) != CRYPT_OK) cvbench::fail(state, "ctr");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BUFFER_BYTES));
    cryptlib_ctr_done(ctr);
}

void BM_CtrAesNi(benchmark::State& state) {
    if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) {
        cvbench::fail(state, "no AES instructions");
        return;
    }
    ctr_throughput(state, cryptlib_find_cipher_rijndael());
}
void BM_CtrTable(benchmark::State& state) { ctr_throughput(state, table_cipher_index()); }

struct Keys {
    uint8_t pub[32], priv[32];
    unsigned char sodium_pk[32], sodium_sk[64];
    uint8_t msg[64];
    uint8_t sig[64];
    unsigned char sodium_sig[64];
    Keys() {
        for (int i = 0; i < 32; ++i) priv[i] = static_cast<uint8_t>(i * 7 + 1);
        priv[0] &= 248;
        priv[31] = static_cast<uint8_t>((priv[31] & 127) | 64);
        ed25519_public_key_from_private(pub, priv);
        crypto_sign_keypair(sodium_pk, sodium_sk);
        std::memset(msg, 0x42, sizeof msg);
        ed25519_sign_with_key(sig, msg, sizeof msg, pub, priv);
        crypto_sign_detached(sodium_sig, nullptr, msg, sizeof msg, sodium_sk);
    }
};
Keys& keys() {
    static Keys k;
    return k;
}

void BM_Ed25519Sign(benchmark::State& state) {
    Keys& k = keys();
    uint8_t sig[64];
    for (auto _ : state) {
        ed25519_sign_with_key(sig, k.msg, sizeof k.msg, k.pub, k.priv);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_SodiumSign(benchmark::State& state) {
    Keys& k = keys();
    unsigned char sig[64];
    for (auto _ : state) {
        crypto_sign_detached(sig, nullptr, k.msg, sizeof k.msg, k.sodium_sk);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_Ed25519Verify(benchmark::State& state) {
    Keys& k = keys();
    for (auto _ : state) {
        int r = ed25519_verify_with_key(k.sig, k.msg, sizeof k.msg, k.pub);
        if (r != 0) cvbench::fail(state, "verify failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_SodiumVerify(benchmark::State& state) {
    Keys& k = keys();
    for (auto _ : state) {
        int r = crypto_sign_verify_detached(k.sodium_sig, k.msg, sizeof k.msg, k.sodium_pk);
        if (r != 0) cvbench::fail(state, "verify failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CtrAesNi);
BENCHMARK(BM_CtrTable);
BENCHMARK(BM_Ed25519Sign);
BENCHMARK(BM_SodiumSign);
BENCHMARK(BM_Ed25519Verify);
BENCHMARK(BM_SodiumVerify);

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0 || cryptlib_register() != CRYPT_OK) return 1;
    cvbench::Report report(argc, argv);
    report.run();
    auto pair = [&](const char* figure, const char* ours, const char* yard_name, const char* yard, const char* value,
                    const char* unit, cvbench::Bound ratio_goal) {
        const auto a = report.spread(ours, value), b = report.spread(yard, value);
        report.row(figure, a, unit, {}, yard_name, b, unit, cvbench::Report::ratioOfMedians(a, b), ratio_goal);
    };
    // Goals: the AES-NI descriptor at least 5 times the table one; Ed25519 within 2x of libsodium.
    pair("AES-CTR 32-byte key, 1 MiB, AES-NI descriptor", "BM_CtrAesNi", "table descriptor", "BM_CtrTable",
         "bytes_per_second", "B/s", cvbench::Bound::atLeast(5.0));
    pair("Ed25519 sign", "BM_Ed25519Sign", "libsodium", "BM_SodiumSign", "items_per_second", "/s",
         cvbench::Bound::atLeast(0.5));
    pair("Ed25519 verify", "BM_Ed25519Verify", "libsodium", "BM_SodiumVerify", "items_per_second", "/s",
         cvbench::Bound::atLeast(0.5));
    return 0;
}
