// The sync client's lifetime guard for replies, timer actions and posted tasks: each holds a weak
// reference and runs its step only while the client exists. The destructor waits for a step
// under way; a step must therefore not destroy the client itself.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "sync/sync_client_lib.h"

namespace com::corvelant::sync {

struct Sync_Client_Lib_Impl::Liveness {
  explicit Liveness(Sync_Client_Lib_Impl* client) : self(client) {}

  void end() {
    std::unique_lock lock(mutex);
    self = nullptr;
  }
  static void with(const std::weak_ptr<Liveness>& weak, const std::function<void(Sync_Client_Lib_Impl&)>& step) {
    auto live = weak.lock();
    if (!live) return;
    std::shared_lock lock(live->mutex);
    if (live->self) step(*live->self);
  }

  std::shared_mutex mutex;
  Sync_Client_Lib_Impl* self;
};

}  // namespace com::corvelant::sync
