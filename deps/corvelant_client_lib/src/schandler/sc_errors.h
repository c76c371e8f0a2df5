// Voice error codes the connection handler returns. Values belong to the shared code table
// (errors/error_codes.h holds the texts); the names are this component's own.
#pragma once

#include <cstdint>

namespace scerr {
constexpr uint32_t ok = 0;
constexpr uint32_t nothing_to_send = 3;  // a flush without changes
constexpr uint32_t undefined = 1;
constexpr uint32_t command_not_found = 256;
constexpr uint32_t unable_to_bind_network_port = 257;
constexpr uint32_t invalid_client_id = 512;
constexpr uint32_t could_not_validate_identity = 519;
constexpr uint32_t invalid_channel_id = 768;
constexpr uint32_t server_stopped = 1026;  // the server shut down (own client left with reason 11)
constexpr uint32_t server_version_too_old = 1037;
constexpr uint32_t time_difference_too_large = 1039;
constexpr uint32_t invalid_parameter = 1538;
constexpr uint32_t parameter_not_found = 1539;
constexpr uint32_t convert_error = 1540;
constexpr uint32_t invalid_parameter_size = 1541;
constexpr uint32_t connection_lost = 1793;
constexpr uint32_t not_connected = 1794;
constexpr uint32_t currently_not_possible = 1796;
constexpr uint32_t could_not_initialise = 1797;
constexpr uint32_t invalid_handler_id = 1799;
constexpr uint32_t lib_not_initialized = 1801;
constexpr uint32_t no_local_ip_protocol = 1805;
constexpr uint32_t invalid_server_id = 1024;  // a server edit of another server
constexpr uint32_t server_refused = 1024;  // the user interface refused the server's identity
constexpr uint32_t account_id_invalid = 4608;
}  // namespace scerr
