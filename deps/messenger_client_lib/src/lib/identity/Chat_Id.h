// The id of a chat: an id text and the datacenter that keeps it, equal when both texts are.
#pragma once

#include <functional>
#include <string>

namespace com::corvelant::messenger::lib::chat {

struct Id {
    std::string id;
    std::string datacenter;

    friend bool operator==(const Id&, const Id&) = default;
};

struct Id_Hasher {
    size_t operator()(const Id& value) const {
        return std::hash<std::string>{}(value.id + ":" + value.datacenter);
    }
};

}  // namespace com::corvelant::messenger::lib::chat
