/*
 * Keeps one account's items in memory and answers two protobuf calls on them: a comparison that
 * lists the classes where client and server differ, and an upload that must name the current
 * global version. Both calls pass the same refusal checks and run under one mutex, which also
 * guards the switches, counters and callbacks. An accepted upload with item details moves the
 * global version, so a client still holding the old one gets COLLISION. Notifiers run only after
 * the lock is released. The state can be written to JSON and read back.
 */
#include "account_service/sync_service.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <set>

#include "snapshot/snapshot_text.h"
#include "synchronization_common.pb.h"

namespace cvtest::account {

namespace {

namespace pb = com::corvelant::mycorvelant::proto::synchronization;

constexpr size_t oversize_bytes = 3u << 20;

// Formats 128 random bits as 8-4-4-4-12 hex digits: a gives the first three groups, the top 16
// bits of b the fourth and its low 48 bits the last. No UUID version bits are set. The generator
// is shared by all service instances, hence a mutex of its own; the 36 characters and the
// terminator fit the buffer.
std::string random_uuid_text() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  const uint64_t a = generator(), b = generator();
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

// Writes the whole class, not a difference: its version and every live item, in uuid order because
// the map is sorted. A class without items yields an entry with a version and no details.
void list_class(pb::Sync_ItemClasses_Data& entry, int item_class, const SyncService::Class_State& state) {
  entry.set_itemclass(static_cast<pb::Item_Class>(item_class));
  entry.set_version(state.version);
  for (const auto& [uuid, item] : state.items) {
    auto* detail = entry.add_detail();
    detail->set_item_uuid(uuid);
    detail->set_item_version(item.version);
    detail->set_item_blob(item.blob);
  }
}

// The checks both item requests pass first, in this order: the request parses, no status is
// forced, and it names the current session. The status to refuse it with, or none.
std::optional<pb::SyncStatus> refusal(const std::string& bytes, int force_status, const std::string& session,
                                      const std::function<bool(const std::string&)>& session_check,
                                      pb::Sync_Request_ItemClasses& request) {
  if (!request.ParseFromString(bytes)) return pb::ERROR_FE_UNKNOWN_DATA;
  if (force_status) return static_cast<pb::SyncStatus>(force_status);
  // A set check replaces the comparison with the constructor's session altogether. It is called
  // with the service's lock held, so it must not call back into this service.
  if (session_check ? !session_check(request.session()) : request.session() != session)
    return pb::ERROR_SESSION_EXPIRED;
  return std::nullopt;
}

}  // namespace

// Until the global version moves, an upload has to name exactly this text or it is answered with
// COLLISION.
SyncService::SyncService(std::string session)
    : session_(std::move(session)), global_version_("00000000-0000-0000-0000-000000000000") {}

void SyncService::install(AccountServicePeer& peer) {
  peer.on("/synchronization", "requestServerItems",
          [this](const RpcCall& call) -> std::optional<std::string> { return request_server_items(call.message); });
  peer.on("/synchronization", "synchronizeItems",
          [this](const RpcCall& call) -> std::optional<std::string> { return synchronize_items(call.message); });
}

// Needs the lock held, since it reads the switches. An answer of exactly 3 MiB passes; a larger
// one marks the running test as failed but is still returned, as ADD_FAILURE does not stop the
// call.
std::string SyncService::finish(const google::protobuf::Message& reply) {
  std::string bytes = reply.SerializeAsString();
  if (bytes.size() > oversize_bytes && !switches_.allow_oversize) {
    ADD_FAILURE() << "the synchronisation service would answer " << bytes.size() << " bytes";
  }
  return bytes;
}

// Holds the lock across answering and recording, so the sizes stay in the order of the answers.
// Refusals are recorded as well.
std::string SyncService::request_server_items(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  std::string answer = answer_server_items(bytes);
  answer_sizes_.push_back(answer.size());
  return answer;
}

std::string SyncService::answer_server_items(const std::string& bytes) {
  pb::Sync_Request_ItemClasses request;
  pb::Sync_Reply_ItemClasses reply;
  if (auto status = refusal(bytes, switches_.force_status, session_, session_check_, request)) {
    reply.set_status(*status);
    return finish(reply);
  }
  // Set before the switch below can move the global version, so the client leaves with the old one
  // and its next upload collides.
  reply.set_globalversion(global_version_);
  std::map<int, std::string> announced;
  for (const auto& entry : request.classes()) {
    const int c = static_cast<int>(entry.itemclass());
    // Classes outside 0 to 6 are ignored, and if a class is announced twice the last version
    // counts.
    if (c >= 0 && c <= 6) announced[c] = entry.version();
  }
  // An announced class never uploaded is reported as not in the database; an announced one with
  // another version is listed in full; an unannounced one is listed only if it has items. With
  // class 2 stored at "v2", announcing "v1" lists it, while announcing "v2" adds nothing.
  for (int c = 0; c <= 6; ++c) {
    const Class_State& state = classes_[c];
    auto found = announced.find(c);
    if (found != announced.end() && !state.stored) {
      auto* entry = reply.add_classes();
      entry->set_itemclass(static_cast<pb::Item_Class>(c));
      entry->set_not_in_db(true);
    } else if ((found != announced.end() && found->second != state.version) ||
               (found == announced.end() && !state.items.empty())) {
      list_class(*reply.add_classes(), c, state);
    }
  }
  // Returning here leaves the one-time switches below armed until an answer really is NOT_IN_SYNC.
  if (reply.classes_size() == 0) {
    reply.set_status(pb::IN_SYNC);
    return finish(reply);
  }
  reply.set_status(pb::NOT_IN_SYNC);
  if (switches_.another_device_after_301) {
    switches_.another_device_after_301 = false;
    global_version_ = random_uuid_text();
  }
  if (switches_.undecryptable_blob) {
    auto* entry = reply.add_classes();
    entry->set_itemclass(pb::BOOKMARK);
    entry->set_version(random_uuid_text());
    auto* detail = entry->add_detail();
    detail->set_item_uuid(random_uuid_text());
    detail->set_item_blob(std::string(100, '\x5a'));
  }
  if (switches_.unparsable_add_on) {
    auto* entry = reply.add_classes();
    entry->set_itemclass(pb::ADD_ON);
    entry->set_version(random_uuid_text());
    entry->add_detail()->set_item_blob("\xff\xff\xff");
  }
  if (switches_.pad_next_301) {
    // A field no client knows: the answer stays valid, only its size passes the cap.
    switches_.pad_next_301 = false;
    reply.GetReflection()->MutableUnknownFields(&reply)->AddLengthDelimited(1000, std::string(oversize_bytes + 1, 'p'));
    // Bypasses finish, so the intended oversize is not reported as a test failure; the class 9
    // entry below is not added to this answer.
    return reply.SerializeAsString();
  }
  if (switches_.class_nine) {
    auto* entry = reply.add_classes();
    entry->set_itemclass(static_cast<pb::Item_Class>(9));
    entry->set_version(random_uuid_text());
    entry->add_detail()->set_item_uuid(random_uuid_text());
  }
  return finish(reply);
}

// Checks run first and return early with the item state untouched and no notifier called; only
// then are the details applied and the callbacks run.
std::string SyncService::synchronize_items(const std::string& bytes) {
  std::function<void()> notify, notify_change;
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    pb::Sync_Request_ItemClasses request;
    pb::Sync_Reply_ItemClasses reply;
    if (auto status = refusal(bytes, switches_.force_status, session_, session_check_, request)) {
      reply.set_status(*status);
      return finish(reply);
    }
    // Comes after the refusal checks, so a request refused there does not use up the one-time
    // failure.
    if (switches_.fail_next_upload) {
      reply.set_status(static_cast<pb::SyncStatus>(switches_.fail_next_upload));
      switches_.fail_next_upload = 0;
      return finish(reply);
    }
    if (request.globalversion() != global_version_) {
      reply.set_status(pb::COLLISION);
      reply.set_globalversion(global_version_);
      return finish(reply);
    }
    // Limits are checked on the result before anything is applied.
    for (const auto& entry : request.classes()) {
      const int c = static_cast<int>(entry.itemclass());
      if (c < 0 || c > 6) continue;
      // Replays the entry on a set of uuids to get the resulting count. With limit 2 and items a
      // and b, adding c gives 3 and is refused, while deleting a and adding c gives 2 and passes.
      // Overwriting an existing uuid adds nothing.
      std::set<std::string> live;
      for (const auto& [uuid, item] : classes_[c].items) live.insert(uuid);
      for (const auto& detail : entry.detail()) {
        if (detail.item_uuid().empty()) continue;
        if (detail.item_delte_on_server()) {
          live.erase(detail.item_uuid());
        } else {
          live.insert(detail.item_uuid());
        }
      }
      if (static_cast<int>(live.size()) > classes_[c].limit) {
        reply.set_status(pb::OVERLIMIT);
        reply.set_globalversion(global_version_);
        return finish(reply);
      }
    }
    bool any_detail = false;
    for (const auto& entry : request.classes()) {
      const int c = static_cast<int>(entry.itemclass());
      if (c < 0 || c > 6) continue;
      Class_State& state = classes_[c];
      for (const auto& detail : entry.detail()) {
        if (detail.item_uuid().empty()) continue;
        // Any detail with a uuid counts, even a delete of an item that is not there.
        any_detail = true;
        if (detail.item_delte_on_server()) {
          state.items.erase(detail.item_uuid());
        } else {
          state.items[detail.item_uuid()] = {detail.item_version(), detail.item_blob()};
        }
      }
      // The class version is the client's own text, taken over even when the entry has no details;
      // such an entry also marks the class as stored.
      state.version = entry.version();
      state.stored = true;
    }
    if (any_detail) global_version_ = random_uuid_text();
    reply.set_status(pb::IN_SYNC);
    reply.set_globalversion(global_version_);
    // Sends back the full state of each class named in the upload, including items this client did
    // not send.
    for (const auto& entry : request.classes()) {
      const int c = static_cast<int>(entry.itemclass());
      if (c >= 0 && c <= 6) list_class(*reply.add_classes(), c, classes_[c]);
    }
    ++accepted_;
    notify = notifier_;
    // Captures the session by value, because the request is gone by the time the callback runs.
    if (any_detail && change_notifier_) notify_change = [f = change_notifier_, s = request.session()] { f(s); };
    answer = finish(reply);
  }
  // The lock is released here, so both callbacks may call this service again.
  if (notify) notify();
  if (notify_change) notify_change();
  return answer;
}

