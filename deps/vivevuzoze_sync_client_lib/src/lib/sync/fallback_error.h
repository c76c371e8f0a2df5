// The result the sync client hands to the account manager for each step of an item fallback.
// It sits below the account library so that the sync client and the account manager's handler
// share one definition. The sync client passes no_error, critical, session_expired and
// nothing_to_do; the other two are the account manager's own.
#pragma once

#include <cstdint>

namespace com::corvelant::account {

enum class Fallback_Error : int32_t {
  no_error = 0,
  invalid_proto_data = 1,
  try_again = 2,
  critical = 3,
  session_expired = 4,
  nothing_to_do = 5,
};

// "no_error" .. "nothing_to_do"; "unknown" for any other number.
inline const char* fallback_error_to_string(Fallback_Error e) {
  switch (e) {
    case Fallback_Error::no_error: return "no_error";
    case Fallback_Error::invalid_proto_data: return "invalid_proto_data";
    case Fallback_Error::try_again: return "try_again";
    case Fallback_Error::critical: return "critical";
    case Fallback_Error::session_expired: return "session_expired";
    case Fallback_Error::nothing_to_do: return "nothing_to_do";
  }
  return "unknown";
}

}  // namespace com::corvelant::account
