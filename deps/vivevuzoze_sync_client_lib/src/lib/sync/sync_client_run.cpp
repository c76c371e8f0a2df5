// A synchronisation run: the announcement, the reply handlers, the comparison and upload, and
// the two-step item fallback. Every step here but the reply handlers runs under the run lock.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "account_data/account_data.h"
#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "interfaces/std_wrappers.h"
#include "sync/sync_client_lib.h"
#include "sync/sync_client_liveness.h"
#include "synchronization_common.pb.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;
using Class_Data = mycorvelant::proto::synchronization::Sync_ItemClasses_Data;
using Handler = void (Sync_Client_Lib_Impl::*)(uint32_t, const std::string&,
                                                const std::shared_ptr<Sync_Request>&,
                                                const std::shared_ptr<Sync_Reply>&, const UUID&);

// Set while this thread hands a request to the RPC client under the run lock: a client that
// answers at once (blocked, shut down) must not re-enter the lock on the same thread.
thread_local bool handing_over = false;

// The destructor clears the flag on each way out, an exception included. It stores false instead
// of an earlier value, so two of these must not nest on one thread.
struct Hand_Over {
  Hand_Over() { handing_over = true; }
  ~Hand_Over() { handing_over = false; }
};

void log_line(int level, const std::string& text) { writeLogEntry(text, level, "", 0); }

}  // namespace

// Wraps a reply handler: bound to the client's liveness, the request, the reply and the instance
// uuid of the moment the request was sent.
#define CV_SYNC_REPLY(handler)                                                                              \
  [weak = std::weak_ptr<Liveness>(liveness_), request, reply, instance = instance_uuid_, io = io_](         \
      uint32_t code, const std::string& text) {                                                              \
    auto deliver = [weak, request, reply, instance, code, text] {                                           \
      Liveness::with(weak, [&](Sync_Client_Lib_Impl& self) { self.handler(code, text, request, reply, instance); }); \
    };                                                                                                        \
    if (handing_over) {                                                                                       \
      boost::asio::post(*io, deliver);                                                                        \
    } else {                                                                                                  \
      deliver();                                                                                              \
    }                                                                                                         \
  }

// The callback copies instance_uuid_ and io_ while the run lock is held, so a reply that arrives
// after a logout can be recognised by its old uuid. It also holds the request and the reply, which
// keeps both objects alive until the handler has run.
void Sync_Client_Lib_Impl::send_request_items(const Request_Ptr& request, const Reply_Ptr& reply) {
  Hand_Over guard;
  cloud_->request_server_items(request, reply, CV_SYNC_REPLY(on_sync_reply));
}

void Sync_Client_Lib_Impl::send_fallback_request_items(const Request_Ptr& request, const Reply_Ptr& reply) {
  Hand_Over guard;
  cloud_->request_server_items(request, reply, CV_SYNC_REPLY(on_fallback_reply));
}

// Shares on_sync_reply with send_request_items, so the answer to an upload runs through the same
// switch as the answer to an announcement; in_sync there is what makes the held-back flag changes
// final.
void Sync_Client_Lib_Impl::send_synchronize_items(const Request_Ptr& request, const Reply_Ptr& reply) {
  Hand_Over guard;
  cloud_->synchronize_items(request, reply, CV_SYNC_REPLY(on_sync_reply));
}

void Sync_Client_Lib_Impl::send_fallback_synchronize_items(const Request_Ptr& request, const Reply_Ptr& reply) {
  Hand_Over guard;
  cloud_->synchronize_items(request, reply, CV_SYNC_REPLY(on_fallback_reply));
}

