// A stored item list from a damaged or hostile store, loaded with and without an item master
// key, then exported, listed, staged as the service's items and dropped. Nothing may crash or
// throw.
//
// Input: one mode byte (bit 0: load with a key; bit 1: encrypt the entries under that key
// first, so the decrypted bytes are the fuzzer's), then entries, each a 2-byte big-endian
// length and its bytes.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace {

namespace cs = com::corvelant::sync;
namespace ci = com::corvelant::interfaces;
using Str = ci::Std_Wrapper_Const_String<const std::string>;

const std::string kKey = "fuzzing master key";

cs::encryption::Encryption& sealer() {
  static auto* enc = [] {
    auto* e = new cs::encryption::Encryption;
    e->set_salt(kKey, std::string(20, 's'));
    return e;
  }();
  return *enc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool keyed = (data[0] & 1) != 0;
  const bool seal = keyed && (data[0] & 2) != 0;
  std::vector<std::string> entries;
  size_t at = 1;
  while (at + 2 <= size && entries.size() < 64) {
    const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    entries.emplace_back(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
  }
  std::vector<std::string> stored = entries;
  if (seal) {
    for (std::string& entry : stored) entry = sealer().encrypt_salted(entry);
  }

  cs::Item_Manager manager(std::make_shared<cs::encryption::Encryption>());
  ci::Std_Wrapper_IMap<cs::Item_Type, int> limits;
  for (int t = 0; t <= 6; ++t) limits.insert(static_cast<cs::Item_Type>(t), 16)->release();
  manager.set_limits(limits);
  (void)manager.load_items(ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>(stored),
                           Str(keyed ? kKey : std::string()));
  {
    ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>> out;
    (void)manager.export_items(out);
  }
  {
    ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>> local, remote;
    manager.get_all_items(local, remote);
    for (uint64_t i = 0; i < local.size() && i < 4; ++i) {
      (void)manager.update_item(cs::Sync_Location::local, Str(std::string(local.at(i)->data(), local.at(i)->size())));
    }
  }
  boost::asio::io_context io;
  manager.refresh_working_set();
  for (const std::string& entry : entries) {
    (void)manager.stage_added(Str(entry));
    (void)manager.stage_changed(Str(entry));
    (void)manager.add_item(cs::Sync_Location::remote, Str(entry), false);
  }
  manager.flush_item_events([](const auto&) {}, io);
  io.run();
  manager.drop_remote_items();
  return 0;
}
