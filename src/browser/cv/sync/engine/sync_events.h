// The listener registry of the sync engine: typed listeners (EventT) registered by id, the walk
// that raises an id, and the mix-in (SyncEventOwner) through which glue objects own theirs.
//
// Event ids and their callback signatures are fixed (Event_Signature below); an EventT whose
// callback type is not its id's signature does not compile.
//
// Threads and locking: registration, removal and every walk hold the registry's mutex. A walk
// may start a nested walk on the same thread (a listener reacting by raising another id); the
// nested walk runs inside the outer hold. Registering from inside a walk is refused with an ERROR
// line (the map cannot grow under an iteration); removing from inside a walk is logged as an
// ERROR and done safely (the slot is emptied and erased when the outermost walk ends). A listener
// with an empty callback is skipped with an ERROR line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "sync/sync_status.h"
#include "values/values.h"

namespace com::corvelant::client::ui::sync {

namespace acc = ::com::corvelant::account;
namespace cs = ::com::corvelant::sync;

// Deleted items by type: (display name, uuid text) pairs in event order.
using Deleted_Items = std::map<cs::Item_Type, std::vector<std::pair<std::string, std::string>>>;

enum Event_Id : int {
    Event_Common_Result = 0,
    Event_Account_Status = 1,
    Event_Management_Result = 2,
    Event_Management_Text = 3,
    Event_Sync_Error = 4,
    Event_Sync_Status = 5,
    Event_Collision_Waiting = 6,
    Event_No_Collision = 7,
    Event_Addons_Changed = 8,
    Event_Bookmarks_Changed = 9,
    Event_Hotkeys_Changed = 10,
    Event_Config_Changed = 11,
    Event_Items_Deleted = 12,
    Event_Items_Moved = 14,
    Event_Client_Update = 15,
    Event_Password_Required = 16,
    Event_Identities_Changed = 17,
    Event_Management_String = 18,
};

template <int N>
struct Event_Signature {
    using type = void();  // 6 to 11, 14, 16, 17
    static_assert(N >= 0 && N <= 18 && N != 13, "no such event id");
};
template <> struct Event_Signature<0> { using type = void(acc::Error_Common, acc::Payload_Ptr); };
template <> struct Event_Signature<1> { using type = void(acc::Account_Status); };
template <> struct Event_Signature<2> { using type = void(acc::Management_Error, acc::Payload_Ptr); };
template <> struct Event_Signature<3> { using type = void(acc::Management_Error, const std::string&, acc::Payload_Ptr); };
template <> struct Event_Signature<4> { using type = void(cs::Sync_Error_Type); };
template <> struct Event_Signature<5> { using type = void(cs::Sync_Status); };
template <> struct Event_Signature<12> { using type = void(const Deleted_Items&); };
template <> struct Event_Signature<15> { using type = void(acc::Client_Update_Request); };
template <> struct Event_Signature<18> { using type = void(acc::Management_Error, const std::string&, acc::Payload_Ptr); };

// A listener. Destroying a registered listener removes it from its registry.
class Event {
public:
    virtual ~Event();
    virtual int event_id() const = 0;

    uint32_t id = 0;                  // registration id; 0 before registration
    std::function<void()> unregister;  // set by the registry
};

template <int N, class F = std::function<typename Event_Signature<N>::type>>
class EventT final : public Event {
    static_assert(std::is_same_v<F, std::function<typename Event_Signature<N>::type>>,
                  "the callback type of a listener is fixed by its event id");

public:
    EventT() = default;
    explicit EventT(F f) : callback(std::move(f)) {}
    // Leaves the registry before the callback dies: a walk on another thread must never meet a
    // listener that is half destroyed.
    ~EventT() override {
        if (auto leave = std::exchange(unregister, nullptr)) leave();
    }
    int event_id() const override { return N; }

    F callback;
};

template <int N>
using Listener = EventT<N>;

// The registry. Never owns a listener; every listener must die before it.
class SyncEventHandler {
public:
    SyncEventHandler();
    ~SyncEventHandler();
    SyncEventHandler(const SyncEventHandler&) = delete;
    SyncEventHandler& operator=(const SyncEventHandler&) = delete;

    // Registers `event` (id from 1 up, never reused). Refused (ERROR, id stays 0) from inside a walk.
    void add_event(Event& event);

    // Calls every listener of id N with `args`, under the registry's hold (nested on this thread).
    template <int N, class... Args>
    void raise(Args&&... args) {
        Hold walk(*this);
        for (auto& [reg_id, event] : listeners_) {
            if (event == nullptr || event->event_id() != N) continue;
            // A copy runs: the callback may destroy its own listener.
            const auto callback = static_cast<EventT<N>*>(event)->callback;
            if (!callback) {
                log_empty_callback(N, reg_id);
                continue;
            }
            callback(args...);
        }
    }

    // True while this thread holds the registry (inside a walk or a Hold).
    bool held_by_this_thread() const { return owner_.load() == std::this_thread::get_id(); }
    size_t size() const;

    // Holds the registry for a stretch of work that raises several ids (nests like a walk).
    class Hold {
    public:
        explicit Hold(SyncEventHandler& registry);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SyncEventHandler& registry_;
        bool locked_ = false;
    };

private:
    void lock();
    void unlock();
    void remove(uint32_t id);
    static void log_empty_callback(int event_id, uint32_t registration_id);

    mutable std::mutex listeners_mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;           // nesting of walks and holds on the owning thread
    bool erase_pending_ = false;
    std::unordered_map<uint32_t, Event*> listeners_;
    uint32_t last_listener_id_ = 0;
    std::shared_ptr<SyncEventHandler*> self_;  // a listener outliving its registry unregisters into nothing
};

// Owns the listeners of one glue object; destroying it removes them from the registry.
class SyncEventOwner {
public:
    explicit SyncEventOwner(SyncEventHandler* registry) : registry_(registry) {}
    virtual ~SyncEventOwner();
    SyncEventOwner(const SyncEventOwner&) = delete;
    SyncEventOwner& operator=(const SyncEventOwner&) = delete;

    // Registers and keeps `event`; its registration id (0 when the registry refused it).
    uint32_t add(std::unique_ptr<Event> event);

private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, std::unique_ptr<Event>> owned_;
    SyncEventHandler* registry_;
};

}  // namespace com::corvelant::client::ui::sync
