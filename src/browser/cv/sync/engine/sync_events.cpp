/*
 * Keeps the map of registered listeners and the lock that every walk runs under. owner_ names the
 * thread that holds the lock, so a nested hold or a call from inside a listener is recognized and
 * does not lock the mutex again. A removal during a walk only empties the slot, and the outermost
 * hold erases the emptied slots as it ends.
 */
#include "sync_events.h"

#include "corvelog/log.h"

namespace com::corvelant::client::ui::sync {

namespace {
void log_error(const std::string& text) { writeLogEntry(text, LogLevel_ERROR, "SyncImpl", 0); }
}  // namespace

// An EventT has already taken and called the function by now, so this serves other listener
// classes.
Event::~Event() {
    if (unregister) unregister();
}

SyncEventHandler::SyncEventHandler() : listeners_(8), self_(std::make_shared<SyncEventHandler*>(this)) {
    listeners_.max_load_factor(1.0f);
}

SyncEventHandler::~SyncEventHandler() = default;

void SyncEventHandler::lock() {
    listeners_mutex_.lock();
    owner_.store(std::this_thread::get_id());
}

void SyncEventHandler::unlock() {
    if (erase_pending_) {
        erase_pending_ = false;
        // Reached only when the outermost hold ends, so no walk is iterating over the map any
        // more.
        for (auto it = listeners_.begin(); it != listeners_.end();)
            it = it->second == nullptr ? listeners_.erase(it) : std::next(it);
    }
    // Cleared while the mutex is still held. Done after the release, it could wipe the id that the
    // next holder has just stored.
    owner_.store(std::thread::id{});
    listeners_mutex_.unlock();
}

SyncEventHandler::Hold::Hold(SyncEventHandler& registry) : registry_(registry) {
    if (!registry_.held_by_this_thread()) {
        registry_.lock();
        locked_ = true;
    }
    ++registry_.depth_;
}

SyncEventHandler::Hold::~Hold() {
    --registry_.depth_;
    if (locked_) registry_.unlock();
}

void SyncEventHandler::add_event(Event& event) {
    if (held_by_this_thread()) {
        log_error("Listener registration refused: the listeners are being called on this thread");
        return;
    }
    std::lock_guard<std::mutex> guard(listeners_mutex_);
    // Counting starts at 1, which leaves 0 to mean not registered.
    const uint32_t id = ++last_listener_id_;
    listeners_.emplace(id, &event);
    event.id = id;
    std::weak_ptr<SyncEventHandler*> weak = self_;
    event.unregister = [weak, id] {
        if (auto registry = weak.lock()) (*registry)->remove(id);
    };
}

void SyncEventHandler::remove(uint32_t id) {
    if (held_by_this_thread()) {
        // Inside a walk: erasing would break the iteration, so the slot is emptied instead.
        log_error("Listener removed while the listeners are being called on this thread");
        auto it = listeners_.find(id);
        if (it != listeners_.end()) {
            it->second = nullptr;
            erase_pending_ = true;
        }
        return;
    }
    std::lock_guard<std::mutex> guard(listeners_mutex_);
    listeners_.erase(id);
}

size_t SyncEventHandler::size() const {
    if (held_by_this_thread()) return listeners_.size();
    std::lock_guard<std::mutex> guard(listeners_mutex_);
    return listeners_.size();
}

void SyncEventHandler::log_empty_callback(int event_id, uint32_t registration_id) {
    log_error("Listener " + std::to_string(registration_id) + " of event " + std::to_string(event_id) +
              " has no callback; skipped");
}

SyncEventOwner::~SyncEventOwner() {
    std::unordered_map<uint32_t, std::unique_ptr<Event>> owned;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        owned.swap(owned_);
    }
    // The listeners die here, outside the owner's mutex, each leaving the registry.
}

uint32_t SyncEventOwner::add(std::unique_ptr<Event> event) {
    if (!event || registry_ == nullptr) return 0;
    // Registered before mutex_ is taken, so this owner does not wait for a walk on another thread
    // while holding its own lock.
    registry_->add_event(*event);
    const uint32_t id = event->id;
    // A refused event is still owned by the parameter and is destroyed on return.
    if (id == 0) return 0;
    std::lock_guard<std::mutex> guard(mutex_);
    owned_.emplace(id, std::move(event));  // an id already held keeps its listener; this one dies
    return id;
}

}  // namespace com::corvelant::client::ui::sync