// Starts a run only when each check passes. A caller must hold the run lock and cannot tell from
// the call whether a run began, since a refusal shows only in the status or the log.
void Sync_Client_Lib_Impl::request_sync(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  if (!account_ready_) return;
  if (!encryption_->has_active_key()) {
    log_line(LogLevel_INFO, "sync canceled - encryption not ready");
    return;
  }
  if (!sync_enabled_) {
    set_sync_status(lock, Sync_Status::sync_deactivated);
    return;
  }
  if (transaction_open_) {
    set_sync_status(lock, Sync_Status::refusing_to_sync);
    set_sync_status(lock, Sync_Status::idle);
    return;
  }
  if (status_ != Sync_Status::idle) {
    // Asked while a run is on (a push about another device's change, a change made here): that
    // run may have read the service before the change, so one more follows once it ends.
    run_again_ = true;
    set_sync_status(lock, status_.load());
    return;
  }
  // Asked only once the status is known to be idle, and start follows after the last check, so a
  // refused request does not begin a cooldown of its own.
  if (cooldown_ && cooldown_->mark_pending_if_running()) {
    set_sync_status(lock, Sync_Status::refusing_to_sync);
    set_sync_status(lock, Sync_Status::idle);
    return;
  }
  if (cooldown_) cooldown_->start();
  // Classes left from an earlier run must go first, or a failure in this run would make
  // abandon_upload clear versions it has nothing to do with.
  run_classes_.clear();
  upload_in_flight_ = false;
  // The null request tells send_sync_request to build the announcement itself.
  send_sync_request(lock, &Sync_Client_Lib_Impl::send_request_items, nullptr);
}

// Serves both halves of a run: with a null request it builds the announcement, with a filled one
// it sends the upload that compare_sync_remote prepared. If the account or session is missing
// nothing is sent, and the status goes back to idle so that a later request can start.
void Sync_Client_Lib_Impl::send_sync_request(Lock& lock, Sender sender, Request_Ptr request) {
  CVLOG_ASSERT(lock.owns_lock());
  set_sync_status(lock, Sync_Status::syncing);
  auto reply = std::make_shared<Sync_Reply>();
  if (!request) {
    request = std::make_shared<Sync_Request>();
    fill_request_classes(lock, request);
    // fill_request_classes empties the pointer when there is no account, so the test has to be
    // repeated after the call.
    if (!request) {
      set_sync_status(lock, Sync_Status::idle);
      return;
    }
  }
  if (prepare_request_session(lock, request)) {
    (this->*sender)(request, reply);
  } else {
    set_sync_status(lock, Sync_Status::idle);
  }
}

// Announces what this client holds: one class entry for each type that has a usable item, with the
// uuid and version of each such item but no content. A type without items gets no entry.
void Sync_Client_Lib_Impl::fill_request_classes(Lock& lock, Request_Ptr& request) {
  CVLOG_ASSERT(lock.owns_lock());
  auto account = owner_->sync_account_data();
  if (!account) {
    request.reset();
    return;
  }
  std::vector<Item_Ptr> items;
  items_->get_remote_item_copies(items);
  UUID global;
  if (account->get_global_items_uuid(global) != account::Account_Error::no_error) global = UUID();
  request->set_globalversion(global.to_string());
  // One slot per known type, 0 to 6, which is why is_known_type must pass before the index is
  // used. The pointers stay good while more entries are added, because a protobuf repeated message
  // field does not move its elements.
  Class_Data* entries[7] = {};
  for (const Item_Ptr& item : items) {
    Item_Type type = Item_Type::unknown;
    UUID uuid;
    UUID version;
    // An item without readable versions is left out of the announcement; the rest still go.
    if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type) ||
        H::get_item_uuid(item, uuid) != Item_Error::no_error ||
        H::get_sync_version_uuid(item, version) != Item_Error::no_error) {
      continue;
    }
    Class_Data*& entry = entries[static_cast<int>(type)];
    if (!entry) {
      entry = request->add_classes();
      entry->set_itemclass(static_cast<mycorvelant::proto::synchronization::Item_Class>(item_type_to_item_class(type)));
      UUID class_version;
      // A class whose version is missing or was cleared is announced under a new uuid, which
      // cannot match the service's version, so the class does not pass for up to date. The new
      // uuid is not written to the account here.
      if (account->get_class_version_uuid(type, class_version) != account::Account_Error::no_error ||
          class_version.equals(UUID())) {
        class_version = new_uuid();
      }
      entry->set_version(class_version.to_string());
    }
    auto* detail = entry->add_detail();
    detail->set_item_uuid(uuid.to_string());
    detail->set_item_version(version.to_string());
  }
}

