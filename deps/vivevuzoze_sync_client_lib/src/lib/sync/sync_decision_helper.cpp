/*
 * Turns a service reply and the client's own item copies into one upload request and a set of
 * staged local changes. read_server_reply decrypts and parses the reply, pair_items matches both
 * sides by uuid, and decide plans each pair and commits the plan as a unit. Flag changes wait in a
 * list until apply_accepted, so an upload that fails can be dropped with discard_pending. The
 * classes noted while reading steer the later decisions about items the service did not send, so
 * reset_run belongs after decide and before the next reply is read.
 */
#include "sync/sync_decision_helper.h"

#include <string_view>
#include <set>
#include <unordered_map>

#include "Sync_Serializing.pb.h"
#include "account_data/account_data.h"
#include "corvelog/log.h"
#include "interfaces/std_wrappers.h"
#include "synchronization_common.pb.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;
using Detail = mycorvelant::proto::synchronization::Sync_ItemClasses_Data_Detail;
using Class_Data = mycorvelant::proto::synchronization::Sync_ItemClasses_Data;
using Str = interfaces::Std_Wrapper_Const_String<const std::string>;

// Relies on the wire numbers 0 to 6 being the enumerator values of Item_Type; anything larger
// becomes unknown.
Item_Type type_of_class(uint32_t wire) {
  return wire <= 6 ? static_cast<Item_Type>(wire) : Item_Type::unknown;
}

// A version that cannot be read counts as the nil uuid.
UUID version_or_nil(Item_Error (*get)(const Item_Ptr&, UUID&), const Item_Ptr& item) {
  UUID out;
  if (get(item, out) != Item_Error::no_error) return UUID();
  return out;
}

// Length of a protobuf varint, which carries seven bits per byte: 127 takes 1 byte, 128 takes 2,
// and 300 takes 2 because 300 >> 7 is 2.
size_t varint_size(size_t n) {
  size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

// Over all sixteen bytes: the service chooses its uuids, and a hash of a few bytes would let it
// pile them into one bucket.
struct Uuid_Hash {
  size_t operator()(const Uuid_Key& key) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  }
};

