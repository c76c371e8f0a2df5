/*
 * Runs a complete sync client on one folder against an in-process account service, so that tests
 * can edit items, start runs and restart a device. Building opens or creates the local key, opens
 * the account key, and loads the stored items and account record from SQLite; a folder without a
 * record gets a fresh account from the service. Edits gather in an open transaction, start_run
 * ends it, and the status notices recorded by Test_Owner tell when that run is over. Those notices
 * arrive from the client's side while the test waits, so Test_Owner keeps them under a mutex with
 * a condition variable. Only save() writes items and account to disk, and a restart goes back to
 * what it last stored.
 */
#include "sync_device/sync_device.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "account_service/cloud_client_support.h"
#include "sync_device/run_count.h"
#include "cloud/cloud_sync.h"
#include "interfaces/std_wrappers.h"

namespace cvtest::sync {

namespace {

namespace cs = com::corvelant::sync;
namespace ci = com::corvelant::interfaces;
namespace cloud = com::corvelant::mycorvelant::sync;
using Account = com::corvelant::account::Account_Data;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;
using Out = ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>>;
using Limits = ci::Std_Wrapper_IMap<Item_Type, int>;
using namespace std::chrono_literals;
using cvtest::account::endpoints_at;

Limits all_limits(int limit) {
  Limits limits;
  // The object that insert returns is not needed here, so it is released at once.
  for (int t = 0; t <= 6; ++t) limits.insert(static_cast<Item_Type>(t), limit)->release();
  return limits;
}

// The key file: written once with mode 0600 from the start (never readable by others, not even
// between creating and restricting it).
std::string read_or_make_key(const std::string& path) {
  // Any failure to open leads on to creating the file. O_EXCL below then refuses a file that
  // exists but could not be opened, so an existing key is never replaced by a new one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string key(32, '\0');
    const ssize_t got = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A file of 31 bytes or fewer is refused rather than padded, since items stored under the real
    // key would not open with another one.
    if (got != static_cast<ssize_t>(key.size())) throw std::runtime_error("damaged key file " + path);
    return key;
  }
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
    throw std::runtime_error("no random bytes for the local key");
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create key file " + path);
  const ssize_t put = ::write(fd, key.data(), key.size());
  // The key is flushed to disk before the caller gets it, so nothing is stored under a key that
  // has not been synced.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (put != static_cast<ssize_t>(key.size()) || !synced) throw std::runtime_error("cannot write key file " + path);
  return key;
}

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      // SQLite normally hands out a handle even when opening fails, and the destructor does not
      // run for a constructor that throws, so it is closed here.
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path);
    }
    exec("CREATE TABLE IF NOT EXISTS items(position INTEGER PRIMARY KEY, entry BLOB NOT NULL);"
         "CREATE TABLE IF NOT EXISTS account(id INTEGER PRIMARY KEY CHECK (id = 1), record BLOB NOT NULL);");
  }
  ~Database() { sqlite3_close(db_); }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool insert(const char* sql, int64_t position, const std::string& blob) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(stmt, 1, position);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the statement does not
    // depend on the lifetime of `blob`.
    sqlite3_bind_blob(stmt, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return ok;
  }
  std::vector<std::string> column(const char* sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(stmt, 0);
      rows.emplace_back(static_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

Account_Service::Account_Service() {
  sync.install(peer);
  messenger.install(peer);
}

// ---- Test_Owner

template <class F>
void Test_Owner::note(F f) {
  std::lock_guard lock(mutex_);
  f();
  // Each recorded notice wakes the waiter, which then recounts the runs; notices that end no run
  // merely send it back to waiting.
  cv_.notify_all();
}

void Test_Owner::on_sync_error(Sync_Error_Type e) { note([&] { errors_.push_back(e); }); }
void Test_Owner::on_sync_status(Sync_Status s) { note([&] { statuses_.push_back(s); }); }
void Test_Owner::on_item_events(const ci::IConst_Vector<const cs::IItem_Event*>&) {}
void Test_Owner::on_collision_event_Ptr(const cs::IConst_Collision& c) {
  note([&] { ++collisions_; });
  // Called after note() has released mutex_, so a handler may ask collisions() without a deadlock,
  // and the count it sees already includes this collision.
  if (on_collision) on_collision(c);
}
std::shared_ptr<Account> Test_Owner::sync_account_data() { return std::atomic_load(&account); }
void Test_Owner::post_sync_management_error() { note([&] { ++key_failures_; }); }
void Test_Owner::on_items_in_sync() {
  // The hook runs with hook_mutex_ held, which is what lets set_in_sync_hook wait for a call under
  // way. The mutex is not recursive, so a hook must not replace or clear itself.
  std::lock_guard lock(hook_mutex_);
  if (in_sync_hook_) in_sync_hook_();
}

void Test_Owner::set_in_sync_hook(std::function<void()> hook) {
  // Declared outside the locked block so that the former hook, with whatever it captured, is
  // destroyed after hook_mutex_ is released.
  std::function<void()> old;
  {
    std::lock_guard lock(hook_mutex_);
    old = std::exchange(in_sync_hook_, std::move(hook));
  }
}

int Test_Owner::runs_ended() {
  std::lock_guard lock(mutex_);
  return runs_ended_in(statuses_);
}

// `n` is a total since this owner was created, not a number of further runs. With the notices
// syncing, idle, idle, syncing, invalid_password the count is 2: the second idle follows no
// syncing and adds nothing. False after 60 seconds without reaching `n`.
bool Test_Owner::wait_runs(int n) {
  // The count is read under the lock the notices are written under, so a run that ends between the
  // check and the wait still wakes it.
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, 60s, [&] { return runs_ended_in(statuses_) >= n; });
}

int Test_Owner::errors(Sync_Error_Type e) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(errors_.begin(), errors_.end(), e));
}
int Test_Owner::key_failures() {
  std::lock_guard lock(mutex_);
  return key_failures_;
}
int Test_Owner::collisions() {
  std::lock_guard lock(mutex_);
  return collisions_;
}
Sync_Status Test_Owner::last_status() {
  std::lock_guard lock(mutex_);
  // Before the first notice the answer is idle, the same as after a run that ended well;
  // runs_ended() tells the two apart.
  return statuses_.empty() ? Sync_Status::idle : statuses_.back();
}