// Replaces the whole set, so one-time switches already used up are armed again if the new set has
// them on.
void SyncService::set_switches(const Switches& switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

// item_class indexes the array directly and must be 0 to 6. Lowering a limit removes no items; it
// takes effect on the next upload that names the class.
void SyncService::set_limit(int item_class, int limit) {
  std::lock_guard lock(mutex_);
  classes_[item_class].limit = limit;
}

void SyncService::set_session_check(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(mutex_);
  session_check_ = std::move(check);
}

void SyncService::set_change_notifier(std::function<void(const std::string&)> notifier) {
  std::lock_guard lock(mutex_);
  change_notifier_ = std::move(notifier);
}

void SyncService::set_notifier(std::function<void()> notifier) {
  std::lock_guard lock(mutex_);
  notifier_ = std::move(notifier);
}

SyncService::Class_State SyncService::class_state(int item_class) const {
  std::lock_guard lock(mutex_);
  return classes_[item_class];
}

std::string SyncService::global_version() const {
  std::lock_guard lock(mutex_);
  return global_version_;
}

std::vector<size_t> SyncService::answer_sizes() const {
  std::lock_guard lock(mutex_);
  return answer_sizes_;
}

int SyncService::accepted_uploads() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// A class is identified by its position in the array. Blobs go out as base64 because they are
// arbitrary bytes and JSON strings must be valid UTF-8. The session, switches, callbacks and
// counters are not included.
std::string SyncService::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json classes = nlohmann::json::array();
  for (const Class_State& state : classes_) {
    nlohmann::json items = nlohmann::json::object();
    for (const auto& [uuid, item] : state.items)
      items[uuid] = {{"version", item.version}, {"blob", snapshot::to_base64(item.blob)}};
    classes.push_back({{"version", state.version}, {"stored", state.stored}, {"limit", state.limit}, {"items", items}});
  }
  return nlohmann::json{{"global_version", global_version_}, {"classes", classes}}.dump();
}

