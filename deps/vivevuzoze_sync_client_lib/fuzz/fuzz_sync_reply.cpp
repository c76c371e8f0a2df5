// A service's Sync_Reply_ItemClasses from a hostile service, read, paired with a small store's
// items and decided, then the held changes applied or dropped. Nothing may crash or throw.
//
// Input: the reply's bytes. Blobs that open under the fixed account key are items; add-on blobs
// are items as they are.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sync_Serializing.pb.h"
#include "account_data/account_data.h"
#include "interfaces/std_wrappers.h"
#include "sync/sync_decision_helper.h"
#include "synchronization_common.pb.h"

namespace {

namespace cs = com::corvelant::sync;
namespace ci = com::corvelant::interfaces;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;

// Set up on the first call and kept for the whole process, so the key is not made anew for each
// input. The item manager and the decision helper share this one object.
std::shared_ptr<cs::encryption::Encryption> keyed() {
  static auto enc = [] {
    auto e = std::make_shared<cs::encryption::Encryption>();
    const std::string item_key(32, 'k');
    const std::string wrapped = e->create_account_key("hash", item_key, "uuid");
    // Creating the key yields its wrapped text; this call opens it again, so the hash, item key
    // and uuid must be the ones used above.
    e->check_encryption_version(wrapped, "hash", item_key, "uuid");
    return e;
  }();
  return enc;
}

// Four items with fixed ids, so that an input can name them in a reply and get them paired. For n
// = 0 the id ends in 000000000001, with flag 0, type 0 and a bookmark; for n = 1 it ends in
// 000000000002, with flag 1, type 4 and an add-on.
std::vector<std::string> stored_items() {
  std::vector<std::string> out;
  const int flags[] = {0, 1, 2, 3};
  for (int n = 0; n < 4; ++n) {
    cs::proto::Item_Data item;
    // The printed id has 24 characters of prefix and 12 hex digits, 37 bytes with the terminating
    // zero.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012x", n + 1);
    item.set_item_uuid(uuid);
    item.set_sync_version_uuid("00000000-0000-0000-0000-0000000000a1");
    item.set_last_known_version("00000000-0000-0000-0000-0000000000b1");
    item.set_manipulated(static_cast<cs::proto::Item_Data::Manipulation_Flag>(flags[n]));
    item.set_item_type(n % 2 == 0 ? 0 : 4);
    if (n % 2 == 0) {
      item.mutable_bookmark()->set_name("b");
    } else {
      item.mutable_add_on()->set_uuid(uuid);
    }
    out.push_back(item.SerializeAsString());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = std::make_shared<cs::Sync_Reply>();
  if (!reply->ParseFromArray(data, static_cast<int>(size))) return 0;
  cs::Item_Manager items(keyed());
  if (items.load_items(In(stored_items()), Str(std::string())) != cs::Item_Error::no_error) return 0;
  cs::Sync_Decision_Helper helper(keyed());
  auto account = std::make_shared<com::corvelant::account::Account_Data>();
  std::vector<cs::Item_Ptr> service;
  std::vector<cs::Item_Type> not_in_db;
  // A reply that cannot be read ends the run here, so pairing and deciding see only replies that
  // were accepted.
  if (!helper.read_server_reply(reply, service, [](cs::Sync_Status) {}, not_in_db)) return 0;
  std::vector<cs::Item_Ptr> local;
  items.get_remote_item_copies(local);
  std::vector<cs::Item_Pair> pairs;
  helper.pair_items(pairs, local, service, not_in_db);
  std::shared_ptr<cs::Sync_Request> request;
  helper.decide(pairs, request, items, [](const cs::IConst_Collision&) {}, [](const cs::UUID&, cs::Item_Type) {},
                account, not_in_db);
  helper.reset_run();
  boost::asio::io_context io;
  // The parity of the input's length picks the branch, so the same input takes the same path each
  // time: 10 bytes apply the changes, 11 drop them.
  if (size % 2 == 0) {
    helper.apply_accepted(items);
    items.flush_item_events([](const auto&) {}, io);
  } else {
    helper.discard_pending();
    items.clear_working_set();
  }
  std::shared_ptr<cs::Sync_Request> fallback;
  // Built after both branches, so it meets a store with the changes applied as well as one without
  // them.
  helper.build_fallback_request(fallback, items, *reply);
  // Runs any handlers queued on io; with nothing queued it returns at once.
  io.run();
  return 0;
}
