// The id of a messenger identity: an id text and the datacenter that keeps it. Two ids are equal
// when both texts are equal. Id_Hasher hashes id + ":" + datacenter for unordered containers.
#pragma once

#include <functional>
#include <string>

namespace com::corvelant::messenger::lib::identity {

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

// An identity with the display name the user gave it.
struct Private_Id {
    Id id;
    std::string display_name;

    friend bool operator==(const Private_Id&, const Private_Id&) = default;
};

}  // namespace com::corvelant::messenger::lib::identity
