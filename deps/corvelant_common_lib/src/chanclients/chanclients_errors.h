// Voice error codes that the data model and the command text return. Values belong to the shared
// code table (errors/error_codes.h holds the texts); the names here are this component's own.
#pragma once

#include <cstdint>

#include "errors/error_codes.h"

namespace chanerr {
constexpr uint16_t ok = cverr::ok;
constexpr uint16_t invalid_clientID = cverr::invalid_clientID;
constexpr uint16_t nickname_inuse = 513;
constexpr uint16_t no_free_clientID = 515;
constexpr uint16_t invalid_channelID = 768;
constexpr uint16_t already_in_channel = 770;
constexpr uint16_t channel_name_inuse = 771;
constexpr uint16_t channel_not_empty = 772;
constexpr uint16_t cannot_delete_default = 773;
constexpr uint16_t default_requires_permanent = 774;
constexpr uint16_t invalid_channel_flags = 775;
constexpr uint16_t order_invalid_here = 776;
constexpr uint16_t would_be_own_parent = 778;
constexpr uint16_t order_names_no_sibling = 779;
constexpr uint16_t invalid_parameter = cverr::invalid_parameter;
constexpr uint16_t parameter_not_found = 1539;
constexpr uint16_t convert_error = cverr::convert_error;
constexpr uint16_t invalid_parameter_size = cverr::invalid_parameter_size;
constexpr uint16_t missing_required_parameter = 1542;
}  // namespace chanerr
