// An I/O context run by one background thread for the duration of a test.
//
// Its end lets the context run out of work, as the program's own I/O threads do, rather than
// stopping it: an object that finishes itself in a task it posted (a handler whose owner went
// away inside one of its callbacks) still gets to run that task, and a test that ends right after
// its last callback sees no leak for it. Work that is still queued after the bound (a test that
// left a connection open) is abandoned as before.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace cvtest {

class IoThread {
 public:
  IoThread()
      : guard_(io.get_executor()), thread_([this] {
          io.run();
          std::lock_guard lock(mutex_);
          ran_out_ = true;
          ran_out_signal_.notify_all();
        }) {
    id = thread_.get_id();
  }
  ~IoThread() { stop(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // Lets the queued work finish (bounded: only a hang reaches the bound), then ends the thread.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    {
      std::unique_lock lock(mutex_);
      if (!ran_out_signal_.wait_for(lock, kDrainBound, [this] { return ran_out_; }))
        std::fprintf(stderr, "IoThread: work still queued after %lld s; it is abandoned\n",
                     static_cast<long long>(kDrainBound.count()));
    }
    io.stop();
    thread_.join();
  }

  boost::asio::io_context io;
  std::thread::id id;  // the thread that runs `io`

 private:
  static constexpr std::chrono::seconds kDrainBound{30};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  std::condition_variable ran_out_signal_;
  bool ran_out_ = false;
  std::thread thread_;
};

}  // namespace cvtest
