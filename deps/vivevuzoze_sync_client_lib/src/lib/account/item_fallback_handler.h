// Item_Fallback_Handler: runs the account manager's item fallback, one step at a time on the
// manager's worker, and reports the end of each run exactly once.
//
// States: idle, running. start() on an idle handler makes it running with a new run id; every
// step gets that id and its completion (a reply, or the sync client's callback) hands it back,
// so a late completion of an ended run is dropped and never drives the next one. A run ends
// (finish) when its steps are done, a step fails, a step waits longer than the step time-out,
// or abort() is called (logout, shutdown). finish posts the delivery (success or failure, with
// the run's payload) and makes the handler idle at once.
//
// Threads: start and abort from any thread; steps, completions and the time-out on the worker.
// The handler's own mutex is never held while a step or the delivery runs.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sync/fallback_error.h"
#include "values/values.h"

namespace com::corvelant::common {
class Payload;
}

namespace com::corvelant::account {

class Item_Fallback_Handler {
 public:
  using Payload_Ptr = std::shared_ptr<common::Payload>;
  // A step starts its work for run `run`; anything but no_error fails the run as critical.
  using Step = std::function<Account_Error(uint64_t run)>;
  // Runs on the worker after a run ended.
  using Deliver = std::function<void(bool success, Payload_Ptr payload)>;

  Item_Fallback_Handler(boost::asio::io_context& io, Deliver deliver, std::chrono::milliseconds step_timeout);
  ~Item_Fallback_Handler();

  // Starts a run of `steps` (the last element runs first). False, and nothing changes, while a
  // run is under way.
  [[nodiscard]] bool start(Payload_Ptr payload, std::vector<Step> steps);
  // A step's outcome: no_error runs the next step, nothing_to_do ends the run with success, 1 to
  // 4 fail it; other values are ignored, as is any outcome of a run that is not the current one.
  void on_step_result(uint64_t run, Fallback_Error result);
  void on_step_done(uint64_t run, bool ok);
  // Ends the current run, if any, with failure.
  void abort();
  bool running() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  void run_next_step(Lock& lock);
  void finish(Lock& lock, bool success);
  void arm_timeout(Lock& lock);

  boost::asio::io_context& io_;
  const Deliver deliver_;
  const std::chrono::milliseconds step_timeout_;
  mutable std::mutex mutex_;
  bool running_ = false;
  uint64_t run_ = 0;
  uint64_t step_ = 0;  // counts the steps started, so that an old time-out is known
  Payload_Ptr payload_;
  std::vector<Step> steps_;
  boost::asio::steady_timer timer_;
};

}  // namespace com::corvelant::account
