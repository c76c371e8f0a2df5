/*
 * Passes owned records from pushing threads to a polling one through a deque. One mutex guards the
 * deque and the interrupt flag, and each push or interrupt wakes a waiting poll to check both
 * again.
 */
#include "app/Callback_Queue.h"

namespace messenger::web {

void Callback_Queue::push(std::unique_ptr<Callback_Data> record) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    cv_.notify_one();
}

void Callback_Queue::poll_callback(Callback_Data& out, const std::atomic<bool>* stop) {
    std::unique_lock lock(mutex_);
    interrupted_ = false;
    for (;;) {
        // The stop checks come before the records, so an interrupted poll leaves queued records in
        // place for the next one.
        if (interrupted_ || (stop != nullptr && stop->load())) {
            out.valid = false;
            return;
        }
        if (!records_.empty()) break;
        cv_.wait(lock);
    }
    std::unique_ptr<Callback_Data> first = std::move(records_.front());
    records_.pop_front();
    out.error = std::move(first->error);
    out.name = std::move(first->name);
    out.return_id = std::move(first->return_id);
    out.payload = std::move(first->payload);
    out.valid = true;
}

void Callback_Queue::interrupt_poll() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_one();
}

size_t Callback_Queue::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

}  // namespace messenger::web
