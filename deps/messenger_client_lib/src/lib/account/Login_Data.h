// The records of one login: what the application hands over, and what a user look-up found.
#pragma once

#include <cstdint>
#include <string>

namespace com::corvelant::messenger::lib {

namespace account {

// `secret` and `password_hash` are secrets: never logged; wipe() zeroes them when the login ends.
struct Login_Data {
    std::string username;
    std::string password_hash;
    std::string domain;
    std::string secret;
    bool new_account = false;
};

// Zeroes every text's bytes in place, then empties it.
void wipe(Login_Data& login);

}  // namespace account

namespace contact {

enum class Lookup_Result : int32_t { LOOKUP_FOUND = 1, LOOKUP_NOT_FOUND = 2, LOOKUP_ERROR = 3 };

struct Lookup_User_Result {
    Lookup_Result result = Lookup_Result::LOOKUP_NOT_FOUND;
    std::string datacenter;
};

}  // namespace contact

}  // namespace com::corvelant::messenger::lib
