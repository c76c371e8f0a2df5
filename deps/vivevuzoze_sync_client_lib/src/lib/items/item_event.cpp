#include "vivevuzoze_sync_client_lib/src/lib/items/item_event.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <stdexcept>

namespace com::corvelant::sync {

const char* sync_event_changes_to_string(Sync_Event_Changes change) {
  switch (change) {
    case Sync_Event_Changes::added: return "added";
    case Sync_Event_Changes::deleted: return "deleted";
    case Sync_Event_Changes::updated: return "updated";
    case Sync_Event_Changes::max_size_reached: return "max_size_reached";
  }
  throw std::out_of_range("invalid Sync_Event_Changes");
}

void Item_Event::get_uuid(IUUID& out) const {
  // The interface offers no byte setter; every IUUID of this library is a UUID.
  if (auto* target = dynamic_cast<UUID*>(&out)) *target = uuid_;
}

bool Item_Event::equals(const IItem_Event& other) const {
  Sync_Event_Changes change{};
  other.get_change(change);
  Item_Type type{};
  other.get_type(type);
  interfaces::Std_Wrapper_String<std::string> item;
  other.get_item(item);
  UUID uuid;
  other.get_uuid(uuid);
  return change == change_ && type == type_ && item.str() == item_ && uuid.bytes() == uuid_.bytes();
}

void post_item_events(std::vector<Item_Event> events, Item_Events_Callback callback, boost::asio::io_context& io) {
  if (events.empty()) return;
  // The batch is built on the I/O thread, so its pointers refer into the task's own copy.
  auto owned = std::make_shared<std::vector<Item_Event>>(std::move(events));
  boost::asio::post(io, [owned, callback = std::move(callback)] {
    if (!callback) return;
    const Item_Event_Batch batch(*owned);
    callback(batch);
  });
}

}  // namespace com::corvelant::sync
