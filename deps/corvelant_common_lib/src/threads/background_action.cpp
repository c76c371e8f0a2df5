/*
 * Keeps the address-to-action map behind Background_Action_Observer and pauses or resumes the
 * actions in it. The map is read and changed under the registry's mutex, while actions are called
 * with it free, so an action may call back into the observer. pause_all() and resume_all() work on
 * a snapshot from live(), which keeps each action in it alive until the loop ends.
 */
#include "threads/background_action.h"

namespace com::corvelant3::cv_common {

void Background_Action_Observer::Registry::insert_weak(const void* address,
                                                       const std::shared_ptr<IBackground_Action>& action) {
    std::lock_guard lock(mutex);
    entries[address] = Entry{nullptr, action};
}

std::shared_ptr<IBackground_Action> Background_Action_Observer::Registry::erase(const void* address) {
    std::lock_guard lock(mutex);
    const auto it = entries.find(address);
    if (it == entries.end()) return nullptr;
    std::shared_ptr<IBackground_Action> strong = std::move(it->second.strong);
    entries.erase(it);
    return strong;
}

std::vector<std::shared_ptr<IBackground_Action>> Background_Action_Observer::Registry::live() const {
    std::vector<std::shared_ptr<IBackground_Action>> out;
    std::lock_guard lock(mutex);
    out.reserve(entries.size());
    for (const auto& [address, entry] : entries) {
        // lock() yields null once the last owner has let go, so an action whose deleter is waiting
        // to erase its entry is skipped.
        if (entry.strong)
            out.push_back(entry.strong);
        else if (auto action = entry.weak.lock())
            out.push_back(std::move(action));
    }
    return out;
}

std::size_t Background_Action_Observer::Registry::size() const {
    std::lock_guard lock(mutex);
    return entries.size();
}

void Background_Action_Observer::add(const void* address, std::shared_ptr<IBackground_Action> action) {
    // Declared before the lock and so destroyed after it: a replaced action is released with the
    // mutex free.
    std::shared_ptr<IBackground_Action> replaced;
    std::lock_guard lock(registry_->mutex);
    auto& entry = registry_->entries[address];
    replaced = std::move(entry.strong);
    entry = Entry{action, action};
}

std::shared_ptr<IBackground_Action> Background_Action_Observer::remove(const void* address) {
    return registry_->erase(address);
}

void Background_Action_Observer::pause_all() {
    for (const auto& action : registry_->live()) action->pause();
}

void Background_Action_Observer::resume_all() {
    for (const auto& action : registry_->live()) action->resume();
}

}  // namespace com::corvelant3::cv_common
