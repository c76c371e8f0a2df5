// The in-memory store of the logged-in account's synchronisable items: per class (0 to 6) one
// list at location local and one at location remote, a uuid index, the observer that keeps the
// class rules, the staging of the service's changes during a run, collision resolution, and the
// stored list's import and export under the item master key. It keeps no file: its caller
// keeps the exported list.
//
// Threads: the UI's item operations, the sync run's reply thread and the account manager call
// it concurrently. The item lock guards the lists, the index, the working set, the pending
// events and the uploaded additions; lock order: item lock, then the observer's mutex, then the
// account data store's lock (taken by the class-changed callback). The class-changed callback
// runs under the item lock and must not call back in. The master key has a lock of its own
// (taken after the item lock), and the two general operations on the item manager's own
// encryption are serialised by a third, since each replaces the salt the other would use.
// Nothing here throws to its caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "secret_memory/secret_bytes.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/interfaces.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_event.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_observer.h"

namespace com::corvelant::sync {

class Item_Manager {
 public:
  using Lock = std::unique_lock<std::mutex>;
  using Manipulator = std::function<Item_Error(Lock&, std::vector<Item_Ptr>&, const Item_Ptr&)>;
  using Class_Changed = std::function<void(Item_Type)>;
  using Strings_Out = interfaces::IVector<interfaces::IString* const>;
  using Strings_In = interfaces::IConst_Vector<const interfaces::IConst_String*>;

  explicit Item_Manager(std::shared_ptr<encryption::Encryption> shared_encryption);
  Item_Manager(const Item_Manager&) = delete;
  Item_Manager& operator=(const Item_Manager&) = delete;

  // Called once, before any other operation can run.
  void set_class_changed_callback(Class_Changed callback);

  // Local operations.
  [[nodiscard]] Item_Error add_item(Sync_Location location, const interfaces::IConst_String& bytes,
                                    bool force_default);
  [[nodiscard]] Item_Error update_item(Sync_Location location, const interfaces::IConst_String& bytes);
  // No location test and no observer check: for callers that already checked the item.
  [[nodiscard]] Item_Error update_item(Sync_Location location, const Item_Ptr& item);
  // Soft delete: an item that has been on the service stays, marked deleted, until that reaches it.
  [[nodiscard]] Item_Error delete_item(Sync_Location location, const UUID& uuid);
  // Hard delete without a class-changed report.
  [[nodiscard]] Item_Error remove_item(Sync_Location location, const UUID& uuid);
  [[nodiscard]] Item_Error get_item(Sync_Location location, const UUID& uuid, interfaces::IString& out);
  void get_bookmarks(Strings_Out& local, Strings_Out& remote);
  void get_identities(Strings_Out& local, Strings_Out& remote);
  void get_whisper_lists(Strings_Out& local, Strings_Out& remote);
  void get_hotkey_profiles(Strings_Out& local, Strings_Out& remote);
  void get_add_ons(Strings_Out& local, Strings_Out& remote);
  void get_configs(Strings_Out& local, Strings_Out& remote);
  void get_item_folders(Strings_Out& local, Strings_Out& remote);
  void get_all_items(Strings_Out& local, Strings_Out& remote);
  // Both locations, deleted-marked items included.
  int get_item_count(Item_Type type);
  // The remote configuration item, else the local one, else (remote, an empty record).
  std::pair<Sync_Location, std::shared_ptr<Item>> get_config_item();
  [[nodiscard]] Item_Error change_default_item(const interfaces::IConst_String& current_default,
                                               const interfaces::IConst_String& new_default);
  [[nodiscard]] Item_Error change_default_item(const IUUID& uuid);
  void set_limits(const interfaces::IMap<Item_Type, int>& limits);
  // Empties the remote lists (no events) and re-indexes the local items.
  void drop_remote_items();
  // Empties everything, the master key included; the next export waits for a successful load.
  void clear();
  [[nodiscard]] Item_Error manipulate(Lock& lock, Item_Type type, Sync_Location location, const Item_Ptr& item,
                                      const Manipulator& manipulator);

