// The fallback request (the service's listed items made equal to the local ones) and the answer
// to a service over its limit (the run's new items moved to the local location).
#include <unordered_map>

#include "Sync_Serializing.pb.h"
#include "interfaces/std_wrappers.h"
#include "sync/sync_decision_helper.h"
#include "synchronization_common.pb.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;
using Class_Data = mycorvelant::proto::synchronization::Sync_ItemClasses_Data;
using Detail = mycorvelant::proto::synchronization::Sync_ItemClasses_Data_Detail;
using Str = interfaces::Std_Wrapper_Const_String<const std::string>;
using Out_String = interfaces::Std_Wrapper_String<std::string>;

// One reply detail together with what the client stores under its uuid. An empty item turns the
// entry into a deletion in the second pass; local_uuid is filled only along with item.
struct Fallback_Entry {
  std::string item;
  std::string local_uuid;
  std::string remote_uuid;
};

}  // namespace

// Works in two passes: the reply is first grouped by class, then each group becomes one class
// entry with its details. Stored items that the reply does not list are not added to the request.
std::shared_ptr<Sync_Request> Sync_Decision_Helper::build_fallback_request(std::shared_ptr<Sync_Request>& request,
                                                                           Item_Manager& items,
                                                                           const Sync_Reply& reply) {
  request = std::make_shared<Sync_Request>();
  std::vector<Item_Type> order;
  std::unordered_map<Item_Type, std::vector<Fallback_Entry>> groups;
  for (const Class_Data& entry : reply.classes()) {
    // Unsigned, so a negative enum value wraps to a large number and fails the same bound check.
    const uint32_t wire = static_cast<uint32_t>(entry.itemclass());
    // A class the client does not know cannot be announced back; its details are skipped.
    if (wire > 6) continue;
    const Item_Type type = static_cast<Item_Type>(wire);
    // An unordered map has no defined iteration order, so this list keeps the classes as first
    // met. Classes 4, 0, 4 in the reply give 4, 0 here, with the details of both 4 entries in one
    // group.
    if (!groups.count(type)) order.push_back(type);
    auto& group = groups[type];
    for (const Detail& detail : entry.detail()) {
      Fallback_Entry fallback;
      fallback.remote_uuid = detail.item_uuid();
      UUID uuid;
      Out_String found;
      // A uuid that does not parse ends like one with no stored item: item stays empty, and a
      // deletion is requested under the service's own uuid text.
      if (uuid.from_string(detail.item_uuid()) &&
          items.get_item(Sync_Location::remote, uuid, found) == Item_Error::no_error) {
        fallback.item = found.str();
        fallback.local_uuid = detail.item_uuid();
      }
      group.push_back(std::move(fallback));
    }
  }
  for (Item_Type type : order) {
    Class_Data* entry = request->add_classes();
    entry->set_itemclass(static_cast<mycorvelant::proto::synchronization::Item_Class>(item_type_to_item_class(type)));
    entry->set_version(new_uuid().to_string());
    for (const Fallback_Entry& fallback : groups[type]) {
      // Without a uuid the detail could name no item to write or delete.
      if (fallback.remote_uuid.empty()) continue;
      Detail* detail = entry->add_detail();
      detail->set_item_version(new_uuid().to_string());
      if (!fallback.item.empty()) {
        detail->set_item_uuid(fallback.local_uuid);
        if (type == Item_Type::add_on) {
          detail->set_item_blob(fallback.item);
        } else {
          std::string blob = encryption_->encrypt_item(fallback.item);
          if (!blob.empty()) detail->set_item_blob(std::move(blob));
        }
      } else {
        detail->set_item_uuid(fallback.remote_uuid);
        detail->set_item_delte_on_server(true);
      }
    }
  }
  return request;
}

bool Sync_Decision_Helper::handle_overlimit(Item_Manager& items) {
  bool moved = false;
  for (const UUID& uuid : items.get_uploaded_additions()) {
    Out_String found;
    if (items.get_item(Sync_Location::remote, uuid, found) != Item_Error::no_error) continue;
    Item_Ptr copy = parse_item(found.str().data(), found.str().size());
    UUID before;
    // The old uuid must be read before the copy gets its new one, because the removal at the end
    // of the loop still needs it.
    if (!copy || H::get_item_uuid(copy, before) != Item_Error::no_error) continue;
    copy->clear_sync_version_uuid();
    H::set_item_uuid(copy, new_uuid());
    // The add comes before the removal, so a refused add leaves the remote item in place.
    Item_Error added = items.add_item(Sync_Location::local, Str(serialize_item(copy)), /*force_default=*/false);
    if (added == Item_Error::default_item_conflict) {
      // A conflict over the default item is retried with another uuid and a forced add. The same
      // uuid then goes to change_default_item, so it has to be the one the copy carries.
      const UUID fresh = new_uuid();
      H::set_item_uuid(copy, fresh);
      added = items.add_item(Sync_Location::local, Str(serialize_item(copy)), /*force_default=*/true);
      if (added == Item_Error::no_error) added = items.change_default_item(fresh);
    }
    if (added != Item_Error::no_error) continue;
    // Only a completed removal counts as a move; if one of three additions cannot be read and the
    // other two move, the result is still true.
    if (items.remove_item(Sync_Location::remote, before) == Item_Error::no_error) moved = true;
  }
  if (moved) items.clear_working_set();
  return moved;
}

}  // namespace com::corvelant::sync
