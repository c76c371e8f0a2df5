// Service_Lifetime: what a reply bound to a cloud service holds instead of the service's `this`.
// A reply runs its handler only while the service lives; the service's destructor calls end(),
// which waits for a handler that is running on another thread. A handler may start another
// request that completes at once on the same thread (the lock is recursive).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace com::corvelant::cloud_services {

class Service_Lifetime {
 public:
  static std::shared_ptr<Service_Lifetime> make() { return std::make_shared<Service_Lifetime>(); }

  // Runs f while the service lives; false when it has ended.
  template <class F>
  bool run(F&& f) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    std::forward<F>(f)();
    return true;
  }
  void end() {
    std::lock_guard lock(mutex_);
    alive_ = false;
  }

 private:
  std::recursive_mutex mutex_;
  bool alive_ = true;
};

}  // namespace com::corvelant::cloud_services
