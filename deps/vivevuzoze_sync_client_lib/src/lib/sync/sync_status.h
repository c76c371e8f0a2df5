// The run state the sync client reports to the UI layer; the numbers are what the UI receives
// (3 has no producer and stays free).
#pragma once

#include <cstdint>

namespace com::corvelant::sync {

enum class Sync_Status : int32_t {
  syncing = 0,
  idle = 1,
  comparing = 2,
  invalid_password = 4,
  refusing_to_sync = 5,
  sync_deactivated = 6,
};

}  // namespace com::corvelant::sync
