// The guard the item manager consults before it changes its lists: unique uuids, one
// configuration item per location, remote items with a sync version and local ones without,
// one default identity and one default hotkey profile over both locations, and the account's
// per-class limits for the remote location. It also stamps the bookkeeping fields (flag,
// versions, timestamp) of added and updated items.
//
// Threads: every call comes from the item manager, which holds its item lock around each one
// (the observer reads its lists and make_default/move_default write into stored items). The
// observer mutex guards the index, the default registry and the limits; lock order: item lock,
// then observer mutex. The callbacks of make_default/move_default run without the observer
// mutex, still under the caller's item lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "interfaces/interfaces.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item.h"

namespace com::corvelant::sync {

// Every configuration item carries this uuid; no other item may.
inline constexpr const char* config_item_uuid_text = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";

class Item_Observer {
 public:
  using Class_Changed = std::function<void(Item_Type)>;

  explicit Item_Observer(Item_Handlers& handlers);
  Item_Observer(const Item_Observer&) = delete;
  Item_Observer& operator=(const Item_Observer&) = delete;

  // Before an addition: may give the item a new uuid, stamps its bookkeeping fields and applies
  // the class rules; on no_error the item is indexed.
  [[nodiscard]] Item_Error check_add(Sync_Location location, const Item_Ptr& item, bool force_default);
  // Before a stored item is overwritten by `item`: carries the stored bookkeeping over, moves
  // the versions of a remote item and settles its default flag.
  [[nodiscard]] Item_Error check_update(Sync_Location location, const Item_Ptr& item);
  [[nodiscard]] Item_Error check_delete(const UUID& uuid);
  [[nodiscard]] Item_Error check_content(const Item_Ptr& item, bool force_default);
  [[nodiscard]] Item_Error make_default(const UUID& uuid, const Class_Changed& changed);
  [[nodiscard]] Item_Error move_default(const Item_Ptr& old_default, const Item_Ptr& new_default,
                                        const Class_Changed& changed);
  // Refills the index and the default registry from the lists; the first claimant of a default
  // (remote before local) wins and every later claimant loses its flag.
  void rebuild();

  // Changes applied from the service.
  void take_over_default(Item_Type type, const Item_Ptr& item);
  void item_updated_check_default(Item_Type type, const Item_Ptr& item);
  void register_uuid(const Item_Ptr& item);
  void unregister_uuid(const UUID& uuid);

  // The first stored item of that class and location with the uuid; the caller's lock must hold
  // the item lock.
  Item_Ptr find_item(const std::unique_lock<std::mutex>& lock, Item_Type type, Sync_Location location,
                     const UUID& uuid);
  void set_limits(const interfaces::IMap<Item_Type, int>& limits);

  // Observation for callers and tests.
  std::optional<UUID> registered_default(Item_Type type);
  bool is_indexed(const UUID& uuid);

 private:
  struct Default_Entry {
    Uuid_Key uuid;
    Item_Ptr item;
  };

  Item_Error check_content_locked(const Item_Ptr& item, bool force_default);
  Item_Error claim_default(Item_Type type, const Item_Ptr& item);
  Item_Error settle_default_on_update(Item_Type type, const Item_Ptr& item);
  void register_uuid_locked(const Item_Ptr& item);
  bool is_registered_default(Item_Type type, const Uuid_Key& uuid) const;
  bool within_limit(Item_Type type);
  void make_unique_uuid(const Item_Ptr& item);
  Item_Lists& lists(Item_Type type);

  Item_Handlers& handlers_;
  std::mutex mutex_;
  std::map<Item_Type, int> limits_;
  std::unordered_map<Item_Type, Default_Entry> defaults_;
  std::map<Uuid_Key, Item_Ptr> index_;
};

// Default flag of an identity or hotkey profile payload; false for other classes or no payload.
bool claims_default(const Item_Ptr& item, Item_Type type);

}  // namespace com::corvelant::sync