// ---- Sync_Device

struct Sync_Device::Io_Thread : cvtest::account::IoThread {};

Sync_Device::Sync_Device(Account_Service& service, std::string folder, Local_Key key)
    : service_(service), folder_(std::move(folder)), key_mode_(key) {
  std::filesystem::create_directories(folder_);
  build();
}

void Sync_Device::build() {
  // A failed build leaves no thread running behind the exception.
  try {
    build_parts();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the parts already made are taken
    // down here. tear_down() copes with parts that are still null.
    tear_down();
    throw;
  }
}

Sync_Device::~Sync_Device() { tear_down(); }

// The order matters: the RPC client is shut down first, then the sync client that uses it goes,
// then the RPC client, then the I/O thread they both run on. The owner goes last, because
// callbacks may reach it until that thread has ended.
void Sync_Device::tear_down() {
  if (rpc_) rpc_->shutdown();
  client_.reset();
  rpc_.reset();
  io_.reset();
  owner_.reset();
}

void Sync_Device::build_parts() {
  local_key_ = key_mode_ == Local_Key::random ? read_or_make_key(key_path()) : std::string();
  owner_ = std::make_unique<Test_Owner>();
  io_ = std::make_unique<Io_Thread>();
  auto encryption = std::make_shared<cs::encryption::Encryption>();
  // The first device built on the service makes the wrapped key and leaves it there; later devices
  // find it and open the same account key.
  if (service_.wrapped_key.empty()) {
    service_.wrapped_key = encryption->create_account_key(service_.login_hash, service_.item_key, service_.uuid_text);
  }
  // Each device has an Encryption object of its own, so this check is also made by the device that
  // has just created the key.
  if (encryption->check_encryption_version(service_.wrapped_key, service_.login_hash, service_.item_key,
                                           service_.uuid_text) != 0) {
    throw std::runtime_error("the account key does not open");
  }
  cloud::Cloud_Sync_Options options;
  options.http.timeout_ms_for_tests = 10000;
  options.shuffle_seed = 1;
  rpc_ = std::make_shared<cloud::Cloud_Sync_Impl>(io_->io, endpoints_at(service_.peer), 30, options);
  cs::Sync_Client_Options client_options;
  // Without a cooldown, tests can ask for runs one right after another.
  client_options.cooldown = 0ms;
  client_ = std::make_unique<cs::Sync_Client_Lib_Impl>(&io_->io, encryption, owner_.get(), rpc_, client_options);

  Database db(database_path());
  const std::vector<std::string> entries = db.column("SELECT entry FROM items ORDER BY position");
  const std::vector<std::string> records = db.column("SELECT record FROM account");
  In stored(entries);
  // A new folder passes an empty list here. This comes before the account record is read, because
  // that record is decrypted through the client, which receives the local key in this call.
  if (client_->init(owner_.get(), stored, Str(local_key_)) != Item_Error::no_error) {
    throw std::runtime_error("the stored items do not load");
  }
  auto account = std::make_shared<Account>();
  if (!records.empty()) {
    std::string plain = records.front();
    // With Local_Key::empty the record was saved as plain bytes and is parsed as it stands; save()
    // makes the same choice by the same test.
    if (!local_key_.empty()) {
      ci::Std_Wrapper_String<std::string> out;
      if (!client_->decrypt_with_item_master_key(Str(records.front()), out)) {
        throw std::runtime_error("the stored account record does not open");
      }
      plain = out.str();
    }
    if (account->load(plain) != com::corvelant::account::Account_Error::no_error) {
      throw std::runtime_error("the stored account record does not parse");
    }
  } else {
    // A fresh device: the login gives it the session, the limits and the wrapped key.
    account->set_email("user@example.test");
    account->set_password(service_.login_hash);
    account->set_key(service_.wrapped_key);
    account->set_push_token("push token");
    cs::UUID uuid;
    uuid.from_string(service_.uuid_text);
    account->set_uuid(uuid);
    account->set_session(Account_Service::session);
    (void)account->set_limits(all_limits(10000));
  }
  owner_->account = account;
  // Set for a restored device as well as a fresh one, whatever limits its account record holds.
  client_->item_manager().set_limits(all_limits(10000));
  ready_ = false;  // the first run() makes the account ready, which starts that run
}

