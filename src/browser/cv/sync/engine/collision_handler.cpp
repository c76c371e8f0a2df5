/*
 * Judges each reported collision and keeps the ones the user must settle, keyed by item uuid.
 * examine decodes both sides into Item_Data and gives the verdict; only an entered collision goes
 * on to build_entry, which turns the sides into UI items and keeps a clone of the collision.
 * solved later looks for its entry by comparing against that clone, not by uuid. The public
 * methods that touch the entries open a Guard first, so callbacks running inside them may call the
 * handler again on the same thread.
 */
#include "collision_handler.h"

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "interfaces/std_wrappers.h"
#include "item_codec.h"

namespace com::corvelant::client::ui::sync {

namespace pb = ::com::corvelant::sync::proto;
namespace ifc = ::com::corvelant::interfaces;

namespace {

void log_at(int level, const std::string& text, const char* channel = "SyncImpl") {
    writeLogEntry(text, level, channel, 0);
}

struct Sides {
    std::string local;
    std::string remote;
};

Sides sides_of(const cs::IConst_Collision& collision) {
    Sides s;
    // The wrappers refer to the strings in s, so what the getters write lands there directly.
    ifc::Std_Wrapper_String<std::string&> local(s.local);
    ifc::Std_Wrapper_String<std::string&> remote(s.remote);
    collision.get_local(local);
    collision.get_remote(remote);
    return s;
}

// The fields that decide whether two bookmarks are the same to the user.
bool same_bookmark(const pb::Bookmark_Data& a, const pb::Bookmark_Data& b) {
    // Fields left out here, such as subscription_mode, server_uid or the channel passwords, do not
    // count: two sides that differ only in those are equal and go to the automatic solution.
    return a.name() == b.name() && a.address() == b.address() && a.port() == b.port() &&
           a.nickname() == b.nickname() && a.phonetic_nickname() == b.phonetic_nickname() &&
           a.server_password() == b.server_password() && a.default_channel() == b.default_channel() &&
           a.default_channel_password() == b.default_channel_password() && a.autoconnect() == b.autoconnect() &&
           a.show_server_query_clients() == b.show_server_query_clients() && a.identity() == b.identity() &&
           a.capture_profile() == b.capture_profile() && a.playback_profile() == b.playback_profile() &&
           a.hotkey_profile() == b.hotkey_profile() && a.sound_pack() == b.sound_pack();
}

Collision_Parse_Result refuse(const std::string& why) {
    log_at(LogLevel_WARNING, "Collision not usable: " + why);
    return Collision_Unusable;
}

}  // namespace

Collision_Handler::Collision_Handler(Auto_Solve auto_solve) : auto_solve_(std::move(auto_solve)) {}

Collision_Handler::~Collision_Handler() = default;

Collision_Handler::Guard::Guard(Collision_Handler& handler) : handler_(handler) {
    // Only this thread stores its own id, so a match proves that it already holds the mutex; a
    // change made meanwhile by another thread cannot produce a match.
    if (handler_.owner_.load() != std::this_thread::get_id()) {
        handler_.mutex_.lock();
        handler_.owner_.store(std::this_thread::get_id());
        locked_ = true;
    }
}

Collision_Handler::Guard::~Guard() {
    // A nested guard did not lock, so it leaves both the mutex and the owner to the outer one.
    if (locked_) {
        // Cleared before unlocking: the other way round, this store could wipe the id of a thread
        // that has just taken the mutex, and that thread's next nested guard would try to lock
        // again.
        handler_.owner_.store(std::thread::id{});
        handler_.mutex_.unlock();
    }
}

Collision_Parse_Result Collision_Handler::examine(const cs::IConst_Collision& collision, std::string& item_uuid,
                                                  bool& equal_bookmarks) {
    equal_bookmarks = false;
    const Sides s = sides_of(collision);
    if (s.local.empty() && s.remote.empty()) return refuse("both sides empty");
    pb::Item_Data local;
    pb::Item_Data remote;
    if (!local.ParseFromString(s.local)) return refuse("the local side does not decode");
    if (!remote.ParseFromString(s.remote)) return refuse("the remote side does not decode");
    if (!local.has_item_type()) return refuse("the local side has no item type");
    if (local.item_type() > static_cast<uint32_t>(cs::Item_Type::item_folder))
        return refuse("unknown item type " + std::to_string(local.item_type()));
    // A remote side that states no type is let through; only a stated, different type is a
    // mismatch.
    if (remote.has_item_type() && remote.item_type() != local.item_type())
        return refuse("the sides are of different item types");
    if (local.item_uuid().empty()) return refuse("the local side has no item uuid");
    item_uuid = local.item_uuid();
    if (local.item_type() != static_cast<uint32_t>(cs::Item_Type::bookmark)) return Collision_Entered;
    // Tested before the local content: without a remote bookmark there is nothing to compare, so
    // the user decides, even if the local side has no content either.
    if (!remote.has_bookmark()) return Collision_Entered;
    if (!local.has_bookmark()) return refuse("the local bookmark has no content");
    if (same_bookmark(local.bookmark(), remote.bookmark())) {
        equal_bookmarks = true;
        return Collision_Solved_Automatically;
    }
    return Collision_Entered;
}

Collision_Entry Collision_Handler::build_entry(const cs::IConst_Collision& collision) {
    const Sides s = sides_of(collision);
    Collision_Entry entry;
    pb::Item_Data data;
    uint32_t type = static_cast<uint32_t>(cs::Item_Type::unknown);
    if (!s.local.empty() && data.ParseFromString(s.local)) type = data.item_type();
    else if (!s.remote.empty() && data.ParseFromString(s.remote)) type = data.item_type();
    switch (static_cast<cs::Item_Type>(type)) {
        case cs::Item_Type::bookmark:
            // The remote side is read with Sync_Location_Local too, so read_item_common clears its
            // sync_version_uuid instead of keeping or generating one.
            entry.local = std::make_unique<Bookmark>(bookmark_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<Bookmark>(bookmark_from_text(s.remote, Sync_Location_Local));
            break;
        case cs::Item_Type::identity:
            entry.local = std::make_unique<Identity>(identity_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<Identity>(identity_from_text(s.remote, Sync_Location_Local));
            break;
        case cs::Item_Type::hotkey_profile:
            entry.local = std::make_unique<HotKeyProfile>(hotkey_profile_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<HotKeyProfile>(hotkey_profile_from_text(s.remote, Sync_Location_Local));
            break;
        case cs::Item_Type::add_on:
            entry.local = std::make_unique<Addon>(addon_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<Addon>(addon_from_text(s.remote, Sync_Location_Local));
            break;
        case cs::Item_Type::item_folder:
            entry.local = std::make_unique<Folder>(folder_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<Folder>(folder_from_text(s.remote, Sync_Location_Local));
            break;
        // Kept with their sides too: settling them needs the sides' timestamps.
        case cs::Item_Type::config:
            entry.local = std::make_unique<Config>(config_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<Config>(config_from_text(s.remote, Sync_Location_Local));
            break;
        case cs::Item_Type::whisper_list:
            entry.local = std::make_unique<WhisperList>(whisper_list_from_text(s.local, Sync_Location_Local));
            entry.remote = std::make_unique<WhisperList>(whisper_list_from_text(s.remote, Sync_Location_Local));
            break;
        // The entry is still returned, with both items null but the options and the clone set, so
        // solved can find it.
        default:
            log_at(LogLevel_DEVELOP, "invalid collision item type", "");
            log_at(LogLevel_DEVELOP, "unable to create item in collision handling", "");
            break;
    }
    cs::Collision_Options first = cs::Collision_Options::delete_item_locally;
    cs::Collision_Options second = cs::Collision_Options::delete_item_locally;
    collision.get_options(first, second);
    entry.first_option = static_cast<int32_t>(first);
    entry.second_option = static_cast<int32_t>(second);
    // The caller's collision is only borrowed. The entry owns this clone and gives it back through
    // release(), not delete.
    entry.collision.reset(collision.clone());
    return entry;
}

void Collision_Handler::add_collision(const cs::IConst_Collision& collision,
                                      const std::function<void(Collision_Parse_Result)>& done) {
    Guard guard(*this);
    std::string item_uuid;
    bool equal_bookmarks = false;
    const Collision_Parse_Result result = examine(collision, item_uuid, equal_bookmarks);
    if (result == Collision_Entered) {
        // emplace leaves an existing key alone, so without the erase a second report for the same
        // uuid would keep the old sides and options.
        entries_.erase(item_uuid);
        entries_.emplace(item_uuid, build_entry(collision));
    } else if (result == Collision_Solved_Automatically && auto_solve_) {
        // This may reach solved on the same thread; no iterator into entries_ is open here, so an
        // erase there does no harm.
        auto_solve_(collision);
    }
    if (done) done(result);
}

void Collision_Handler::solved(const cs::IConst_Collision& collision, const std::function<void()>& on_empty) {
    Guard guard(*this);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.collision && it->second.collision->equals(collision)) {
            entries_.erase(it);
            break;
        }
    }
    // Tested even if nothing matched: a call while the map is already empty also runs on_empty.
    if (entries_.empty() && on_empty) on_empty();
}

void Collision_Handler::remove_item(const std::string& item_uuid) {
    Guard guard(*this);
    // An unknown uuid is ignored. Unlike solved, this gives no notice when the last entry goes.
    entries_.erase(item_uuid);
}

void Collision_Handler::clear() {
    Guard guard(*this);
    entries_.clear();
}

size_t Collision_Handler::size() {
    Guard guard(*this);
    return entries_.size();
}

void Collision_Handler::read_entries(const std::function<void(const Entries&)>& reader) {
    Guard guard(*this);
    // The reader must not add or remove entries on this thread: the nested Guard would let it
    // through and the erase could invalidate the iterator in use.
    if (reader) reader(entries_);
}

}  // namespace com::corvelant::client::ui::sync
