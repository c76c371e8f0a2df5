// Background actions (revocation-list refreshes, integration retries, ...) that the voice
// library can pause and resume together, and the registry that knows them.
//
// The registry keeps entries by the action's address, either with a shared reference (add) or
// with a weak one (create_and_register, whose owner's deleter removes the entry before the action
// is destroyed). pause_all()/resume_all() call the live actions outside the registry's mutex.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::corvelant3::cv_common {

class IBackground_Action {
public:
    virtual ~IBackground_Action() = default;
    // Stops the action's background work until resume(); also reached as stop().
    virtual void pause() = 0;
    virtual void resume() = 0;
    void stop() { pause(); }
};

class Background_Action_Observer {
public:
    Background_Action_Observer() : registry_(std::make_shared<Registry>()) {}
    Background_Action_Observer(const Background_Action_Observer&) = delete;
    Background_Action_Observer& operator=(const Background_Action_Observer&) = delete;

    // Registers an action under its address, keeping a shared reference.
    void add(const void* address, std::shared_ptr<IBackground_Action> action);

    // Removes the entry of `address` and hands its shared reference back (null for a weak entry
    // or an unknown address), so the caller drops it outside the mutex.
    std::shared_ptr<IBackground_Action> remove(const void* address);

    // Creates an action as a shared object registered by a weak reference; the returned owner's
    // deleter unregisters the action, then deletes it. The observer may go first.
    template <class Action, class... Args>
    std::shared_ptr<Action> create_and_register(Args&&... args) {
        Action* raw = new Action(std::forward<Args>(args)...);
        std::weak_ptr<Registry> weak_registry = registry_;
        std::shared_ptr<Action> action(raw, [weak_registry](Action* p) {
            if (auto registry = weak_registry.lock()) registry->erase(p);
            delete p;
        });
        registry_->insert_weak(raw, action);
        return action;
    }

    void pause_all();
    void resume_all();

    std::size_t size() const { return registry_->size(); }

private:
    struct Entry {
        std::shared_ptr<IBackground_Action> strong;
        std::weak_ptr<IBackground_Action> weak;
    };
    struct Registry {
        mutable std::mutex mutex;
        std::unordered_map<const void*, Entry> entries;

        void insert_weak(const void* address, const std::shared_ptr<IBackground_Action>& action);
        std::shared_ptr<IBackground_Action> erase(const void* address);
        std::vector<std::shared_ptr<IBackground_Action>> live() const;
        std::size_t size() const;
    };

    std::shared_ptr<Registry> registry_;
};

}  // namespace com::corvelant3::cv_common
