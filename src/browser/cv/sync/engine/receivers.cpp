/*
 * Passes reports from the account manager and the sync library on as events of the listener
 * registry. An account report goes straight through: one callback raises one event with the same
 * content. Item events and collisions take more steps: the registry is held for the whole report,
 * the collision handler is brought up to date, and the matching events are raised from what was
 * found. A batch of item events is first gathered into flags and a list of deleted items, so its
 * listeners hear of each changed kind once, however many items the batch carries.
 */
#include "receivers.h"

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "engine_log.h"
#include "interfaces/std_wrappers.h"
#include "sync_impl.h"

namespace com::corvelant::client::ui::sync {

namespace pb = ::com::corvelant::sync::proto;
namespace sc = ::com::corvelant::mycorvelant::proto::synchronization;

void AccountManagerFuncPtr::on_common_result(acc::Error_Common result, acc::Payload_Ptr payload) {
    registry_.raise<Event_Common_Result>(result, payload);
}

void AccountManagerFuncPtr::on_status_changed(acc::Account_Status status) {
    registry_.raise<Event_Account_Status>(status);
}

void AccountManagerFuncPtr::on_management_result(acc::Management_Error result, acc::Payload_Ptr payload) {
    registry_.raise<Event_Management_Result>(result, payload);
}

void AccountManagerFuncPtr::on_management_text_result(acc::Management_Error result,
                                                      const interfaces::IConst_String& text, acc::Payload_Ptr payload) {
    // The event's signature wants a std::string, so the text is copied once here, by size, which
    // keeps zero bytes inside it.
    const std::string copy(text.data(), text.size());
    registry_.raise<Event_Management_Text>(result, copy, payload);
}

void AccountManagerFuncPtr::on_client_update_request(acc::Client_Update_Request request) {
    registry_.raise<Event_Client_Update>(request);
}

void AccountManagerFuncPtr::on_password_required() { registry_.raise<Event_Password_Required>(); }

void AccountManagerFuncPtr::on_management_string_result(acc::Management_Error result, std::string text,
                                                        acc::Payload_Ptr payload) {
    // The text goes in as an lvalue and raise() hands the same object to each listener in turn, so
    // no listener meets a moved-from string.
    registry_.raise<Event_Management_String>(result, text, payload);
}

void SyncClientLibFuncPtr::on_sync_error(cs::Sync_Error_Type error) { registry_.raise<Event_Sync_Error>(error); }

void SyncClientLibFuncPtr::on_sync_status(cs::Sync_Status status) { registry_.raise<Event_Sync_Status>(status); }

void SyncClientLibFuncPtr::on_collision_event_Ptr(const cs::IConst_Collision& collision) {
    // Taken before the collision handler is entered, so the registry comes first and the handler
    // second, the same order as in on_item_events(). Raises from the callback on this thread nest
    // in this hold.
    SyncEventHandler::Hold hold(registry_);
    collisions_->add_collision(collision, [this](Collision_Parse_Result result) {
        // A collision that was entered waits for a decision; an unusable or automatically solved
        // one leaves nothing to decide. Any other result raises nothing.
        if (result == Collision_Entered) {
            registry_.raise<Event_Collision_Waiting>();
        } else if (result == Collision_Unusable || result == Collision_Solved_Automatically) {
            if (result == Collision_Solved_Automatically)
                engine_log(LogLevel_INFO, "Collision of two identical bookmarks solved with the local one");
            registry_.raise<Event_No_Collision>();
        }
    });
}

void SyncClientLibFuncPtr::on_item_events(const interfaces::IConst_Vector<const cs::IItem_Event*>& events) {
    // One hold spans the batch, so no other thread can register, remove or raise between the first
    // item and the last event below.
    SyncEventHandler::Hold hold(registry_);
    Deleted_Items deleted;
    bool bookmarks = false, identities = false, hotkeys = false, addons = false, configs = false;
    cs::UUID uuid;
    pb::Item_Data data;
    std::string text;
    const uint64_t count = events.size();
    for (uint64_t i = 0; i < count; ++i) {
        const cs::IItem_Event* event = events.at(i);
        if (event == nullptr) continue;
        // The starting value counts: an event whose get_change() writes nothing is handled as an
        // addition.
        cs::Sync_Event_Changes change = cs::Sync_Event_Changes::added;
        event->get_change(change);
        switch (change) {
            case cs::Sync_Event_Changes::added:
            case cs::Sync_Event_Changes::deleted:
            case cs::Sync_Event_Changes::updated: {
                // The text and the record are reused from one event to the next. Both are emptied
                // first, so that nothing of the previous item is read as part of this one.
                text.clear();
                interfaces::Std_Wrapper_String<std::string&> out(text);
                event->get_item(out);
                data.Clear();
                if (!data.ParseFromString(text)) break;
                // A deleted item can no longer collide, so its waiting collision goes too. This
                // has to precede the size check at the end, which decides whether any collision is
                // left.
                if (change == cs::Sync_Event_Changes::deleted && !data.item_uuid().empty())
                    collisions_->remove_item(data.item_uuid());
                switch (data.item_content_case()) {
                    case pb::Item_Data::kBookmark: bookmarks = true; break;
                    case pb::Item_Data::kItemFolder:
                        // Folders of other types do not touch the bookmark list and set no flag.
                        if (data.item_folder().folder_type() == sc::BOOKMARK) bookmarks = true;
                        break;
                    case pb::Item_Data::kIdentity: identities = true; break;
                    case pb::Item_Data::kHotkeyprofile: hotkeys = true; break;
                    case pb::Item_Data::kAddOn: addons = true; break;
                    case pb::Item_Data::kConfig: configs = true; break;
                    default: break;
                }
                break;
            }
            case cs::Sync_Event_Changes::max_size_reached: {
                cs::Item_Type type = cs::Item_Type::unknown;
                event->get_type(type);
                // Starting from unknown, a type that get_type() leaves unwritten is dropped here,
                // as is any number below 0 or from unknown upwards. Only real types become keys of
                // the map.
                if (static_cast<int32_t>(type) < 0 || type >= cs::Item_Type::unknown) break;
                uuid = cs::UUID();
                event->get_uuid(uuid);
                const std::string uuid_text = uuid.to_string();
                std::string name;
                // The event carries only a uuid, so the display name is looked up in the engine. A
                // type without a lookup here is still listed, with an empty name.
                switch (type) {
                    case cs::Item_Type::bookmark: name = engine_.get_bookmark(uuid_text).name; break;
                    case cs::Item_Type::identity: name = engine_.get_identity(uuid_text).id_name; break;
                    case cs::Item_Type::whisper_list: name = engine_.get_whisper_list(uuid_text).name; break;
                    case cs::Item_Type::hotkey_profile: name = engine_.get_hotkey_profile(uuid_text).name; break;
                    case cs::Item_Type::item_folder: name = engine_.get_folder(uuid_text).name; break;
                    default: break;
                }
                deleted[type].emplace_back(std::move(name), uuid_text);
                break;
            }
            default:
                break;  // an action this engine does not know changes nothing
        }
    }
    // Raised after the loop and in this fixed order, deletions first. A batch with three changed
    // bookmarks and one changed identity raises Event_Identities_Changed once and then
    // Event_Bookmarks_Changed once.
    if (!deleted.empty()) registry_.raise<Event_Items_Deleted>(deleted);
    if (addons) registry_.raise<Event_Addons_Changed>();
    if (identities) registry_.raise<Event_Identities_Changed>();
    if (bookmarks) registry_.raise<Event_Bookmarks_Changed>();
    if (hotkeys) registry_.raise<Event_Hotkeys_Changed>();
    if (configs) registry_.raise<Event_Config_Changed>();
    // Raised after every batch that ends with no collision waiting, even if this batch removed
    // none.
    if (collisions_->size() == 0) registry_.raise<Event_No_Collision>();
}

}  // namespace com::corvelant::client::ui::sync