cloud::ICloud_Sync& Sync_Device::cloud() { return *rpc_; }

// Edits and run results since the last save() are lost. The owner, client and RPC objects are new,
// so references taken from owner(), client() or cloud() before are dead, hooks must be set again,
// and runs_ended() starts from 0.
void Sync_Device::restart() {
  tear_down();
  build();
}

void Sync_Device::hold_edits() { (void)client_->begin_transaction(); }

Item_Error Sync_Device::add(const Record& r) {
  hold_edits();
  return client_->add_item(static_cast<int>(Sync_Location::remote), Str(r.SerializeAsString()));
}

Item_Error Sync_Device::update(const Record& r) {
  hold_edits();
  return client_->update_item(static_cast<int>(Sync_Location::remote), Str(r.SerializeAsString()));
}

Item_Error Sync_Device::remove(const std::string& uuid_text) {
  hold_edits();
  cs::UUID uuid;
  if (!uuid.from_string(uuid_text)) return Item_Error::invalid_uuid;
  return client_->delete_item(static_cast<int>(Sync_Location::remote), uuid);
}

int Sync_Device::start_run() {
  // Read before anything below can start a run. If a quick run ended before the count was taken,
  // run() would wait for one more that never comes: with 3 runs ended, this gives 3 and run()
  // waits for the 4th.
  const int before = owner_->runs_ended();
  int changes = 0;
  if (!ready_) {
    ready_ = true;
    (void)client_->end_transaction(changes);
    // The transaction is ended first, so that the held edits are already in place when the account
    // becomes ready and the first run begins.
    client_->set_account_ready(true);
    return before;
  }
  // Ending a transaction that holds changes starts the run by itself. Only when there were none is
  // sync_now asked for one, and -1 is returned if it refuses.
  if (client_->end_transaction(changes) == Item_Error::no_changes && client_->sync_now() != Item_Error::no_error) {
    return -1;
  }
  return before;
}

bool Sync_Device::run() {
  const int before = start_run();
  return before >= 0 && owner_->wait_runs(before + 1);
}

Record Sync_Device::get(Sync_Location location, const std::string& uuid_text) {
  cs::UUID uuid;
  ci::Std_Wrapper_String<std::string> out;
  Record r;
  // A malformed uuid and an absent item give the same result, an empty record.
  if (!uuid.from_string(uuid_text) || client_->item_manager().get_item(location, uuid, out) != Item_Error::no_error)
    return r;
  r.ParseFromString(out.str());
  return r;
}

