// The comparison engine of a synchronisation run: decodes the service's items, pairs them with
// copies of the local remote-location items by uuid, and decides per pair what is uploaded, taken
// over, deleted or put to the user, writing the uploads into the run's request.
//
// It never touches a stored item: it decides on copies, stages the service's changes in the item
// manager, and keeps the flag changes of the stored items until the service accepted the upload
// (apply_accepted) or the run failed (discard_pending). Each pair is planned first and committed
// whole, so a pair never leaves half its actions behind when the request is full.
//
// Request bounds: a local item larger than 20000 serialised bytes is reported and skipped; no
// pair is started once the request holds 25000 bytes; a pair that would carry a non-empty request
// to 46000 bytes waits for the next part, and one passing that bound alone is sent alone.
//
// Threads: every operation runs on the thread handling the service's reply, under the sync
// client's run lock; more_to_send is also read by that thread between runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"
#include "sync/sync_status.h"

namespace com::corvelant::mycorvelant::proto::synchronization {
class Sync_Request_ItemClasses;
class Sync_Reply_ItemClasses;
class Sync_ItemClasses_Data;
}  // namespace com::corvelant::mycorvelant::proto::synchronization
namespace com::corvelant::account {
class Account_Data;
}

namespace com::corvelant::sync {

using Sync_Request = mycorvelant::proto::synchronization::Sync_Request_ItemClasses;
using Sync_Reply = mycorvelant::proto::synchronization::Sync_Reply_ItemClasses;

constexpr size_t max_item_size_bytes = 20000;
constexpr size_t request_soft_bound_bytes = 25000;
constexpr size_t request_hard_bound_bytes = 46000;

// A local item, a service item, or both.
struct Item_Pair {
  Item_Ptr local;
  Item_Ptr service;
  std::string local_seen;  // the local copy's bytes before pairing changed it; empty: taken by decide
};

class Sync_Decision_Helper {
 public:
  using Status_Callback = std::function<void(Sync_Status)>;
  using Collision_Callback = std::function<void(const IConst_Collision&)>;
  using Size_Callback = std::function<void(const UUID&, Item_Type)>;

  explicit Sync_Decision_Helper(std::shared_ptr<encryption::Encryption> encryption);
  ~Sync_Decision_Helper();
  Sync_Decision_Helper(const Sync_Decision_Helper&) = delete;
  Sync_Decision_Helper& operator=(const Sync_Decision_Helper&) = delete;

  // Decodes every service item (add-ons plain, the rest decrypted). False, with `out` emptied,
  // when one does not decode; an undecryptable one first reports invalid_password.
  [[nodiscard]] bool read_server_reply(std::shared_ptr<const Sync_Reply> reply, std::vector<Item_Ptr>& out,
                                       const Status_Callback& status, std::vector<Item_Type>& not_in_db);
  // Local items in order, each with the service item of its uuid, then the unmatched service
  // items (a matched one is replaced by the last of the list). `service` is consumed.
  void pair_items(std::vector<Item_Pair>& out, const std::vector<Item_Ptr>& local, std::vector<Item_Ptr>& service,
                  const std::vector<Item_Type>& not_in_db);
  // `local` items of the pairs must be copies (Item_Manager::get_remote_item_copies). The request
  // is created when null; it is set to null when nothing was written into it.
  void decide(const std::vector<Item_Pair>& pairs, std::shared_ptr<Sync_Request>& request, Item_Manager& items,
              const Collision_Callback& on_collision, const Size_Callback& on_size,
              std::shared_ptr<account::Account_Data> account, const std::vector<Item_Type>& not_in_db);
  void reset_run();
  bool more_to_send() const { return more_to_send_.load(); }

  // The held flag changes of the last decide: applied to the stored items once the service
  // accepted the upload, or dropped when it did not.
  void apply_accepted(Item_Manager& items);
  void discard_pending();
  size_t pending_flag_changes() const { return flag_changes_.size(); }

  // A request that makes the service's listed items equal to the local remote-location items;
  // classes outside 0 to 6 are skipped.
  std::shared_ptr<Sync_Request> build_fallback_request(std::shared_ptr<Sync_Request>& request, Item_Manager& items,
                                                       const Sync_Reply& reply);
  // Moves the run's uploaded additions to the local location under new uuids; true when one moved.
  [[nodiscard]] bool handle_overlimit(Item_Manager& items);

  static bool same_content(Item_Type type, const std::string& a, const std::string& b);
  // False (nothing called) for equal content and for whisper lists and configs.
  static bool raise_collision(Item_Type type, const std::string& local, const std::string& remote,
                              Collision_Options first, Collision_Options second, const Collision_Callback& callback);
  // The lines of the size report of an item (also written to the log at INFO).
  static std::vector<std::string> max_size_item_lines(const Item_Ptr& item, Item_Type type);
  static void report_max_size_item(const Item_Ptr& item, Item_Type type);

 private:
  struct Plan;

  void decide_pair(const Item_Pair& pair, Plan& plan);
  void decide_on_known_base(const Item_Pair& pair, Plan& plan);
  void decide_on_divergence(const Item_Pair& pair, Plan& plan);
  void decide_local_only(const Item_Ptr& local, Plan& plan);
  void plan_detail(Plan& plan, Item_Type type, const Item_Ptr& item, bool delete_on_service);
  bool class_listed(Item_Type type) const;
  // Commits the plan; false when it waits for the next part.
  bool commit(Plan& plan);
  mycorvelant::proto::synchronization::Sync_ItemClasses_Data* class_entry_for(Item_Type type);
  // False when the request has reached the soft bound (the flag is then set).
  bool check_request_size();

  std::shared_ptr<encryption::Encryption> encryption_;
  std::shared_ptr<account::Account_Data> account_;
  std::vector<Item_Type> classes_in_reply_;
  std::vector<Item_Type> not_in_db_;
  std::atomic<bool> more_to_send_{false};
  std::shared_ptr<const Sync_Reply> last_reply_;
  mycorvelant::proto::synchronization::Sync_ItemClasses_Data* class_entries_[7] = {};

  // Valid during decide only.
  std::shared_ptr<Sync_Request>* request_ = nullptr;
  Item_Manager* items_ = nullptr;
  const Collision_Callback* on_collision_ = nullptr;
  std::vector<Item_Manager::Flag_Change> flag_changes_;
};

}  // namespace com::corvelant::sync
