// What passes between the application layer and the library: commands, their replies and UI
// events, each held by a shared pointer and reporting a fixed type id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace com::corvelant::messenger::lib {

class External_Message {
public:
    virtual ~External_Message() = default;
    virtual int type_id() const = 0;
};

// Base of the reply classes that carry results besides the error.
class External_Message_Return : public External_Message {
public:
    explicit External_Message_Return(std::error_code e) : error(e) {}
    std::error_code error;
};

// The reply of every command without a reply class of its own.
class External_Message_Empty final : public External_Message {
public:
    explicit External_Message_Empty(std::error_code e = {}) : error(e) {}
    int type_id() const override { return 0; }
    std::error_code error;
};

class External_Message_Network_State final : public External_Message {
public:
    explicit External_Message_Network_State(bool is_online) : online(is_online) {}
    int type_id() const override { return 1; }
    bool online;
};

class External_Message_Anti_Flood_State final : public External_Message {
public:
    explicit External_Message_Anti_Flood_State(int32_t wait_seconds) : seconds(wait_seconds) {}
    int type_id() const override { return 4; }
    int32_t seconds;
};

using Message_Ptr = std::shared_ptr<External_Message>;
using Reply_Callback = std::function<void(Message_Ptr)>;
using Ui_Callback = std::function<void(Message_Ptr)>;
using Message_Handler = std::function<void(Message_Ptr, Reply_Callback)>;

}  // namespace com::corvelant::messenger::lib
