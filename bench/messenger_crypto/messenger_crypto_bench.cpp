// The messenger's crypto engines against the bare library calls that do the same work, on 1 KB
// of data, each pair measured in the same process:
//   XChaCha20-Poly1305 engine      vs crypto_secretbox_easy / _open_easy
//   X25519 box engine              vs crypto_box_seal / _seal_open (ephemeral pair + box)
//   Ed25519 engine sign / verify   vs crypto_sign_detached / crypto_sign_verify_detached
//   Argon2id at the engine's parameters (no baseline)
#include <benchmark/benchmark.h>

#include "bench_report.h"
#include <sodium.h>

#include "crypto/Crypto_Provider.h"

namespace {

using namespace com::corvelant::messenger::crypto;

// Every symmetric, box and signature benchmark works on this many bytes. The "1 KB" in the labels
// in main is fixed text, so changing this value means changing those labels too.
constexpr size_t kDataBytes = 1024;

// Builds a new buffer on each call, so the benchmarks call it before their timed loop and the
// allocation stays out of the figures.
Bytes data() { return Bytes(kDataBytes, 0x5a); }

Crypto_Provider& provider() { return get_crypto_provider(); }

// Only the key and plaintext are prepared in advance. Each iteration pays for the whole encrypt
// call, including building and destroying the result object it returns, which the library
// yardstick doesn't have.
void BM_Xchacha20_Engine_Encrypt(benchmark::State& state) {
    auto& engine = provider().get_symmetric_encryption_engine();
    const Bytes key(32, 0x42), plaintext = data();
    for (auto _ : state) benchmark::DoNotOptimize(engine.encrypt(plaintext, key));
}

void BM_Xchacha20_Engine_Decrypt(benchmark::State& state) {
    auto& engine = provider().get_symmetric_encryption_engine();
    const Bytes key(32, 0x42);
    // Sealed once by the same engine under the same key, so the loop times decryption alone and
    // each iteration opens the same bytes.
    const Bytes sealed = engine.encrypt(data(), key).data;
    for (auto _ : state) benchmark::DoNotOptimize(engine.decrypt(sealed, key));
}

// Yardstick for the engine's encrypt. The nonce is drawn once and the output buffer is allocated
// once, both before the loop, so neither random generation nor allocation is part of this figure.
void BM_Secretbox_Easy(benchmark::State& state) {
    const Bytes key(crypto_secretbox_KEYBYTES, 0x42), plaintext = data();
    // The easy form writes the authentication tag together with the ciphertext, so the output
    // needs the plaintext size plus the tag: 1024 + 16 = 1040 bytes.
    Bytes nonce(crypto_secretbox_NONCEBYTES), out(plaintext.size() + crypto_secretbox_MACBYTES);
    randombytes_buf(nonce.data(), nonce.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_secretbox_easy(out.data(), plaintext.data(), plaintext.size(),
                                                       nonce.data(), key.data()));
    }
}

void BM_Secretbox_Open_Easy(benchmark::State& state) {
    const Bytes key(crypto_secretbox_KEYBYTES, 0x42), plaintext = data();
    Bytes nonce(crypto_secretbox_NONCEBYTES), sealed(plaintext.size() + crypto_secretbox_MACBYTES);
    randombytes_buf(nonce.data(), nonce.size());
    // The input must be properly sealed under this key and nonce: opening checks the tag first and
    // returns without decrypting on a mismatch, which would make the loop measure only the tag
    // check.
    crypto_secretbox_easy(sealed.data(), plaintext.data(), plaintext.size(), nonce.data(), key.data());
    // Opening drops the tag again, so 1040 sealed bytes fill exactly 1024 bytes here.
    Bytes out(plaintext.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_secretbox_open_easy(out.data(), sealed.data(), sealed.size(),
                                                            nonce.data(), key.data()));
    }
}

void BM_X25519_Engine_Encrypt(benchmark::State& state) {
    auto& engine = provider().get_message_encryption_engine();
    // The recipient's pair is generated once, outside the timed loop. Encryption uses just its
    // public half.
    const auto recipient = provider().get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
    const Bytes plaintext = data();
    for (auto _ : state) benchmark::DoNotOptimize(engine.encrypt(plaintext, recipient.public_key));
}

