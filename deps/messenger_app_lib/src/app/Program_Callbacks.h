// The event producer: turns a web-schema message into one event record on the callback queue.
// Any thread; holds only a pointer to the queue's push side.
#pragma once

#include <string>

#include "app/Callback_Queue.h"

namespace google::protobuf {
class MessageLite;
}

namespace messenger::web {

class Program_Callbacks_Base {
public:
    virtual ~Program_Callbacks_Base() = default;
};

class Program_Callbacks final : public Program_Callbacks_Base {
public:
    explicit Program_Callbacks(Callback_Queue_Queue_Interface& queue) : queue_(&queue) {}

    // Queues {error "", name, return id "", base64 of the serialized message}. Throws
    // std::invalid_argument "could not serialize callback parameter" (nothing queued).
    void queue_callback(const std::string& name, const google::protobuf::MessageLite& message);

private:
    Callback_Queue_Queue_Interface* queue_;
};

}  // namespace messenger::web