// On failure the request pointer is emptied as well, so a caller must not use it after false. An
// empty session counts as a missing one.
bool Sync_Client_Lib_Impl::prepare_request_session(Lock& lock, Request_Ptr& request) {
  CVLOG_ASSERT(lock.owns_lock());
  auto account = owner_->sync_account_data();
  std::string session;
  if (!account || account->get_session(session) != account::Account_Error::no_error || session.empty()) {
    request.reset();
    return false;
  }
  request->set_session(session);
  UUID global;
  // When the global version cannot be read, whatever the request already carries stays: the nil
  // uuid for an announcement, nothing for an upload.
  if (account->get_global_items_uuid(global) == account::Account_Error::no_error) {
    request->set_globalversion(global.to_string());
  }
  return true;
}

// Stores the versions before the items behind them have been applied. With remember set, the
// classes go into run_classes_, so that abandon_upload can take the stored versions back if the
// run fails later.
void Sync_Client_Lib_Impl::store_remote_versions(const Sync_Reply& reply, account::Account_Data& account,
                                                 bool remember) {
  UUID global;
  if (global.from_string(reply.globalversion())) account.set_global_items_uuid(global);
  for (const Class_Data& entry : reply.classes()) {
    // The cast lets one comparison reject both ends: an enum value of -1 becomes 4294967295 and
    // fails the test just as 7 does.
    const auto wire = static_cast<uint32_t>(entry.itemclass());
    if (wire > 6) continue;
    const auto type = static_cast<Item_Type>(wire);
    UUID version;
    if (entry.version().empty()) {
      version = new_uuid();
    } else if (!version.from_string(entry.version())) {
      continue;  // not a uuid text: nothing stored
    }
    (void)account.set_class_version_uuid(type, version);
    // compare_sync_remote may add the same type again from the upload; a duplicate only means that
    // the class is cleared twice.
    if (remember) run_classes_.push_back(type);
  }
}

// Undoes what a failed run has recorded. Clearing the versions of the run's classes makes the next
// announcement send new uuids for them, so the service's changes that were not applied here are
// compared again. The status is left to the caller, which picks idle or invalid_password.
void Sync_Client_Lib_Impl::abandon_upload(Lock& lock) {
  CVLOG_ASSERT(lock.owns_lock());
  decision_.discard_pending();
  items_->clear_working_set();
  if (auto account = owner_->sync_account_data()) {
    for (Item_Type type : run_classes_) account->clear_class_version_uuid(type);
  }
  run_classes_.clear();
  upload_in_flight_ = false;
}

