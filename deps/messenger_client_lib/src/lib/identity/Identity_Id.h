// The id of a messenger identity: an id text and the datacenter that keeps it. Two ids are equal
// when both texts are equal.
#pragma once

#include <string>

namespace com::corvelant::messenger::lib::identity {

struct Id {
    std::string id;
    std::string datacenter;

    friend bool operator==(const Id&, const Id&) = default;
};

}  // namespace com::corvelant::messenger::lib::identity
