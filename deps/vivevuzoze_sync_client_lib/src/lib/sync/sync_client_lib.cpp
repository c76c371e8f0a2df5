// The sync client's object, its item operations and the account manager's operations. The run
// itself (requests, replies, comparison, fallback) is in sync_client_run.cpp.
#include "sync/sync_client_lib.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "account_data/account_data.h"
#include "corvelog/log.h"
#include "interfaces/std_wrappers.h"
#include "sync/sync_client_liveness.h"

namespace com::corvelant::sync {

// decision_ and items_ take the member encryption_, because the parameter has been moved from by
// then; this relies on encryption_ being declared ahead of them in the class.
Sync_Client_Lib_Impl::Sync_Client_Lib_Impl(boost::asio::io_context* io,
                                           std::shared_ptr<encryption::Encryption> encryption,
                                           Sync_Client_Owner* owner, std::shared_ptr<Cloud> cloud,
                                           Sync_Client_Options options)
    : encryption_(std::move(encryption)),
      decision_(encryption_),
      io_(io),
      owner_(owner),
      items_(std::make_shared<Item_Manager>(encryption_)),
      cloud_(std::move(cloud)),
      options_(std::move(options)),
      liveness_(std::make_shared<Liveness>(this)) {
  {
    Lock lock(mutex_);
    instance_uuid_ = new_uuid();
  }
  // Runs under the item lock: it only touches the account record, whose lock comes after.
  items_->set_class_changed_callback([this](Item_Type type) {
    // One bit per class: a type with the value 3 sets 1u << 3, which is 8. The mask is atomic
    // because the run lock cannot be taken here; it comes before the item lock, which the caller
    // already holds.
    edited_classes_.fetch_or(1u << static_cast<uint32_t>(type));
    if (auto account = owner_->sync_account_data()) account->clear_class_version_uuid(type);
  });
}

Sync_Client_Lib_Impl::~Sync_Client_Lib_Impl() {
  // First wait out a timer action under way and keep later ones from running: an action restarts
  // the cooldown timer, which must not happen while the timer is being destroyed.
  liveness_->end();
  interval_.reset();
  cooldown_.reset();
}

Item_Error Sync_Client_Lib_Impl::init(ISync_Client_Lib_Func_Ptr* callbacks, const Strings_In& stored,
                                      const interfaces::IConst_String& master_key) {
  // The action holds only a weak reference, so a timer that fires once the client is gone finds
  // nothing to run.
  auto action = [weak = std::weak_ptr<Liveness>(liveness_)] {
    Liveness::with(weak, [](Sync_Client_Lib_Impl& self) {
      Lock lock(self.mutex_);
      self.request_sync(lock);
    });
  };
  cooldown_ = std::make_unique<Sync_Cooldown_Timer>(action, io_, options_.cooldown, options_.clock);
  callbacks_ = callbacks;
  items_->clear();
  const Item_Error loaded = items_->load_items(stored, master_key);
  if (loaded != Item_Error::no_error) return loaded;
  // Set only after a successful load, so a first init that fails leaves sync_now answering
  // not_initialized. If the account became ready earlier, set_account_ready could not request a
  // run yet, and the request below makes up for it.
  initialised_ = true;
  if (account_ready_) {
    Lock lock(mutex_);
    request_sync(lock);
  }
  return Item_Error::no_error;
}

int Sync_Client_Lib_Impl::begin_transaction() {
  bool expected = false;
  if (!transaction_open_.compare_exchange_strong(expected, true)) return 1;
  changes_in_transaction_ = 0;
  return 0;
}

// Turns the changes of a transaction into one run request: an add and an update that both succeed
// give changes = 2 and a single request. change_rule counts before it looks at the location, so a
// transaction with local changes alone asks for a run too.
Item_Error Sync_Client_Lib_Impl::end_transaction(int& changes) {
  transaction_open_ = false;
  changes = changes_in_transaction_.exchange(0);
  if (changes == 0) return Item_Error::no_changes;
  Lock lock(mutex_);
  request_sync(lock);
  return Item_Error::no_error;
}

void Sync_Client_Lib_Impl::set_sync_enabled(bool on) {
  if (on) {
    Lock lock(mutex_);
    set_sync_status(lock, Sync_Status::idle);
    sync_enabled_ = true;
    request_sync(lock);
    return;
  }
  // Switching sync on again does not restart this timer; that takes another start_sync_intervall.
  if (interval_) interval_->stop();
  items_->drop_remote_items();
  Lock lock(mutex_);
  set_sync_status(lock, Sync_Status::sync_deactivated);
  sync_enabled_ = false;
}

// Decides what follows an item operation: a failure asks for nothing, an open transaction only
// counts, and otherwise a change at the remote location requests a run. Callers must not hold the
// run lock, which is taken here and is not recursive.
void Sync_Client_Lib_Impl::change_rule(Item_Error result, Sync_Location location) {
  if (result != Item_Error::no_error) return;
  if (transaction_open_) {
    ++changes_in_transaction_;
    return;
  }
  if (location != Sync_Location::remote) return;
  Lock lock(mutex_);
  request_sync(lock);
}

Item_Error Sync_Client_Lib_Impl::add_item(int location, const interfaces::IConst_String& item) {
  const auto where = static_cast<Sync_Location>(location);
  if (!sync_enabled_ && where == Sync_Location::remote) return Item_Error::deactivated;
  const Item_Error result = items_->add_item(where, item, /*force_default=*/false);
  change_rule(result, where);
  return result;
}

Item_Error Sync_Client_Lib_Impl::delete_item(int location, const IUUID& uuid) {
  interfaces::Std_Wrapper_String<std::string> text;
  uuid.to_text(text);
  UUID parsed;
  if (!parsed.from_string(text.str())) return Item_Error::invalid_uuid;
  const auto where = static_cast<Sync_Location>(location);
  const Item_Error result = items_->delete_item(where, parsed);
  change_rule(result, where);
  return result;
}

Item_Error Sync_Client_Lib_Impl::update_item(int location, const interfaces::IConst_String& item) {
  const auto where = static_cast<Sync_Location>(location);
  const Item_Error result = items_->update_item(where, item);
  change_rule(result, where);
  return result;
}

Item_Error Sync_Client_Lib_Impl::get_item(int location, const IUUID& uuid, interfaces::IString& out) {
  interfaces::Std_Wrapper_String<std::string> text;
  uuid.to_text(text);
  UUID parsed;
  if (!parsed.from_string(text.str())) return Item_Error::invalid_uuid;
  return items_->get_item(static_cast<Sync_Location>(location), parsed, out);
}

Item_Error Sync_Client_Lib_Impl::change_default_item(const interfaces::IConst_String& current_default,
                                                     const interfaces::IConst_String& new_default) {
  const Item_Error result = items_->change_default_item(current_default, new_default);
  if (result != Item_Error::no_error) return result;
  // There is no location to test here, so outside a transaction a successful change of default
  // requests a run in any case.
  if (transaction_open_) {
    ++changes_in_transaction_;
  } else {
    Lock lock(mutex_);
    request_sync(lock);
  }
  return result;
}

Item_Error Sync_Client_Lib_Impl::change_default_item(const IUUID& uuid) {
  const Item_Error result = items_->change_default_item(uuid);
  if (result != Item_Error::no_error) return result;
  if (transaction_open_) {
    ++changes_in_transaction_;
  } else {
    Lock lock(mutex_);
    request_sync(lock);
  }
  return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::sync_now() {
  Lock lock(mutex_);
  auto account = owner_->sync_account_data();
  // A missing init or account is reported ahead of disabled sync. no_error means only that a run
  // was requested, not that it succeeded.
  if (!initialised_ || !account_ready_ || !account || !account->is_complete()) return Item_Error::not_initialized;
  if (!sync_enabled_) return Item_Error::deactivated;
  request_sync(lock);
  return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::start_sync_intervall(int seconds) {
  if (!initialised_ || !account_ready_) return Item_Error::not_initialized;
  // With the default unit of 1000 ms, 5 gives 5000 ms, while 0 or -3 is raised to 1 and gives 1000
  // ms.
  const auto interval = options_.interval_unit * std::max(seconds, 1);
  if (interval_) {
    interval_->restart(interval);
  } else {
    auto action = [weak = std::weak_ptr<Liveness>(liveness_)] {
      Liveness::with(weak, [](Sync_Client_Lib_Impl& self) {
        Lock lock(self.mutex_);
        self.request_sync(lock);
      });
    };
    interval_ = std::make_unique<Sync_Interval_Timer>(action, io_, interval, options_.clock);
  }
  return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::stop_sync_intervall() {
  if (!interval_) return Item_Error::not_initialized;
  interval_->stop();
  return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::solve_collision(const IConst_Collision& collision, Collision_Options option) {
  const Item_Error result = items_->solve_collision(collision, option);
  if (result != Item_Error::no_error) return result;
  // Lowers the count without passing zero; a failed exchange reloads open, and after the loop open
  // holds the count before the decrement. With two collisions, the first solution ends with open =
  // 2 and asks for nothing, the second with open = 1 and requests the run.
  uint64_t open = open_collisions_.load();
  while (open > 0 && !open_collisions_.compare_exchange_weak(open, open - 1)) {
  }
  // Posted: the UI may solve a collision from inside on_collision_event_Ptr, which runs under
  // the run lock.
  if (open == 1) post_run_request();
  return result;
}

Item_Error Sync_Client_Lib_Impl::get_limits(interfaces::IMap<Item_Type, int>& out) {
  Lock lock(mutex_);
  auto account = owner_->sync_account_data();
  if (!account || account->get_limits(out) != account::Account_Error::no_error) return Item_Error::not_initialized;
  return Item_Error::no_error;
}

bool Sync_Client_Lib_Impl::has_item_master_key() { return items_->has_item_master_key(); }

bool Sync_Client_Lib_Impl::encrypt_with_item_master_key(const interfaces::IConst_String& in,
                                                        interfaces::IString& out) {
  // The plain side is the account record, with its secrets: the copy made here is wiped.
  std::string plain(in.data(), in.size());
  const std::string result = items_->encrypt_with_item_master_key(plain);
  cvplatform::wipe(plain);
  out.assign(result.data(), result.size());
  return !result.empty();
}

bool Sync_Client_Lib_Impl::decrypt_with_item_master_key(const interfaces::IConst_String& in,
                                                        interfaces::IString& out) {
  std::string result = items_->decrypt_with_item_master_key(std::string(in.data(), in.size()));
  out.assign(result.data(), result.size());
  // Taken before the wipe, so the answer does not depend on what the wipe leaves in result.
  const bool opened = !result.empty();
  cvplatform::wipe(result);
  return opened;
}

std::string Sync_Client_Lib_Impl::derive_local_key() {
  auto account = owner_->sync_account_data();
  std::string uuid;
  if (!account || account->get_uuid_string(uuid) != account::Account_Error::no_error) return {};
  return derive_local_key_from(uuid);
}

// The account uuid goes into the salt, which ties the key for a given text to the account;
// derive_local_key passes the uuid as the text too. Without an account record or its uuid the
// result is empty, so callers must check for that before using it as a key.
std::string Sync_Client_Lib_Impl::derive_local_key_from(const std::string& text) {
  auto account = owner_->sync_account_data();
  std::string uuid;
  if (!account || account->get_uuid_string(uuid) != account::Account_Error::no_error) return {};
  return encryption::derive_base64_key(text + local_key_label, uuid + local_salt_label, 10000);
}

void Sync_Client_Lib_Impl::set_account_ready(bool ready) {
  Lock lock(mutex_);
  if (auto account = owner_->sync_account_data()) {
    interfaces::Std_Wrapper_IMap<Item_Type, int> limits;
    if (account->get_limits(limits) == account::Account_Error::no_error) items_->set_limits(limits);
  }
  account_ready_ = ready;
  if (initialised_ && account_ready_ && status_ != Sync_Status::invalid_password) {
    // Written directly rather than through set_sync_status, so the UI gets no idle notice from
    // this step.
    if (status_ == Sync_Status::sync_deactivated) status_ = Sync_Status::idle;
    request_sync(lock);
  } else {
    set_sync_status(lock, Sync_Status::sync_deactivated);
  }
}

// Clears under one lock what a run may have left behind, so no staged decision or upload mark of
// the old account carries over to the next. With account_ready_ false, sync_now refuses until
// set_account_ready(true).
void Sync_Client_Lib_Impl::reset_on_logout() {
  Lock lock(mutex_);
  items_->drop_remote_items();
  decision_.discard_pending();
  run_classes_.clear();
  upload_in_flight_ = false;
  account_ready_ = false;
  status_ = Sync_Status::idle;
}

void Sync_Client_Lib_Impl::renew_instance_uuid() {
  Lock lock(mutex_);
  instance_uuid_ = new_uuid();
}

// Going through set_sync_status also clears account_ready_. unblock_sync resets only the status,
// so sync_now keeps answering not_initialized until the account is declared ready again.
void Sync_Client_Lib_Impl::block_sync() {
  Lock lock(mutex_);
  set_sync_status(lock, Sync_Status::invalid_password);
}

void Sync_Client_Lib_Impl::unblock_sync() { status_ = Sync_Status::idle; }

void Sync_Client_Lib_Impl::set_sync_status(Lock& lock, Sync_Status status) {
  CVLOG_ASSERT(lock.owns_lock());
  status_ = status;
  if (status == Sync_Status::invalid_password) account_ready_ = false;
  // The run that was put off is posted, not started here, because the caller still holds the run
  // lock and may be in the middle of ending a run.
  if (status == Sync_Status::idle && run_again_) {
    run_again_ = false;
    post_run_request();
  }
  if (auto* callbacks = callbacks_.load()) {
    // Posting keeps the UI's code out from under the run lock, so it may call the client again.
    // The bare pointer is copied, so the callbacks object must outlive the notices still queued.
    boost::asio::post(*io_, [callbacks, status] { callbacks->on_sync_status(status); });
  }
}

void Sync_Client_Lib_Impl::post_error(Sync_Error_Type error) {
  if (auto* callbacks = callbacks_.load()) {
    boost::asio::post(*io_, [callbacks, error] { callbacks->on_sync_error(error); });
  }
}

// Asks for a run from code that may already hold the run lock: the lock is taken later, when the
// I/O context runs the handler. If the client has ended by then, the weak reference makes the
// handler do nothing.
void Sync_Client_Lib_Impl::post_run_request() {
  boost::asio::post(*io_, [weak = std::weak_ptr<Liveness>(liveness_)] {
    Liveness::with(weak, [](Sync_Client_Lib_Impl& self) {
      Lock lock(self.mutex_);
      self.request_sync(lock);
    });
  });
}

}  // namespace com::corvelant::sync