  // Persistence. A load is all or nothing: one that answers an error leaves the store empty and
  // no key held, and until a load succeeds export_items writes nothing (not_initialized).
  [[nodiscard]] Item_Error load_items(const Strings_In& stored, const interfaces::IConst_String& master_key);
  [[nodiscard]] Item_Error export_items(Strings_Out& out);
  // 0 stored, 1 a key is already held, 2 shorter than 6 bytes.
  int set_item_master_key(const interfaces::IConst_String& key);
  bool clear_item_master_key(const interfaces::IConst_String& key);
  bool check_item_master_key(const interfaces::IConst_String& key);
  bool has_item_master_key();
  // Where the master key is held (null while none is): memory that core dumps leave out. For tests.
  const void* master_key_address();
  // Empty without a held key or on failure.
  std::string encrypt_with_item_master_key(const std::string& value);
  std::string decrypt_with_item_master_key(const std::string& blob);

  // Collision resolution; each step locks on its own.
  [[nodiscard]] Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option);
  static void clear_default_flag(const Item_Ptr& item, Item_Type type);

  // A synchronisation run's staging (called on the reply thread).
  void refresh_working_set();
  [[nodiscard]] Item_Error stage_added(const interfaces::IConst_String& bytes);
  [[nodiscard]] Item_Error stage_changed(const interfaces::IConst_String& bytes);
  [[nodiscard]] Item_Error stage_deleted(const UUID& uuid);
  // Posts the pending events to `io` and applies them to the store in the same step.
  void flush_item_events(const Item_Events_Callback& callback, boost::asio::io_context& io);
  void add_uploaded_addition(const UUID& uuid);
  std::vector<UUID> get_uploaded_additions();
  void clear_working_set();
  void get_remote_items(std::vector<Item_Ptr>& out);
  // Independent copies of the remote items, taken under the item lock: a run decides on these
  // while the UI goes on editing the stored ones.
  void get_remote_item_copies(std::vector<Item_Ptr>& out);
  // A run's flag change for one stored item, held back until the service accepted the upload.
  struct Flag_Change {
    Uuid_Key uuid{};
    std::string seen;  // the stored item as the run copied it
    int flag = 3;
    bool uploaded = false;  // the run uploaded the item as it saw it
    UUID uploaded_version;  // its sync version in that upload
  };
  // Sets each flag on a stored item still as the run saw it. An item edited since then keeps its
  // edit and, when the run uploaded it, is rebased on the uploaded version under a new version,
  // so that the next run uploads it without a collision.
  void apply_flag_changes(const std::vector<Flag_Change>& changes);
  void mark_all_for_upload();

  Item_Observer& observer() { return observer_; }

 private:
  struct Index_Entry {
    Item_Type type;
    Sync_Location location;
  };
  enum Manipulator_Slot { add_marked = 0, add_kept = 1, update = 2, delete_soft = 3, delete_hard = 4 };

  Item_Error manipulate_add(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item, bool mark_added);
  Item_Error manipulate_update(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item);
  Item_Error manipulate_delete(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item, bool hard);
  Item_Error update_locked(Lock& lock, Sync_Location location, const Item_Ptr& item);
  void notify_class_changed(Item_Type type);
  void class_items(Item_Type type, Strings_Out& local, Strings_Out& remote);
  void clear_locked();
  void apply_item_event(Lock& lock, const Item_Event& event);
  void warn_unencrypted_once();
  // A plain copy for the cipher's string interface; the caller wipes it.
  std::string master_key();

  std::shared_ptr<encryption::Encryption> shared_encryption_;
  encryption::Encryption own_encryption_;
  Manipulator manipulators_[5];
  std::vector<Item_Ptr> working_set_;
  std::vector<Item_Event> pending_events_;
  std::set<Uuid_Key> staged_added_;  // uuids of the pending additions
  std::vector<UUID> uploaded_additions_;
  std::map<Uuid_Key, Index_Entry> index_;
  Class_Changed class_changed_;
  std::mutex item_mutex_;
  Item_Handlers handlers_;
  Item_Observer observer_;

  std::mutex key_mutex_;  // after the item lock
  cvplatform::Secret_Bytes master_key_;
  std::mutex general_mutex_;  // the general operations on own_encryption_
  bool initialized_ = false;  // under the item lock: a load succeeded since the last clear
  bool warned_unencrypted_ = false;  // under the item lock
};

}  // namespace com::corvelant::sync
