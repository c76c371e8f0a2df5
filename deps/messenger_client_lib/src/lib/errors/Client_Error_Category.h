// The library's error category "Messenger_Client_Error": an error code's value is a Client_Error
// number of the client-errors schema, its message the schema's English text of that number.
// Constant and shared by all threads.
#pragma once

#include <system_error>

namespace com::corvelant::messenger::client_errors {
enum Client_Error : int;
}

namespace com::corvelant::messenger::lib {

// The one process-wide category instance.
const std::error_category& messenger_client_error_category() noexcept;

// 0 gives the default (success) error code of the system category; any other number gives that
// number in the messenger category.
std::error_code make_client_error_code(int value) noexcept;

}  // namespace com::corvelant::messenger::lib

namespace com::corvelant::messenger::client_errors {

inline std::error_code make_error_code(Client_Error e) noexcept {
    return lib::make_client_error_code(static_cast<int>(e));
}

}  // namespace com::corvelant::messenger::client_errors
