// Item encryption and decryption of 200-byte items on one core, and the two derivations a login
// runs (login hash and item-encryption key).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_report.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

namespace {

using com::corvelant::sync::encryption::derive_item_encryption_key;
using com::corvelant::sync::encryption::derive_login_hash;
using com::corvelant::sync::encryption::Encryption;

Encryption& keyed() {
  static Encryption* enc = [] {
    auto* e = new Encryption;
    const std::string item_key(32, 'k');
    if (e->check_encryption_version(e->create_account_key("hash", item_key, "uuid"), "hash", item_key, "uuid") != 0)
      std::abort();
    return e;
  }();
  return *enc;
}

void BM_EncryptItem200(benchmark::State& state) {
  const std::string plain(200, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(keyed().encrypt_item(plain));
  state.SetItemsProcessed(state.iterations());
}

void BM_DecryptItem200(benchmark::State& state) {
  const std::string blob = keyed().encrypt_item(std::string(200, 'p'));
  for (auto _ : state) benchmark::DoNotOptimize(keyed().decrypt_item(blob));
  state.SetItemsProcessed(state.iterations());
}

void BM_LoginDerivations(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(derive_login_hash("password", "user@example.test"));
    benchmark::DoNotOptimize(derive_item_encryption_key("password", "user@example.test"));
  }
}

BENCHMARK(BM_EncryptItem200);
BENCHMARK(BM_DecryptItem200);
BENCHMARK(BM_LoginDerivations)->Unit(benchmark::kMillisecond);

}  // namespace

// Goals: 200,000 items a second each way on one core, and both login derivations within 150 ms.
int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  report.figure("sync item encrypt, 200 B", report.spread("BM_EncryptItem200", "items_per_second"), "/s",
                cvbench::Bound::atLeast(200000));
  report.figure("sync item decrypt, 200 B", report.spread("BM_DecryptItem200", "items_per_second"), "/s",
                cvbench::Bound::atLeast(200000));
  report.figure("login hash and item key", report.spread("BM_LoginDerivations", "real_ns").scaled(1e-9), "s",
                cvbench::Bound::atMost(0.150));
  return 0;
}