void Sync_Client_Lib_Impl::on_sync_reply(uint32_t code, const std::string& text, const Request_Ptr& request,
                                         const Reply_Ptr& reply, const UUID& instance) {
  (void)text;
  (void)request;
  if (code == 3) return;
  Lock lock(mutex_);
  // A reply for an instance that has since logged out belongs to no run of this one.
  if (!instance.equals(instance_uuid_)) return;
  // Notes under the lock that the owner is to be told; the call itself waits until the lock is
  // released at the end.
  bool in_sync_hook = false;
  if (code == 0) {
    const Sync_Error_Type t = sync_error_type_from_proto(static_cast<uint32_t>(reply->status()));
    post_error(t);
    auto account = owner_->sync_account_data();
    // Must come before the switch: the in_sync branch clears the versions of edited classes again,
    // and storing afterwards would undo that.
    if (account) store_remote_versions(*reply, *account, /*remember=*/t == Sync_Error_Type::not_in_sync);
    switch (t) {
      case Sync_Error_Type::session_expired:
        abandon_upload(lock);
        set_sync_status(lock, Sync_Status::idle);
        // Posted instead of called, because the run lock is still held here.
        boost::asio::post(*io_, [owner = owner_] { owner->relogin_with_credentials(); });
        break;
      case Sync_Error_Type::in_sync: {
        decision_.apply_accepted(*items_);
        // The 300 stored the service's class versions; a class edited since the run took its
        // copies still holds changes the service has not seen, so its next run must compare it.
        const uint32_t edited = edited_classes_.exchange(0);
        // One bit per type: a mask of 5 (bits 0 and 2) clears the versions of types 0 and 2 and
        // leaves the other five.
        for (uint32_t t = 0; t <= 6 && account; ++t) {
          if (edited & (1u << t)) account->clear_class_version_uuid(static_cast<Item_Type>(t));
        }
        items_->flush_item_events(
            [callbacks = callbacks_.load()](const auto& events) {
              if (callbacks) callbacks->on_item_events(events);
            },
            *io_);
        run_classes_.clear();
        upload_in_flight_ = false;
        in_sync_hook = true;
        // A set of changes too large for one request goes up in parts. After each accepted part
        // the comparison runs again; its result can be ignored, as in_sync_hook is already set.
        if (decision_.more_to_send() && account) {
          set_sync_status(lock, Sync_Status::comparing);
          compare_sync_remote(lock, reply);
        } else {
          set_sync_status(lock, Sync_Status::idle);
        }
        break;
      }
      case Sync_Error_Type::not_in_sync:
        // compare_sync_remote gives up the lock for a while and takes it back before it returns,
        // so the unlock at the end of this handler still has a lock to release. It returns true
        // only if the run ended without an upload.
        set_sync_status(lock, Sync_Status::comparing);
        in_sync_hook = compare_sync_remote(lock, reply);
        break;
      case Sync_Error_Type::collision:
        abandon_upload(lock);
        // The status has to be idle before request_sync, which would otherwise only set
        // run_again_. The cooldown may still hold the new run back.
        set_sync_status(lock, Sync_Status::idle);
        request_sync(lock);
        break;
      case Sync_Error_Type::overlimit: {
        decision_.discard_pending();
        const bool moved = decision_.handle_overlimit(*items_);
        abandon_upload(lock);
        set_sync_status(lock, Sync_Status::idle);
        // Another run is worth starting only if handle_overlimit reported a change; the same items
        // again would meet the same limit.
        if (moved) request_sync(lock);
        break;
      }
      default:
        abandon_upload(lock);
        set_sync_status(lock, Sync_Status::idle);
        break;
    }
  } else if (code == 4 || code == 10) {
    log_line(LogLevel_WARNING, "Sync temporary disabled due to many requests");
    post_error(Sync_Error_Type::request_blocked);
    abandon_upload(lock);
    set_sync_status(lock, Sync_Status::idle);
  } else if (code == 11) {
    log_line(LogLevel_WARNING, "Sync temporary disabled, server not reachable");
    post_error(Sync_Error_Type::connection_refused_now_blocked);
    abandon_upload(lock);
    set_sync_status(lock, Sync_Status::idle);
  } else {
    post_error(Sync_Error_Type::critical);
    abandon_upload(lock);
    set_sync_status(lock, Sync_Status::idle);
  }
  // The hook runs without the run lock, so the owner may call back into the client from it.
  lock.unlock();
  if (in_sync_hook) owner_->on_items_in_sync();
}