// Builds everything in locals and takes the lock only to move it in, so a missing key, wrong type,
// bad base64 or class count other than 7 leaves the current state as it was. Accepted uploads and
// recorded answer sizes carry on unchanged.
bool SyncService::restore(const std::string& text) {
  Class_State classes[7];
  std::string global_version;
  try {
    const nlohmann::json state = nlohmann::json::parse(text);
    global_version = state.at("global_version").get<std::string>();
    const nlohmann::json& listed = state.at("classes");
    if (!listed.is_array() || listed.size() != 7) return false;
    for (size_t c = 0; c < 7; ++c) {
      classes[c].version = listed[c].at("version").get<std::string>();
      classes[c].stored = listed[c].at("stored").get<bool>();
      classes[c].limit = listed[c].at("limit").get<int>();
      for (const auto& [uuid, item] : listed[c].at("items").items()) {
        auto blob = snapshot::from_base64(item.at("blob").get<std::string>());
        if (!blob) return false;
        classes[c].items[uuid] = Stored_Item{item.at("version").get<std::string>(), std::move(*blob)};
      }
    }
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  std::lock_guard lock(mutex_);
  global_version_ = std::move(global_version);
  for (size_t c = 0; c < 7; ++c) classes_[c] = std::move(classes[c]);
  return true;
}

}  // namespace cvtest::account
