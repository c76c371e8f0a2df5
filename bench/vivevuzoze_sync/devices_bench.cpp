// Two devices of one account against the loopback account service: A creates 6,000 items (4,000
// bookmarks of about 120 bytes in 2,000 folders) and synchronises, then B synchronises from
// empty. Reported: both runs in items per second, B's first answer in bytes (a new device
// announces no class, so it lists every item at once; it must stay under the 3 MiB cap), whether
// B's second run is answered in step, the time from A's first request to B holding all 6,000, and
// one changed bookmark's time from A's run to B holding it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "sync_device/sync_device.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace cvtest::sync;
using Clock = std::chrono::steady_clock;

constexpr int kBookmarks = 4000;
constexpr int kFolders = 2000;
constexpr int kItems = kBookmarks + kFolders;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "devices bench: %s failed\n", what);
    std::abort();
  }
}

Record full_bookmark(int n, int folder_number) {
  Record r = bookmark(n, "Bookmark number " + std::to_string(n), uuid_of(folder_number));
  auto* b = r.mutable_bookmark();
  b->set_nickname("player" + std::to_string(n % 97));
  b->set_default_channel("Lobby/Team " + std::to_string(n % 13));
  b->set_server_uid("uid" + std::to_string(n * 7919));
  b->set_autoconnect(n % 2 == 0);
  return r;
}

void BM_TwoDevices(benchmark::State& state) {
  for (auto _ : state) {
    cvtest::TempDir dir;
    Account_Service service;
    for (int c = 0; c <= 6; ++c) service.sync.set_limit(c, 10000);
    Sync_Device a(service, dir.file("a"));
    Sync_Device b(service, dir.file("b"));
    for (int f = 0; f < kFolders; ++f) must(a.add(folder(100000 + f, "Folder " + std::to_string(f))) == Item_Error::no_error, "folder");
    for (int n = 0; n < kBookmarks; ++n) {
      must(a.add(full_bookmark(n + 1, 100000 + n % kFolders)) == Item_Error::no_error, "bookmark");
    }

    const auto a_start = Clock::now();
    must(a.run(), "a's run");
    const auto a_end = Clock::now();
    const size_t answers_before = service.sync.answer_sizes().size();
    must(b.run(), "b's run");
    const auto b_end = Clock::now();
    must(b.remote_payloads().size() == static_cast<size_t>(kItems), "b holds every item");
    const size_t first_answer = service.sync.answer_sizes().at(answers_before);

    const int in_step_before = b.owner().errors(Sync_Error_Type::in_sync);
    const int compared_before = b.owner().errors(Sync_Error_Type::not_in_sync);
    must(b.run(), "b's second run");
    const bool second_in_step = b.owner().errors(Sync_Error_Type::in_sync) == in_step_before + 1 &&
                                b.owner().errors(Sync_Error_Type::not_in_sync) == compared_before;

    Record changed = a.get(Sync_Location::remote, uuid_of(1234));
    changed.mutable_bookmark()->set_name("changed on a");
    must(a.update(changed) == Item_Error::no_error, "update");
    const auto change_start = Clock::now();
    must(a.run(), "a's run with the change");
    must(b.run(), "b's run with the change");
    const auto change_end = Clock::now();
    must(b.get(Sync_Location::remote, uuid_of(1234)).bookmark().name() == "changed on a", "the change reached b");

    state.SetIterationTime(seconds(a_start, b_end));
    state.counters["a_items_per_s"] = kItems / seconds(a_start, a_end);
    state.counters["b_items_per_s"] = kItems / seconds(a_end, b_end);
    state.counters["first_answer_bytes"] = static_cast<double>(first_answer);
    state.counters["second_run_in_step"] = second_in_step ? 1 : 0;
    state.counters["change_s"] = seconds(change_start, change_end);
  }
}

// Yardstick: the account-key encryption and decryption of the same 6,000 records, the crypto
// both runs cannot avoid.
void BM_BareItemCrypto(benchmark::State& state) {
  com::corvelant::sync::encryption::Encryption enc;
  const std::string item_key(32, 'k');
  must(enc.check_encryption_version(enc.create_account_key("hash", item_key, "uuid"), "hash", item_key, "uuid") == 0,
       "account key");
  std::vector<std::string> records;
  for (int f = 0; f < kFolders; ++f) records.push_back(folder(100000 + f, "Folder " + std::to_string(f)).SerializeAsString());
  for (int n = 0; n < kBookmarks; ++n) records.push_back(full_bookmark(n + 1, 100000 + n % kFolders).SerializeAsString());
  for (auto _ : state) {
    for (const std::string& r : records) benchmark::DoNotOptimize(enc.decrypt_item(enc.encrypt_item(r)));
  }
}

BENCHMARK(BM_TwoDevices)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareItemCrypto)->Unit(benchmark::kMillisecond);

}  // namespace

// Goal: B holds all 6,000 items within 15 s of A's first request; B's first answer stays under
// the 3 MiB cap.
int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  report.figure("A's run: items per second", report.spread("BM_TwoDevices", "a_items_per_s"), "/s");
  report.figure("B's first run from empty: items per second", report.spread("BM_TwoDevices", "b_items_per_s"), "/s");
  report.figure("B's first answer (6,000 items)", report.spread("BM_TwoDevices", "first_answer_bytes"), "B",
                cvbench::Bound::atMost(3.0 * 1024 * 1024));
  report.figure("B's second run answered in step (1 = yes)", report.spread("BM_TwoDevices", "second_run_in_step"), "");
  const auto total_s = report.spread("BM_TwoDevices", "real_ns").scaled(1e-9);
  const auto crypto_s = report.spread("BM_BareItemCrypto", "real_ns").scaled(1e-9);
  report.row("A's first request to B holding 6,000 items", total_s, "s", cvbench::Bound::atMost(15.0),
             "bare encryption + decryption of the 6,000 items", crypto_s, "s",
             cvbench::Report::ratioOfMedians(total_s, crypto_s), {});
  report.figure("one changed bookmark from A's run to B", report.spread("BM_TwoDevices", "change_s"), "s");
  return 0;
}
