// One change of a synchronised item handed to the UI layer, and the batch that carries several.
//
// Events staged by the item manager carry the serialised item (its uuid and type are read from
// those bytes; the event's own uuid is nil and its type unknown); a size report carries no item
// and names the item by uuid and type. Batches are delivered on the account manager's I/O
// thread, never under a lock of the sync library; the receiver copies what it keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/interfaces.h"
#include "interfaces/std_wrappers.h"
#include "values/values.h"

namespace boost::asio {
class io_context;
}

namespace com::corvelant::sync {

enum class Sync_Event_Changes : int32_t {
  added = 0,
  deleted = 1,
  updated = 2,
  max_size_reached = 3,
};

// "added", "deleted", "updated", "max_size_reached"; std::out_of_range for any other value.
const char* sync_event_changes_to_string(Sync_Event_Changes change);

class IItem_Event {
 public:
  virtual void get_change(Sync_Event_Changes& out) const = 0;
  virtual void get_item(interfaces::IString& out) const = 0;
  virtual void get_uuid(IUUID& out) const = 0;  // out must be a UUID
  virtual void get_type(Item_Type& out) const = 0;
  virtual bool equals(const IItem_Event& other) const = 0;
  virtual ~IItem_Event() = default;
};

class Item_Event final : public IItem_Event {
 public:
  Item_Event() = default;
  Item_Event(std::string item, const UUID& uuid, Item_Type type, Sync_Event_Changes change)
      : item_(std::move(item)), uuid_(uuid), type_(type), change_(change) {}

  void get_change(Sync_Event_Changes& out) const override { out = change_; }
  void get_item(interfaces::IString& out) const override { out.assign(item_.data(), item_.size()); }
  void get_uuid(IUUID& out) const override;
  void get_type(Item_Type& out) const override { out = type_; }
  bool equals(const IItem_Event& other) const override;

  const std::string& item() const { return item_; }
  const UUID& uuid() const { return uuid_; }

 private:
  std::string item_;
  UUID uuid_;
  Item_Type type_ = Item_Type::unknown;
  Sync_Event_Changes change_ = Sync_Event_Changes::added;
};

using Item_Event_Batch = interfaces::Std_Wrapper_IConst_Vector<IItem_Event, Item_Event>;
using Item_Events_Callback = std::function<void(const interfaces::IConst_Vector<const IItem_Event*>&)>;

// Posts a task owning a copy of the events that calls the callback once with them as a batch on
// the context's thread. Nothing is posted for an empty list; a task dropped unrun calls nothing.
// An empty callback is skipped rather than thrown from the I/O thread.
void post_item_events(std::vector<Item_Event> events, Item_Events_Callback callback, boost::asio::io_context& io);

}  // namespace com::corvelant::sync
