// Error conditions of the transfers' file layer. Operating-system errors (errno values in the
// system or generic category) compare equal to these conditions; the layer never produces codes
// of this category itself. docs/file-transfers.md has the errno table.
#pragma once

#include <system_error>

namespace com::corvelant::asyncfile {

enum class Error_Condition : int {
    file_invalid_name = 2048,
    file_invalid_permissions = 2049,
    file_already_exists = 2050,
    file_not_found = 2051,
    file_io_error = 2052,
    file_invalid_path = 2053,
    file_invalid_size = 2054,
    file_already_in_use = 2055,
    file_no_space_left_on_device = 2056,
    file_exceeds_file_system_maximum_size = 2057,
    file_canceled = 2058,
};

const std::error_category& error_category();
std::error_condition make_error_condition(Error_Condition value);
// The condition an errno value falls into, or 0 when it falls into none.
int condition_of_errno(int error);

// A positioned read that met the end of the file (0 bytes for a non-empty request).
const std::error_category& io_category();
enum class Io_Status : int { end_of_file = 1 };
std::error_code make_error_code(Io_Status value);

}  // namespace com::corvelant::asyncfile

template <>
struct std::is_error_condition_enum<com::corvelant::asyncfile::Error_Condition> : std::true_type {};
template <>
struct std::is_error_code_enum<com::corvelant::asyncfile::Io_Status> : std::true_type {};
