// How many runs of the sync client ended, read from the statuses it reported in order: a run ends
// with an idle or invalid_password notice after a syncing one.
#pragma once

#include <vector>

#include "sync/sync_status.h"

namespace cvtest::sync {

inline int runs_ended_in(const std::vector<com::corvelant::sync::Sync_Status>& statuses) {
  using com::corvelant::sync::Sync_Status;
  int ended = 0;
  bool running = false;
  for (Sync_Status s : statuses) {
    if (s == Sync_Status::syncing) running = true;
    if (running && (s == Sync_Status::idle || s == Sync_Status::invalid_password)) {
      ++ended;
      running = false;
    }
  }
  return ended;
}

}  // namespace cvtest::sync
