// Voice error codes: unsigned 16-bit, the high byte selects the group (below 20), the low byte the
// index into that group's texts. 0 is success. This is the one table of their names; every part of
// the voice library and its callers uses these names (the texts are in error_codes.cpp, in the same
// order).
#pragma once

#include <cstdint>

namespace cverr {
// General.
constexpr uint32_t ok = 0;
constexpr uint32_t undefined = 1;
constexpr uint32_t not_implemented = 2;
// "ok", but nothing was changed (a flush without changes, a value already held, a device already
// active).
constexpr uint32_t unchanged = 3;

// Server side.
constexpr uint32_t command_not_found = 256;
constexpr uint32_t unable_to_bind_network_port = 257;

// Client.
constexpr uint32_t invalid_client_id = 512;
constexpr uint32_t nickname_in_use = 513;
constexpr uint32_t client_list_corrupt = 514;
constexpr uint32_t no_free_client_id = 515;
constexpr uint32_t client_flooding = 516;
constexpr uint32_t client_not_logged_in = 517;
constexpr uint32_t client_no_permission = 518;
constexpr uint32_t could_not_validate_identity = 519;
constexpr uint32_t identity_not_allowed = 520;
constexpr uint32_t too_many_clones = 521;

// Channel.
constexpr uint32_t invalid_channel_id = 768;
constexpr uint32_t invalid_channel_path = 769;
constexpr uint32_t already_in_channel = 770;
constexpr uint32_t channel_name_in_use = 771;
constexpr uint32_t channel_not_empty = 772;
constexpr uint32_t cannot_delete_default = 773;
constexpr uint32_t channel_property_not_allowed = 774;  // e.g. a default channel that is not permanent
constexpr uint32_t channel_flags_conflict = 775;
constexpr uint32_t order_invalid_here = 776;
constexpr uint32_t channel_full = 777;
constexpr uint32_t would_be_own_parent = 778;
constexpr uint32_t order_names_no_sibling = 779;
constexpr uint32_t channel_not_permanent = 780;
constexpr uint32_t invalid_channel_password = 781;

// Server.
constexpr uint32_t invalid_server_id = 1024;  // also: the user interface refused the server's identity
constexpr uint32_t server_running = 1025;
constexpr uint32_t server_shutting_down = 1026;  // own client left with reason 11
constexpr uint32_t server_maxclients_reached = 1027;
constexpr uint32_t invalid_server_password = 1028;
constexpr uint32_t server_not_running = 1029;
constexpr uint32_t server_is_stopped = 1030;
constexpr uint32_t server_full_for_version = 1031;
constexpr uint32_t server_updating = 1032;
constexpr uint32_t server_no_free_slot = 1033;
constexpr uint32_t server_start_not_allowed = 1034;
constexpr uint32_t server_property_not_allowed = 1035;
constexpr uint32_t server_virtual = 1036;
constexpr uint32_t server_version_too_old = 1037;
constexpr uint32_t server_answer_missing = 1038;
constexpr uint32_t time_difference_too_large = 1039;

// Parameter.
constexpr uint32_t invalid_parameter_count = 1536;
constexpr uint32_t invalid_parameter_type = 1537;
constexpr uint32_t invalid_parameter = 1538;
constexpr uint32_t parameter_not_found = 1539;
constexpr uint32_t convert_error = 1540;
constexpr uint32_t invalid_parameter_size = 1541;
constexpr uint32_t missing_required_parameter = 1542;

// Connection.
constexpr uint32_t connection_error = 1792;
constexpr uint32_t connection_lost = 1793;
constexpr uint32_t not_connected = 1794;
constexpr uint32_t no_cached_connection_info = 1795;
constexpr uint32_t currently_not_possible = 1796;
constexpr uint32_t failed_connection_initialization = 1797;
constexpr uint32_t could_not_resolve_hostname = 1798;
constexpr uint32_t invalid_handler_id = 1799;  // no server connection handler with this id
constexpr uint32_t could_not_initialize_input_manager = 1800;
constexpr uint32_t lib_not_initialized = 1801;
constexpr uint32_t server_lib_not_initialized = 1802;
constexpr uint32_t too_many_server_connections = 1803;
constexpr uint32_t connection_already_running = 1804;
constexpr uint32_t no_local_ip_protocol = 1805;  // no local socket for the server's address family
constexpr uint32_t connection_closing = 1806;
constexpr uint32_t invalid_connection_state = 1807;

// File transfer.
constexpr uint32_t file_invalid_name = 2048;
constexpr uint32_t file_invalid_permissions = 2049;
constexpr uint32_t file_already_exists = 2050;
constexpr uint32_t file_not_found = 2051;
constexpr uint32_t file_io_error = 2052;
constexpr uint32_t file_invalid_transfer_id = 2053;
constexpr uint32_t file_invalid_path = 2054;
constexpr uint32_t file_no_files_available = 2055;
constexpr uint32_t file_overwrite_excludes_resume = 2056;
constexpr uint32_t file_invalid_size = 2057;
constexpr uint32_t file_already_in_use = 2058;
constexpr uint32_t file_could_not_open_connection = 2059;
constexpr uint32_t file_no_space = 2060;
constexpr uint32_t file_exceeds_file_system_maximum = 2061;
constexpr uint32_t file_transfer_connection_timeout = 2062;
constexpr uint32_t file_transfer_connection_lost = 2063;
constexpr uint32_t file_exceeds_supplied_size = 2064;
constexpr uint32_t file_transfer_complete = 2065;
constexpr uint32_t file_transfer_canceled = 2066;
constexpr uint32_t file_transfer_interrupted = 2067;
constexpr uint32_t file_transfer_server_quota_exceeded = 2068;
constexpr uint32_t file_transfer_client_quota_exceeded = 2069;
constexpr uint32_t file_transfer_reset = 2070;
constexpr uint32_t file_transfer_limit_reached = 2071;

// Sound.
constexpr uint32_t sound_preprocessor_disabled = 2304;
constexpr uint32_t sound_internal_preprocessor = 2305;
constexpr uint32_t sound_internal_encoder = 2306;
constexpr uint32_t sound_internal_playback = 2307;
constexpr uint32_t sound_no_capture_device = 2308;
constexpr uint32_t sound_no_playback_device = 2309;
constexpr uint32_t sound_could_not_open_capture = 2310;
constexpr uint32_t sound_could_not_open_playback = 2311;
constexpr uint32_t sound_handler_has_device = 2312;
constexpr uint32_t sound_invalid_capture_device = 2313;
constexpr uint32_t sound_invalid_playback_device = 2314;
constexpr uint32_t sound_invalid_wave = 2315;
constexpr uint32_t sound_wave_not_supported = 2316;
constexpr uint32_t sound_could_not_open_wave = 2317;
constexpr uint32_t sound_internal_capture = 2318;
constexpr uint32_t sound_backend_not_loaded = 2319;
constexpr uint32_t sound_backend_busy = 2320;
constexpr uint32_t sound_device_unknown = 2321;
constexpr uint32_t sound_device_already_registered = 2322;
constexpr uint32_t sound_invalid_channel_count = 2323;
constexpr uint32_t sound_wave_read_error = 2324;
constexpr uint32_t sound_need_more_data = 2325;
constexpr uint32_t sound_device_busy = 2326;
constexpr uint32_t sound_no_data = 2327;
constexpr uint32_t sound_channel_mask_mismatch = 2328;

// Permission.
constexpr uint32_t permission_invalid_group_id = 2560;
constexpr uint32_t permission_duplicate_entry = 2561;
constexpr uint32_t permission_invalid_id = 2562;
constexpr uint32_t permission_not_assigned = 2563;
constexpr uint32_t permission_not_granted = 2564;
constexpr uint32_t permission_value_out_of_range = 2565;
constexpr uint32_t permission_group_in_use = 2566;
constexpr uint32_t permission_group_not_empty = 2567;
constexpr uint32_t permission_insufficient_power = 2568;
constexpr uint32_t permission_insufficient_modify_power = 2569;
constexpr uint32_t permission_invalid_value = 2570;
constexpr uint32_t permission_list_incomplete = 2571;
constexpr uint32_t permission_error = 2572;

// Account.
constexpr uint32_t account_id_invalid = 4608;

// Certificate chain: the reader's statuses 1..4, 101..106 and 108..115 map, in order, to
// certificate_chain_first .. certificate_chain_last (encryption/chain_status.h).
constexpr uint32_t certificate_chain_first = 4864;
constexpr uint32_t certificate_chain_last = 4881;
}  // namespace cverr

// The fixed English text of a voice error code; "unknown error code" past a group's end.
const char* getErrorText(uint32_t code);