bool contains(const std::vector<Item_Type>& list, Item_Type type) {
  for (Item_Type t : list) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

// One pair's actions in order, carried out together by commit. A guarded staging that the item
// manager refuses skips the actions after it.
struct Sync_Decision_Helper::Plan {
  enum class Kind { detail, stage_added, stage_changed, stage_deleted, flag, collision, uploaded_addition };
  struct Op {
    explicit Op(Kind k) : kind(k) {}
    Kind kind;
    Item_Type type = Item_Type::unknown;
    std::shared_ptr<Detail> detail;
    std::string bytes;
    UUID uuid;
    // Marks a staging whose failure must also cancel the rest of the pair, so that no flag is
    // cleared for a change that did not take hold.
    bool guard = false;
    int flag = manipulation::not_manipulated;
    std::shared_ptr<Collision> collision;
  };
  const Item_Pair* pair = nullptr;
  // The local item's bytes from before any flag was touched. commit passes them along with each
  // flag change as the state the decision was based on.
  std::string local_seen;
  // Set by plan_detail and read only in commit, after the whole pair is planned, so a flag action
  // queued ahead of the detail still carries the right value.
  bool uploaded_local = false;
  UUID uploaded_version;
  std::vector<Op> ops;

  // Changes the local copy at once but only queues the change for the stored item. Whatever
  // serialises the copy afterwards sees the new flag.
  void set_local_flag(const Item_Ptr& local, int flag) {
    H::set_manipulated(local, flag);
    Op op(Kind::flag);
    op.flag = flag;
    op.uuid = version_or_nil(&H::get_item_uuid, local);
    ops.push_back(std::move(op));
  }
  void stage(Kind kind, std::string bytes, const UUID& uuid, bool guard) {
    Op op(kind);
    op.bytes = std::move(bytes);
    op.uuid = uuid;
    op.guard = guard;
    ops.push_back(std::move(op));
  }
  void collide(const std::string& local, const std::string& remote, Collision_Options first,
               Collision_Options second) {
    Op op(Kind::collision);
    op.collision = std::make_shared<Collision>();
    // The order turns round here: collide takes local before remote, while Collision::set takes
    // remote first.
    op.collision->set(Str(remote), Str(local), first, second);
    ops.push_back(std::move(op));
  }
};

Sync_Decision_Helper::Sync_Decision_Helper(std::shared_ptr<encryption::Encryption> encryption)
    : encryption_(std::move(encryption)) {}

Sync_Decision_Helper::~Sync_Decision_Helper() = default;

// All or nothing for the items: one unreadable item empties out and returns false. not_in_db and
// the noted classes keep what was added up to then, so the caller has to call reset_run after a
// failure too.
bool Sync_Decision_Helper::read_server_reply(std::shared_ptr<const Sync_Reply> reply, std::vector<Item_Ptr>& out,
                                             const Status_Callback& status, std::vector<Item_Type>& not_in_db) {
  last_reply_ = std::move(reply);
  if (!last_reply_) return false;
  for (const Class_Data& entry : last_reply_->classes()) {
    const Item_Type type = type_of_class(static_cast<uint32_t>(entry.itemclass()));
    // A class this client does not know is skipped whole: its items could be stored nowhere.
    if (type == Item_Type::unknown) continue;
    if (entry.not_in_db()) not_in_db.push_back(type);
    classes_in_reply_.push_back(type);
    for (const Detail& detail : entry.detail()) {
      Item_Ptr item;
      // Add-ons travel unencrypted, matching plan_detail, which puts their plain bytes into the
      // blob.
      if (type == Item_Type::add_on) {
        item = parse_item(detail.item_blob().data(), detail.item_blob().size());
        if (!item) {
          out.clear();
          return false;
        }
      } else {
        // An empty result counts as a failed decryption, and so does text that does not parse;
        // both are reported as invalid_password.
        const std::string plain = encryption_->decrypt_item(detail.item_blob());
        if (!plain.empty()) item = parse_item(plain.data(), plain.size());
        if (!item) {
          if (status) status(Sync_Status::invalid_password);
          out.clear();
          return false;
        }
      }
      out.push_back(std::move(item));
    }
  }
  return true;
}

// Puts out one pair per usable local item, then one for each service item left over, and empties
// the service list. Each match removes an item by moving the last one into its place. With service
// A, B, C and a local B, C moves from position 2 to 1 and its index entry changes from 2 to 1.
void Sync_Decision_Helper::pair_items(std::vector<Item_Pair>& out, const std::vector<Item_Ptr>& local,
                                      std::vector<Item_Ptr>& service, const std::vector<Item_Type>& not_in_db) {
  // uuid -> positions in the service list. The lowest position is the match a front-to-back
  // search would find; a matched item is replaced by the last one, whose position moves.
  std::unordered_map<Uuid_Key, std::set<size_t>, Uuid_Hash> index;
  index.reserve(service.size());
  std::vector<bool> has_key(service.size(), false);
  std::vector<Uuid_Key> keys(service.size());
  for (size_t i = 0; i < service.size(); ++i) {
    // A service item without a readable uuid is not indexed, so it can match nothing and comes out
    // at the end as a service-only pair.
    if (read_uuid_key(service[i], keys[i])) {
      has_key[i] = true;
      index[keys[i]].insert(i);
    }
  }
  for (const Item_Ptr& item : local) {
    Uuid_Key key;
    Item_Type type = Item_Type::unknown;
    // A local item without a readable uuid or type gets no pair at all, so this run neither
    // uploads nor changes it.
    if (!read_uuid_key(item, key) || H::get_item_type(item, type) != Item_Error::no_error) continue;
    // Serialised before the flag may be set to added below, so the pair remembers the item as it
    // was really found.
    Item_Pair pair{item, nullptr, serialize_item(item)};
    // The service holds nothing for this class, so each local item counts as an addition whatever
    // its flag was, and no match is looked for.
    if (contains(not_in_db, type)) {
      H::set_manipulated(item, manipulation::added);
      out.push_back(std::move(pair));
      continue;
    }
    auto found = index.find(key);
    if (found == index.end() || found->second.empty()) {
      out.push_back(std::move(pair));
      continue;
    }
    // If the service sent a uuid twice, the first local item with it takes the lower position and
    // the other stays available.
    const size_t at = *found->second.begin();
    found->second.erase(found->second.begin());
    pair.service = service[at];
    const size_t last = service.size() - 1;
    if (at != last) {
      if (has_key[last]) {
        // The matched position was erased above, so this also works when the last item has the
        // same uuid: its set just exchanges last for at.
        auto& positions = index[keys[last]];
        positions.erase(last);
        positions.insert(at);
      }
      service[at] = std::move(service[last]);
      keys[at] = keys[last];
      has_key[at] = has_key[last];
    }
    service.pop_back();
    keys.pop_back();
    has_key.pop_back();
    out.push_back(std::move(pair));
  }
  // What no local item claimed is new to this client, and decide_pair stages it as an addition.
  for (Item_Ptr& item : service) out.push_back(Item_Pair{nullptr, std::move(item), {}});
  service.clear();
}

// Fills the request and stages local changes pair by pair until the pairs or the room run out. The
// members set here point at the caller's arguments, so they are valid only during this call and
// are nulled at its end.
void Sync_Decision_Helper::decide(const std::vector<Item_Pair>& pairs, std::shared_ptr<Sync_Request>& request,
                                  Item_Manager& items, const Collision_Callback& on_collision,
                                  const Size_Callback& on_size, std::shared_ptr<account::Account_Data> account,
                                  const std::vector<Item_Type>& not_in_db) {
  if (!request) request = std::make_shared<Sync_Request>();
  items.refresh_working_set();
  account_ = std::move(account);
  not_in_db_ = not_in_db;
  more_to_send_ = false;
  flag_changes_.clear();
  request_ = &request;
  items_ = &items;
  on_collision_ = &on_collision;

  bool stopped = false;
  for (const Item_Pair& pair : pairs) {
    if (pair.local && pair.local->ByteSizeLong() > max_item_size_bytes) {
      Item_Type type = Item_Type::unknown;
      (void)H::get_item_type(pair.local, type);
      const UUID uuid = version_or_nil(&H::get_item_uuid, pair.local);
      int flag = manipulation::not_manipulated;
      (void)H::get_manipulated(pair.local, flag);
      // An item over the size limit is reported and passed over, but one marked deleted carries on
      // so that its deletion is still dealt with.
      if (flag != manipulation::deleted) {
        report_max_size_item(pair.local, type);
        if (on_size) on_size(uuid, type);
        continue;
      }
    }
    // Looks at the size before a pair is planned, so the request may pass the soft bound by one
    // pair. The tighter test against the hard bound is in commit.
    if (!check_request_size()) {
      stopped = true;
      break;
    }
    Plan plan;
    plan.pair = &pair;
    if (pair.local) plan.local_seen = pair.local_seen.empty() ? serialize_item(pair.local) : pair.local_seen;
    decide_pair(pair, plan);
    // A refused plan has staged and added nothing, so the pair is left whole for the comparison
    // that more_to_send_ calls for.
    if (!commit(plan)) {
      more_to_send_ = true;
      stopped = true;
      break;
    }
  }
  // Left out after a stop, because check_request_size begins by clearing more_to_send_ and could
  // lose the note that pairs remain.
  if (!stopped) (void)check_request_size();
  bool any_detail = false;
  for (const Class_Data& entry : request->classes()) any_detail = any_detail || entry.detail_size() > 0;
  // A request without details counts as no request.
  if (!any_detail) request.reset();
  request_ = nullptr;
  items_ = nullptr;
  on_collision_ = nullptr;
}

bool Sync_Decision_Helper::check_request_size() {
  more_to_send_ = false;
  if ((*request_)->ByteSizeLong() < request_soft_bound_bytes) return true;
  more_to_send_ = true;
  return false;
}

void Sync_Decision_Helper::decide_pair(const Item_Pair& pair, Plan& plan) {
  if (pair.local && pair.service) {
    const UUID local_version = version_or_nil(&H::get_sync_version_uuid, pair.local);
    UUID service_version;
    UUID read;
    // If the local version cannot be read, both versions stay nil and compare equal, so the pair
    // is left alone unless the local item is marked deleted.
    if (H::get_sync_version_uuid(pair.local, read) == Item_Error::no_error) {
      service_version = version_or_nil(&H::get_sync_version_uuid, pair.service);
    }
    int flag = -1;
    (void)H::get_manipulated(pair.local, flag);
    UUID known;
    if (service_version.equals(local_version) && flag != manipulation::deleted) return;
    // The last known version is the one the local state is based on. With last known v1, local v2
    // and service v1, only this client has moved on; if the service has v3, both have, and the
    // pair counts as diverged.
    if (H::get_last_known_version(pair.local, known) == Item_Error::no_error && known.equals(service_version)) {
      decide_on_known_base(pair, plan);
    } else {
      decide_on_divergence(pair, plan);
    }
  } else if (pair.local) {
    decide_local_only(pair.local, plan);
  } else if (pair.service) {
    // The flag is cleared before the item is serialised, so the staged bytes do not carry a flag
    // that came from the service.
    H::set_manipulated(pair.service, manipulation::not_manipulated);
    plan.stage(Plan::Kind::stage_added, serialize_item(pair.service), UUID(), /*guard=*/false);
  }
}

// The service has not moved since the local state was formed, so no collision is possible and the
// local flag alone decides.
void Sync_Decision_Helper::decide_on_known_base(const Item_Pair& pair, Plan& plan) {
  Item_Type type = Item_Type::unknown;
  int flag = -1;
  if (H::get_item_type(pair.service, type) != Item_Error::no_error ||
      H::get_manipulated(pair.local, flag) != Item_Error::no_error) {
    return;
  }
  // Both flags are cleared before the switch, since the details and stagings below serialise the
  // items as they stand at that moment. The flag read above still holds the old value.
  plan.set_local_flag(pair.local, manipulation::not_manipulated);
  H::set_manipulated(pair.service, manipulation::not_manipulated);
  switch (flag) {
    case manipulation::added:
    case manipulation::changed: plan_detail(plan, type, pair.local, false); break;
    case manipulation::deleted:
      plan_detail(plan, type, pair.service, true);
      plan.stage(Plan::Kind::stage_deleted, {}, version_or_nil(&H::get_item_uuid, pair.service), false);
      break;
    case manipulation::not_manipulated:
      plan.stage(Plan::Kind::stage_changed, serialize_item(pair.service), UUID(), false);
      plan_detail(plan, type, pair.service, false);
      break;
    default: break;
  }
}

// Both sides have changed. Equal content settles quietly, as do the types raise_collision exempts;
// otherwise the pair becomes a collision and its flag stays set, so the question is not lost.
void Sync_Decision_Helper::decide_on_divergence(const Item_Pair& pair, Plan& plan) {
  Item_Type type = Item_Type::unknown;
  int flag = -1;
  if (H::get_item_type(pair.service, type) != Item_Error::no_error ||
      H::get_manipulated(pair.local, flag) != Item_Error::no_error) {
    return;
  }
  const std::string local_bytes = serialize_item(pair.local);
  const std::string service_bytes = serialize_item(pair.service);
  switch (flag) {
    case manipulation::added:
      // Called with a null callback just to get the answer. The collision is reported in commit,
      // so a pair that no longer fits into the request reports none.
      if (raise_collision(type, local_bytes, service_bytes, Collision_Options::add_item,
                          Collision_Options::move_to_local_item, nullptr)) {
        plan.collide(local_bytes, service_bytes, Collision_Options::add_item, Collision_Options::move_to_local_item);
        return;
      }
      // Without a collision an added item gives way to the service's copy, whereas a changed one
      // further down goes up with the local content.
      plan.stage(Plan::Kind::stage_changed, service_bytes, UUID(), false);
      plan_detail(plan, type, pair.service, false);
      plan.set_local_flag(pair.local, manipulation::not_manipulated);
      H::set_manipulated(pair.service, manipulation::not_manipulated);
      break;
    case manipulation::changed:
      if (raise_collision(type, local_bytes, service_bytes, Collision_Options::use_local_item,
                          Collision_Options::use_remote_item, nullptr)) {
        plan.collide(local_bytes, service_bytes, Collision_Options::use_local_item, Collision_Options::use_remote_item);
        return;
      }
      plan_detail(plan, type, pair.local, false);
      plan.set_local_flag(pair.local, manipulation::not_manipulated);
      H::set_manipulated(pair.service, manipulation::not_manipulated);
      break;
    case manipulation::deleted:
      plan_detail(plan, type, pair.service, true);
      plan.stage(Plan::Kind::stage_deleted, {}, version_or_nil(&H::get_item_uuid, pair.service), false);
      plan.set_local_flag(pair.local, manipulation::not_manipulated);
      H::set_manipulated(pair.service, manipulation::not_manipulated);
      break;
    case manipulation::not_manipulated: {
      UUID local_version;
      if (H::get_sync_version_uuid(pair.local, local_version) != Item_Error::no_error) return;
      // Has to precede serialize_item, so that the staged copy records which local version it
      // replaces.
      H::set_last_known_version(pair.service, local_version);
      H::set_manipulated(pair.service, manipulation::not_manipulated);
      // Guarded, so that if the item manager refuses the copy the flag change after it is skipped.
      plan.stage(Plan::Kind::stage_changed, serialize_item(pair.service), UUID(), /*guard=*/true);
      plan.set_local_flag(pair.local, manipulation::not_manipulated);
      break;
    }
    default: break;
  }
}

// Tells an item the service left out of a class it did send from one whose class was not in the
// reply; only the first is a sign that the service no longer has it.
bool Sync_Decision_Helper::class_listed(Item_Type type) const {
  return contains(not_in_db_, type) || contains(classes_in_reply_, type);
}

// The service sent no counterpart, and what that means depends on whether the class was listed. An
// untouched item of a listed class is deleted locally, while one of an unlisted class is kept.
// Additions are uploaded in both cases.
void Sync_Decision_Helper::decide_local_only(const Item_Ptr& local, Plan& plan) {
  Item_Type type = Item_Type::unknown;
  if (H::get_item_type(local, type) != Item_Error::no_error) return;
  const bool listed = class_listed(type);
  const UUID uuid = version_or_nil(&H::get_item_uuid, local);
  int flag = -1;
  (void)H::get_manipulated(local, flag);
  switch (flag) {
    case manipulation::added: {
      plan_detail(plan, type, local, false);
      Plan::Op op(Plan::Kind::uploaded_addition);
      op.uuid = uuid;
      plan.ops.push_back(std::move(op));
      plan.set_local_flag(local, manipulation::not_manipulated);
      break;
    }
    case manipulation::changed: {
      // The reply says nothing about this class, so the edit keeps its flag and waits for a run
      // that lists it.
      if (!listed) return;
      const std::string bytes = serialize_item(local);
      // The remote side is empty, so the choice is between deleting the local item and keeping it
      // with its edit.
      if (raise_collision(type, bytes, {}, Collision_Options::delete_item_locally, Collision_Options::use_local_item,
                          nullptr)) {
        plan.collide(bytes, {}, Collision_Options::delete_item_locally, Collision_Options::use_local_item);
        return;
      }
      plan_detail(plan, type, local, false);
      plan.set_local_flag(local, manipulation::not_manipulated);
      break;
    }
    case manipulation::deleted:
    case manipulation::not_manipulated:
      if (flag == manipulation::not_manipulated && !listed) return;
      plan.stage(Plan::Kind::stage_deleted, {}, uuid, /*guard=*/true);
      // For a listed class the service is already without the item; only otherwise does it have to
      // be told of the deletion. The guard on the staging before it means that a refusal sends no
      // deletion either.
      if (!listed) plan_detail(plan, type, local, true);
      plan.set_local_flag(local, manipulation::not_manipulated);
      break;
    default: plan.set_local_flag(local, manipulation::not_manipulated); break;
  }
}

// Builds the upload entry for one item under a new version and queues it. The item is serialised
// now, so later changes to the copy do not reach the blob.
void Sync_Decision_Helper::plan_detail(Plan& plan, Item_Type type, const Item_Ptr& item, bool delete_on_service) {
  if (!is_known_type(type)) return;
  auto detail = std::make_shared<Detail>();
  UUID uuid;
  if (H::get_item_uuid(item, uuid) == Item_Error::no_error) {
    detail->set_item_uuid(uuid.to_string());
    detail->set_item_version(new_uuid().to_string());
    const std::string bytes = serialize_item(item);
    Item_Type item_type = Item_Type::unknown;
    if (!bytes.empty() && H::get_item_type(item, item_type) == Item_Error::no_error) {
      if (item_type == Item_Type::add_on) {
        detail->set_item_blob(bytes);
      } else {
        std::string blob = encryption_->encrypt_item(bytes);
        if (!blob.empty()) detail->set_item_blob(std::move(blob));
      }
    }
    if (delete_on_service) detail->set_item_delte_on_server(true);
  }
  // Compares pointers, not content: only the pair's own local object counts as uploaded. The
  // version noted is the one it had at planning, not the new one in the detail.
  if (item == plan.pair->local && !delete_on_service) {
    plan.uploaded_local = true;
    plan.uploaded_version = version_or_nil(&H::get_sync_version_uuid, item);
  }
  Plan::Op op(Plan::Kind::detail);
  op.type = type;
  op.detail = std::move(detail);
  plan.ops.push_back(std::move(op));
}

// Works out the size first and returns false before anything has been touched, so a pair is either
// refused whole or carried out in order.
bool Sync_Decision_Helper::commit(Plan& plan) {
  // The request's size after this pair, over-estimated by the framing of new class entries.
  size_t added = 0;
  bool new_class[7] = {};
  for (const Plan::Op& op : plan.ops) {
    if (op.kind != Plan::Kind::detail) continue;
    const size_t size = op.detail->ByteSizeLong();
    // Tag byte, length, payload and 3 bytes to spare, plus 64 for a class entry that must be
    // created. A 300-byte detail in a new class counts as 1 + 2 + 300 + 3 + 64 = 370.
    added += 1 + varint_size(size) + size + 3;
    const int t = static_cast<int>(op.type);
    // Two details of the same new class share one entry, so its 64 bytes are counted once.
    if (!class_entries_[t] && !new_class[t]) {
      new_class[t] = true;
      added += 64;
    }
  }
  bool request_has_detail = false;
  for (const Class_Data& entry : (*request_)->classes()) request_has_detail = request_has_detail || entry.detail_size() > 0;
  // A request without details accepts a plan of any size; otherwise one large pair would be
  // refused in each run and block those behind it.
  if (added > 0 && request_has_detail && (*request_)->ByteSizeLong() + added >= request_hard_bound_bytes) return false;

  for (const Plan::Op& op : plan.ops) {
    Item_Error result = Item_Error::no_error;
    switch (op.kind) {
      case Plan::Kind::detail: {
        Class_Data* entry = class_entry_for(op.type);
        if (entry) *entry->add_detail() = *op.detail;
        break;
      }
      case Plan::Kind::stage_added: result = items_->stage_added(Str(op.bytes)); break;
      case Plan::Kind::stage_changed: result = items_->stage_changed(Str(op.bytes)); break;
      case Plan::Kind::stage_deleted: result = items_->stage_deleted(op.uuid); break;
      case Plan::Kind::flag: {
        Item_Manager::Flag_Change change;
        change.uuid = op.uuid.bytes();
        change.seen = plan.local_seen;
        change.flag = op.flag;
        change.uploaded = plan.uploaded_local;
        change.uploaded_version = plan.uploaded_version;
        // Only collected here. The stored items keep their flags until apply_accepted, so an
        // upload the service turns down can be repeated.
        flag_changes_.push_back(std::move(change));
        break;
      }
      case Plan::Kind::collision:
        if (*on_collision_) (*on_collision_)(*op.collision);
        break;
      case Plan::Kind::uploaded_addition: items_->add_uploaded_addition(op.uuid); break;
    }
    // Leaves the loop, not the function's success: the pair counts as handled and the next one
    // follows.
    if (op.guard && result != Item_Error::no_error) break;
  }
  return true;
}

// Creates the class entry on first use and stores its new version in the account at once, before
// the service has accepted it. The caller therefore has to clear that version if the upload fails.
Class_Data* Sync_Decision_Helper::class_entry_for(Item_Type type) {
  if (!is_known_type(type)) return nullptr;
  Class_Data*& entry = class_entries_[static_cast<int>(type)];
  if (!entry) {
    entry = (*request_)->add_classes();
    entry->set_itemclass(static_cast<mycorvelant::proto::synchronization::Item_Class>(item_type_to_item_class(type)));
    const UUID version = new_uuid();
    if (account_) (void)account_->set_class_version_uuid(type, version);
    entry->set_version(version.to_string());
  }
  return entry;
}

// The entries point into a request this object does not own, so they must not outlive the run that
// filled it.
void Sync_Decision_Helper::reset_run() {
  for (auto*& entry : class_entries_) entry = nullptr;
  classes_in_reply_.clear();
}

// Clearing the list afterwards keeps a second call from applying the same changes again.
void Sync_Decision_Helper::apply_accepted(Item_Manager& items) {
  items.apply_flag_changes(flag_changes_);
  flag_changes_.clear();
}

void Sync_Decision_Helper::discard_pending() { flag_changes_.clear(); }

// Returns whether the two sides need a decision from outside. Equal content does not, and neither
// do whisper_list and config, which are settled by the caller's default for the flag at hand.
bool Sync_Decision_Helper::raise_collision(Item_Type type, const std::string& local, const std::string& remote,
                                           Collision_Options first, Collision_Options second,
                                           const Collision_Callback& callback) {
  if (same_content(type, local, remote) || type == Item_Type::whisper_list || type == Item_Type::config) return false;
  if (callback) {
    Collision collision;
    collision.set(Str(remote), Str(local), first, second);
    callback(collision);
  }
  return true;
}

}  // namespace com::corvelant::sync