// Compares the local copies with the reply and either sends an upload or ends the run. Entered and
// left with the lock held, but released while the reply is decrypted and parsed, so anything read
// before that point may be out of date afterwards.
bool Sync_Client_Lib_Impl::compare_sync_remote(Lock& lock, const Reply_Ptr& reply) {
  CVLOG_ASSERT(lock.owns_lock());
  const UUID instance = instance_uuid_;
  std::vector<Item_Ptr> local;
  edited_classes_ = 0;  // edits from here on may miss this run's copies
  items_->get_remote_item_copies(local);
  lock.unlock();
  auto account = owner_->sync_account_data();
  std::vector<Item_Ptr> service;
  std::vector<Item_Type> not_in_db;
  // Separates the two ways reading can fail: read_server_reply calls the status callback for an
  // item that does not decrypt to a parsable one, but not for an unreadable add-on.
  bool key_failure = false;
  const bool read = account && decision_.read_server_reply(
                                   reply, service, [&](Sync_Status) { key_failure = true; }, not_in_db);
  lock.lock();
  // The status is left alone here, because it now belongs to the instance that came after the
  // logout.
  if (!instance.equals(instance_uuid_)) return false;  // logged out meanwhile
  if (!account) {
    abandon_upload(lock);
    set_sync_status(lock, Sync_Status::idle);
    return false;
  }
  if (!read) {
    // Reading may have noted some classes before it failed; without the reset the next comparison
    // would take them for classes listed in its own reply.
    decision_.reset_run();
    abandon_upload(lock);
    if (key_failure) {
      // While this status stands, request_sync starts no run and only sets run_again_.
      set_sync_status(lock, Sync_Status::invalid_password);
      boost::asio::post(*io_, [owner = owner_] { owner->post_sync_management_error(); });
    } else {
      // An add-on the service sent does not parse: the run ends rather than stay comparing.
      post_error(Sync_Error_Type::critical);
      set_sync_status(lock, Sync_Status::idle);
    }
    return false;
  }
  std::vector<Item_Pair> pairs;
  decision_.pair_items(pairs, local, service, not_in_db);
  Request_Ptr request;
  std::vector<Item_Event> too_large;
  ISync_Client_Lib_Func_Ptr* callbacks = callbacks_.load();
  decision_.decide(
      pairs, request, *items_,
      [this, callbacks](const IConst_Collision& collision) {
        uint64_t open = open_collisions_.load();
        // Counts up without wrapping: a failed exchange reloads open and tries again, and at
        // UINT64_MAX the loop ends and leaves the count there.
        while (open < UINT64_MAX && !open_collisions_.compare_exchange_weak(open, open + 1)) {
        }
        if (callbacks) callbacks->on_collision_event_Ptr(collision);
      },
      [&too_large](const UUID& uuid, Item_Type type) {
        too_large.emplace_back(std::string(), uuid, type, Sync_Event_Changes::max_size_reached);
      },
      account, not_in_db);
  if (!too_large.empty()) {
    post_item_events(
        std::move(too_large),
        [callbacks](const auto& events) {
          if (callbacks) callbacks->on_item_events(events);
        },
        *io_);
  }
  // The helper's class entries point into this request, so they must be dropped before another
  // decide fills a different one.
  decision_.reset_run();
  if (request) {
    // Building the upload stored a new version in the account for each of its classes. Remembering
    // them lets abandon_upload clear those versions if the upload fails.
    for (const Class_Data& entry : request->classes()) {
      run_classes_.push_back(static_cast<Item_Type>(entry.itemclass()));
    }
    upload_in_flight_ = true;
    send_sync_request(lock, &Sync_Client_Lib_Impl::send_synchronize_items, request);
    // The run is still open: flags are applied and the owner is told only when the upload is
    // answered.
    return false;
  }
  // Nothing to upload: the service's changes are applied now, and the run ends as an answered
  // upload would.
  decision_.apply_accepted(*items_);
  items_->flush_item_events(
      [callbacks](const auto& events) {
        if (callbacks) callbacks->on_item_events(events);
      },
      *io_);
  run_classes_.clear();
  set_sync_status(lock, Sync_Status::idle);
  return true;
}

// First step of the fallback. The callback is stored before sending because the reply handler
// reads it. It is called with the run lock held, so it must not call back into functions that take
// that lock.
bool Sync_Client_Lib_Impl::request_item_fallback(Fallback_Callback callback) {
  Lock lock(mutex_);
  fallback_callback_ = std::move(callback);
  return start_item_fallback_request(lock, &Sync_Client_Lib_Impl::send_fallback_request_items);
}

