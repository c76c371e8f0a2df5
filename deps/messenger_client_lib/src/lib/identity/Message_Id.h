// The id of a message: one text, unique across all chats.
#pragma once

#include <cstdint>
#include <string>

namespace com::corvelant::messenger::lib::message {

struct Id {
    std::string id;

    friend bool operator==(const Id&, const Id&) = default;
};

// The numbers of the back end's receive state.
enum Receive_State : int32_t { DEFAULT = 0, NOT_RECEIVED = 1, RECEIVED = 2, READ = 3 };

}  // namespace com::corvelant::messenger::lib::message
