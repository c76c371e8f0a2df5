// The item store's stored list: a store of 10,000 items (6,000 bookmarks of about 120 bytes and
// 4,000 folders) exported and loaded again under an item master key, each against the bare
// cost of the same salted encryption; and 10,000 additions at location remote.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Sync_Serializing.pb.h"
#include "bench_report.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace {

namespace cs = com::corvelant::sync;
namespace ci = com::corvelant::interfaces;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using Out = ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;

const std::string kKey = "benchmark master key";

std::string uuid_text(int n, int tag) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", tag, n);
  return text;
}

// The serialised records of the store, all synchronised.
const std::vector<std::string>& records() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      cs::proto::Item_Data r;
      r.set_item_uuid(uuid_text(i, 1));
      r.set_sync_version_uuid(uuid_text(i, 2));
      r.set_manipulated(cs::proto::Item_Data::ITEM_NOT_MANIPULATED);
      if (i < 6000) {
        r.set_item_type(0);
        r.mutable_bookmark()->set_name("Bookmark " + std::to_string(i));
        r.mutable_bookmark()->set_address("voice" + std::to_string(i) + ".example.test");
      } else {
        r.set_item_type(6);
        r.mutable_item_folder()->set_folder_name("Folder " + std::to_string(i));
      }
      out.push_back(r.SerializeAsString());
    }
    return out;
  }();
  return list;
}

std::unique_ptr<cs::Item_Manager> keyed_store() {
  auto manager = std::make_unique<cs::Item_Manager>(std::make_shared<cs::encryption::Encryption>());
  if (manager->load_items(In(records()), Str(std::string())) != cs::Item_Error::no_error) std::abort();
  if (manager->set_item_master_key(Str(kKey)) != 0) std::abort();
  return manager;
}

std::vector<std::string> exported(cs::Item_Manager& manager) {
  Out out;
  if (manager.export_items(out) != cs::Item_Error::no_error) std::abort();
  std::vector<std::string> list;
  for (uint64_t i = 0; i < out.size(); ++i) list.emplace_back(out.at(i)->data(), out.at(i)->size());
  return list;
}

void BM_Export(benchmark::State& state) {
  auto manager = keyed_store();
  for (auto _ : state) {
    Out out;
    if (manager->export_items(out) != cs::Item_Error::no_error) std::abort();
    benchmark::DoNotOptimize(out.size());
  }
}

void BM_Load(benchmark::State& state) {
  auto source = keyed_store();
  const In list(exported(*source));
  cs::Item_Manager manager(std::make_shared<cs::encryption::Encryption>());
  for (auto _ : state) {
    if (manager.load_items(list, Str(kKey)) != cs::Item_Error::no_error) std::abort();
  }
}

// Yardsticks: one key derivation and the salted encryption of the same serialised records.
void BM_BareSeal(benchmark::State& state) {
  cs::encryption::Encryption enc;
  for (auto _ : state) {
    enc.set_salt(kKey, enc.random_bytes(20));
    for (const std::string& r : records()) benchmark::DoNotOptimize(enc.encrypt_salted(r));
  }
}

void BM_BareOpen(benchmark::State& state) {
  cs::encryption::Encryption enc;
  enc.set_salt(kKey, std::string(20, 's'));
  std::vector<std::string> sealed;
  for (const std::string& r : records()) sealed.push_back(enc.encrypt_salted(r));
  for (auto _ : state) {
    enc.set_salt(kKey, std::string(20, 's'));
    for (const std::string& blob : sealed) benchmark::DoNotOptimize(enc.decrypt_salted(blob));
  }
}

void BM_AddRemote10k(benchmark::State& state) {
  std::vector<std::string> adds;
  for (int i = 0; i < 10000; ++i) {
    cs::proto::Item_Data r;
    r.set_item_uuid(uuid_text(i, 3));
    r.set_sync_version_uuid(uuid_text(i, 4));
    r.set_item_type(0);
    r.mutable_bookmark()->set_name("Bookmark " + std::to_string(i));
    adds.push_back(r.SerializeAsString());
  }
  ci::Std_Wrapper_IMap<cs::Item_Type, int> limits;
  for (int t = 0; t <= 6; ++t) limits.insert(static_cast<cs::Item_Type>(t), 20000)->release();
  for (auto _ : state) {
    cs::Item_Manager manager(std::make_shared<cs::encryption::Encryption>());
    manager.set_limits(limits);
    for (const std::string& a : adds) {
      if (manager.add_item(cs::Sync_Location::remote, Str(a), false) != cs::Item_Error::no_error) std::abort();
    }
  }
}

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRemote10k)->Unit(benchmark::kMillisecond);

}  // namespace

// Goals: a store of 10,000 items exported and loaded again each within 250 ms.
int main(int argc, char** argv) {
  cvbench::Report report(argc, argv);
  report.run();
  const auto export_s = report.spread("BM_Export", "real_ns").scaled(1e-9);
  const auto load_s = report.spread("BM_Load", "real_ns").scaled(1e-9);
  const auto seal_s = report.spread("BM_BareSeal", "real_ns").scaled(1e-9);
  const auto open_s = report.spread("BM_BareOpen", "real_ns").scaled(1e-9);
  report.row("export of 10,000 items with a master key", export_s, "s", cvbench::Bound::atMost(0.250),
             "bare salted encryption", seal_s, "s", cvbench::Report::ratioOfMedians(export_s, seal_s), {});
  report.row("load of 10,000 items with a master key", load_s, "s", cvbench::Bound::atMost(0.250),
             "bare salted decryption", open_s, "s", cvbench::Report::ratioOfMedians(load_s, open_s), {});
  report.figure("10,000 add_item at remote, limit 20,000", report.spread("BM_AddRemote10k", "real_ns").scaled(1e-9),
                "s");
  return 0;
}
