// The one queue through which the messenger application layer answers the page: every web
// method's answer and every event is one Callback_Data record. Producers push from any thread;
// one consumer (the UI-side polling worker) polls. Records leave in push order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace messenger::web {

struct Callback_Data {
    bool valid = false;      // set to true only by poll_callback, on the record it fills
    std::string error;       // empty on success
    std::string name;        // web method name of an answer, page event name of an event
    std::string return_id;   // the caller's return id; empty for events
    std::string payload;     // base64 of the serialized Return or event message
};

class Callback_Queue_Queue_Interface {
public:
    virtual ~Callback_Queue_Queue_Interface() = default;
    // Takes the record over; never blocks for long. Any thread.
    virtual void push(std::unique_ptr<Callback_Data> record) = 0;
};

class Callback_Queue_Poll_Interface {
public:
    virtual ~Callback_Queue_Poll_Interface() = default;
    // Waits for the next record and copies it into `out` with `valid` true. Returns with `valid`
    // false (other fields untouched) when interrupted, or at once when `stop` is given and set:
    // the flag is read under the queue's lock, so a stop set before interrupt_poll is never missed.
    virtual void poll_callback(Callback_Data& out, const std::atomic<bool>* stop = nullptr) = 0;
    // Ends a waiting poll without a record. A poll that starts later clears the interrupt.
    virtual void interrupt_poll() = 0;
};

class Callback_Queue_Interface : public Callback_Queue_Queue_Interface, public Callback_Queue_Poll_Interface {};

class Callback_Queue final : public Callback_Queue_Interface {
public:
    Callback_Queue() = default;
    ~Callback_Queue() override = default;  // records still queued are dropped undelivered
    Callback_Queue(const Callback_Queue&) = delete;
    Callback_Queue& operator=(const Callback_Queue&) = delete;

    void push(std::unique_ptr<Callback_Data> record) override;
    void poll_callback(Callback_Data& out, const std::atomic<bool>* stop = nullptr) override;
    void interrupt_poll() override;

    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Callback_Data>> records_;
    bool interrupted_ = false;
};

}  // namespace messenger::web