void BM_X25519_Engine_Decrypt(benchmark::State& state) {
    auto& engine = provider().get_message_encryption_engine();
    const auto recipient = provider().get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
    // Must be sealed to the public half of the same pair whose private half the loop uses. Unlike
    // crypto_box_seal_open, the engine's decrypt is handed no public key.
    const Bytes sealed = engine.encrypt(data(), recipient.public_key).data;
    for (auto _ : state) benchmark::DoNotOptimize(engine.decrypt(sealed, recipient.private_key));
}

// crypto_box_seal creates a new ephemeral key pair on each call, so that key generation is inside
// the timed work although the recipient's pair is made beforehand.
void BM_Box_Seal(benchmark::State& state) {
    Bytes public_key(crypto_box_PUBLICKEYBYTES), secret_key(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(public_key.data(), secret_key.data());
    const Bytes plaintext = data();
    // A sealed box carries the ephemeral public key and the tag in front of the ciphertext: 1024 +
    // 32 + 16 = 1072 bytes.
    Bytes out(plaintext.size() + crypto_box_SEALBYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crypto_box_seal(out.data(), plaintext.data(), plaintext.size(), public_key.data()));
    }
}

void BM_Box_Seal_Open(benchmark::State& state) {
    Bytes public_key(crypto_box_PUBLICKEYBYTES), secret_key(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(public_key.data(), secret_key.data());
    const Bytes plaintext = data();
    Bytes sealed(plaintext.size() + crypto_box_SEALBYTES), out(plaintext.size());
    crypto_box_seal(sealed.data(), plaintext.data(), plaintext.size(), public_key.data());
    for (auto _ : state) {
        // Both recipient keys are needed: the secret key gives the shared key, and the public key
        // goes into the nonce, which is derived from the ephemeral and recipient public keys.
        benchmark::DoNotOptimize(crypto_box_seal_open(out.data(), sealed.data(), sealed.size(),
                                                      public_key.data(), secret_key.data()));
    }
}

void BM_Ed25519_Engine_Sign(benchmark::State& state) {
    auto& engine = provider().get_signature_engine();
    // Signing keys come from a different generator, with a different usage value, than the box
    // keys above.
    const auto pair = provider().get_signature_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_SIGN);
    const Bytes message = data();
    for (auto _ : state) benchmark::DoNotOptimize(engine.sign(message, pair.private_key));
}

void BM_Ed25519_Engine_Verify(benchmark::State& state) {
    auto& engine = provider().get_signature_engine();
    const auto pair = provider().get_signature_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_SIGN);
    // The record returned by sign is passed whole to verify, which gets no separate message
    // argument. It must come from the same pair as the public key used in the loop.
    const Signature_Result signed_record = engine.sign(data(), pair.private_key);
    for (auto _ : state) benchmark::DoNotOptimize(engine.verify(signed_record, pair.public_key));
}

void BM_Crypto_Sign_Detached(benchmark::State& state) {
    Bytes public_key(crypto_sign_PUBLICKEYBYTES), secret_key(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    const Bytes message = data();
    Bytes signature(crypto_sign_BYTES);
    for (auto _ : state) {
        // The null argument is the optional output for the signature length. It isn't needed
        // because a detached Ed25519 signature has the fixed size crypto_sign_BYTES, for which the
        // buffer is allocated.
        benchmark::DoNotOptimize(crypto_sign_detached(signature.data(), nullptr, message.data(),
                                                      message.size(), secret_key.data()));
    }
}

void BM_Crypto_Sign_Verify_Detached(benchmark::State& state) {
    Bytes public_key(crypto_sign_PUBLICKEYBYTES), secret_key(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    const Bytes message = data();
    Bytes signature(crypto_sign_BYTES);
    // Signed once before the loop so that each iteration checks a matching message, signature and
    // public key.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_sign_verify_detached(signature.data(), message.data(),
                                                             message.size(), public_key.data()));
    }
}