// Sends a request with only the session and the global version, no classes. The invalid_password
// status keeps request_sync from starting a run in the meantime.
bool Sync_Client_Lib_Impl::start_item_fallback_request(Lock& lock, Sender sender) {
  CVLOG_ASSERT(lock.owns_lock());
  auto request = std::make_shared<Sync_Request>();
  auto reply = std::make_shared<Sync_Reply>();
  status_ = Sync_Status::invalid_password;
  if (!prepare_request_session(lock, request)) {
    log_line(LogLevel_WARNING, "global version preparations failed");
    return false;
  }
  (this->*sender)(request, reply);
  return true;
}

// Second step, which sends the request that on_fallback_reply built from the answer to the first.
bool Sync_Client_Lib_Impl::run_item_fallback() {
  Lock lock(mutex_);
  return do_item_fallback(lock, &Sync_Client_Lib_Impl::send_fallback_synchronize_items, fallback_request_);
}

// Only the case without items reports through the callback. The other failures show just in the
// return value, so a caller has to check it.
bool Sync_Client_Lib_Impl::do_item_fallback(Lock& lock, Sender sender, const Request_Ptr& request) {
  CVLOG_ASSERT(lock.owns_lock());
  if (!request) {
    log_line(LogLevel_WARNING, "fallback item canceled -> no items");
    if (fallback_callback_) fallback_callback_(account::Fallback_Error::nothing_to_do);
    return false;
  }
  auto account = owner_->sync_account_data();
  std::string session;
  if (!account || account->get_session(session) != account::Account_Error::no_error) {
    log_line(LogLevel_WARNING, "fallback error: invalid account data: missing session");
    return false;
  }
  request->set_session(session);
  UUID global;
  if (account->get_global_items_uuid(global) != account::Account_Error::no_error) {
    log_line(LogLevel_WARNING, "fallback error: invalid account data: global version");
    return false;
  }
  request->set_globalversion(global.to_string());
  (this->*sender)(request, std::make_shared<Sync_Reply>());
  return true;
}

// Handles the answers to both steps. not_in_sync builds the request for run_item_fallback and
// leaves the status alone; in_sync ends the fallback and sets the status to idle, so normal runs
// can start again.
void Sync_Client_Lib_Impl::on_fallback_reply(uint32_t code, const std::string& text, const Request_Ptr& request,
                                             const Reply_Ptr& reply, const UUID& instance) {
  (void)request;
  Lock lock(mutex_);
  if (!instance.equals(instance_uuid_)) {
    log_line(LogLevel_WARNING, "invalid connection version");
    return;
  }
  auto done = [this](account::Fallback_Error e) {
    if (fallback_callback_) fallback_callback_(e);
  };
  if (code != 0) {
    log_line(LogLevel_WARNING, "fallback connection error: " + text);
    done(account::Fallback_Error::critical);
    return;
  }
  auto account = owner_->sync_account_data();
  if (account) store_remote_versions(*reply, *account, /*remember=*/false);
  const Sync_Error_Type t = sync_error_type_from_proto(static_cast<uint32_t>(reply->status()));
  switch (t) {
    case Sync_Error_Type::session_expired: done(account::Fallback_Error::session_expired); break;
    case Sync_Error_Type::in_sync:
      items_->mark_all_for_upload();
      // With all class versions gone, the next announcement uses new uuids throughout, so each
      // class is compared against the items just marked for upload.
      if (account) account->clear_class_version_uuids();
      done(account::Fallback_Error::no_error);
      set_sync_status(lock, Sync_Status::idle);
      break;
    case Sync_Error_Type::not_in_sync:
      fallback_request_ = decision_.build_fallback_request(fallback_request_, *items_, *reply);
      done(account::Fallback_Error::no_error);
      break;
    default:
      log_line(LogLevel_WARNING, std::string("fallback sync callback error: ") + sync_error_type_to_string(t));
      done(account::Fallback_Error::critical);
      break;
  }
}

}  // namespace com::corvelant::sync