std::map<std::string, std::string> Sync_Device::remote_payloads() {
  Out local, remote;
  // The call fills both locations; the local list is dropped.
  client_->get_all_items(local, remote);
  std::map<std::string, std::string> result;
  for (uint64_t i = 0; i < remote.size(); ++i) {
    Record r;
    r.ParseFromString(std::string(remote.at(i)->data(), remote.at(i)->size()));
    result[r.item_uuid()] = payload(r);
  }
  return result;
}

std::string Sync_Device::payload(const Record& r) {
  // Works on a copy without the four fields that may differ between devices holding the same item,
  // so two devices in sync give equal bytes for it.
  Record copy = r;
  copy.clear_manipulated();
  copy.clear_last_known_version();
  copy.clear_timestamp();
  copy.clear_sync_version_uuid();
  std::string bytes;
  copy.SerializeToString(&bytes);  // deterministic enough for one build: same message, same order
  return bytes;
}

bool Sync_Device::save() {
  Out exported;
  // Everything that can fail in the client is done before the database is opened, so such a
  // failure leaves the earlier save as it was.
  if (client_->export_items(exported) != Item_Error::no_error) return false;
  auto account = owner_->sync_account_data();
  if (!account) return false;
  std::string record = account->serialize_for_storage();
  if (!local_key_.empty()) {
    ci::Std_Wrapper_String<std::string> out;
    if (!client_->encrypt_with_item_master_key(Str(record), out)) return false;
    record = out.str();
  }
  Database db(database_path());
  // IMMEDIATE takes the write lock at the start, so a busy database is noticed before any row is
  // deleted.
  if (!db.exec("BEGIN IMMEDIATE")) return false;
  bool ok = db.exec("DELETE FROM items");
  for (uint64_t i = 0; ok && i < exported.size(); ++i) {
    // The position keeps the exported order, which build_parts() restores with ORDER BY.
    ok = db.insert("INSERT INTO items(position, entry) VALUES(?1, ?2)", static_cast<int64_t>(i),
                   std::string(exported.at(i)->data(), exported.at(i)->size()));
  }
  // The account table allows only the id 1, so this replaces the single record rather than adding
  // another.
  ok = ok && db.insert("INSERT OR REPLACE INTO account(id, record) VALUES(?1, ?2)", 1, record);
  if (!ok) {
    db.exec("ROLLBACK");
    return false;
  }
  return db.exec("COMMIT");
}

// ---- records

std::string uuid_of(int n) {
  char text[40];
  // The number is written in hexadecimal: 10 ends in 00000000000a. The text is 24 + 12 = 36
  // characters, which with the closing zero fits the 40 bytes.
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", n);
  return text;
}

namespace {
// The item uuid depends on `n` alone, whatever the type, so a bookmark and a folder in one test
// need different numbers. The version uuid is new on each call.
Record base(Item_Type type, int n, const std::string& parent) {
  Record r;
  r.set_item_uuid(uuid_of(n));
  r.set_item_type(static_cast<uint32_t>(type));
  r.set_sync_version_uuid(cs::new_uuid().to_string());  // an item meant for the account
  if (!parent.empty()) r.set_parent(parent);
  return r;
}
}  // namespace

// `parent` is the uuid text of a folder, e.g. uuid_of(1) for folder(1, ...); when empty the field
// stays unset. Number 7 gives the address voice7.example.test.
Record bookmark(int n, const std::string& name, const std::string& parent) {
  Record r = base(Item_Type::bookmark, n, parent);
  r.mutable_bookmark()->set_name(name);
  r.mutable_bookmark()->set_address("voice" + std::to_string(n) + ".example.test");
  r.mutable_bookmark()->set_port(9987);
  return r;
}

Record folder(int n, const std::string& name) {
  Record r = base(Item_Type::item_folder, n, {});
  r.mutable_item_folder()->set_folder_name(name);
  return r;
}

Record identity(int n, const std::string& nickname) {
  Record r = base(Item_Type::identity, n, {});
  r.mutable_identity()->set_nickname(nickname);
  // Derived from the number, so building identity 3 again for an update keeps "identity-3" while
  // the nickname may change.
  r.mutable_identity()->set_unique_identity("identity-" + std::to_string(n));
  return r;
}

}  // namespace cvtest::sync