// No cost parameters are passed, so the figure reflects whatever the engine is set to use. The
// input is a 16-byte password and a 32-byte salt, not the shared 1 KB buffer.
void BM_Argon2_Engine_Hash(benchmark::State& state) {
    auto& engine = provider().get_key_derivation_hash_engine();
    const Bytes password(16, 0x70), salt(32, 0x73);
    for (auto _ : state) benchmark::DoNotOptimize(engine.hash(password, salt));
}

}  // namespace

// Registration turns the function name into the benchmark's name, and main looks results up by
// that string, so a rename has to be made in both places. Each engine is registered next to its
// yardstick, so by default the two run one after the other.
BENCHMARK(BM_Xchacha20_Engine_Encrypt);
BENCHMARK(BM_Secretbox_Easy);
BENCHMARK(BM_Xchacha20_Engine_Decrypt);
BENCHMARK(BM_Secretbox_Open_Easy);
BENCHMARK(BM_X25519_Engine_Encrypt);
BENCHMARK(BM_Box_Seal);
BENCHMARK(BM_X25519_Engine_Decrypt);
BENCHMARK(BM_Box_Seal_Open);
BENCHMARK(BM_Ed25519_Engine_Sign);
BENCHMARK(BM_Crypto_Sign_Detached);
BENCHMARK(BM_Ed25519_Engine_Verify);
BENCHMARK(BM_Crypto_Sign_Verify_Detached);
BENCHMARK(BM_Argon2_Engine_Hash)->Unit(benchmark::kMillisecond);

// Each engine against the libsodium call it wraps, on the same 1 KB: the goals are the wrappers'
// overheads (within 2x for the symmetric engines, 1.25x for the box, 1.2x for signatures).
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    // The engine and yardstick fields hold registered benchmark names, while figure and
    // yardstick_name are labels for the report. The goal is the largest accepted engine time
    // divided by yardstick time.
    struct Pair {
        const char* figure;
        const char* engine;
        const char* yardstick_name;
        const char* yardstick;
        double goal;
    };
    const Pair pairs[] = {
        {"XChaCha20 engine encrypt, 1 KB", "BM_Xchacha20_Engine_Encrypt", "secretbox", "BM_Secretbox_Easy", 2.0},
        {"XChaCha20 engine decrypt, 1 KB", "BM_Xchacha20_Engine_Decrypt", "secretbox open", "BM_Secretbox_Open_Easy", 2.0},
        {"X25519 engine encrypt, 1 KB", "BM_X25519_Engine_Encrypt", "box seal", "BM_Box_Seal", 1.25},
        {"X25519 engine decrypt, 1 KB", "BM_X25519_Engine_Decrypt", "box seal open", "BM_Box_Seal_Open", 1.25},
        {"Ed25519 engine sign", "BM_Ed25519_Engine_Sign", "detached sign", "BM_Crypto_Sign_Detached", 1.2},
        {"Ed25519 engine verify", "BM_Ed25519_Engine_Verify", "detached verify", "BM_Crypto_Sign_Verify_Detached", 1.2},
    };
    for (const auto& p : pairs) {
        // Times are read in nanoseconds and scaled to match the "s" unit given to the row: 1500 ns
        // becomes 0.0000015 s.
        const auto engine = report.spread(p.engine, "real_ns").scaled(1e-9);
        const auto yard = report.spread(p.yardstick, "real_ns").scaled(1e-9);
        // The engine's own time has no bound; the goal applies to the ratio. With medians of 3 µs
        // for the engine and 2 µs for the yardstick the ratio is 1.5, which meets a goal of 2.0
        // but not one of 1.25.
        report.row(p.figure, engine, "s", cvbench::Bound::none(), p.yardstick_name, yard, "s",
                   cvbench::Report::ratioOfMedians(engine, yard), cvbench::Bound::atMost(p.goal));
    }
    report.figure("Argon2id at the engine's parameters", report.spread("BM_Argon2_Engine_Hash", "real_ns").scaled(1e-9), "s");
    return 0;
}
