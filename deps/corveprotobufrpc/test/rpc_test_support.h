// Shared by the channel and adapter tests: an I/O thread, calls through the login stub, and a
// status check with the cloud client's codes.
#pragma once

#include <google/protobuf/descriptor.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service/account_service_peer.h"
#include "http/io_thread.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_login.pb.h"
#include "corveprotobufrpc/rpc/channel.h"

namespace rpctest {

namespace rpc = com::corvelant::rpc;
namespace pb = com::corvelant::mycorvelant::proto;

using IoThread = cvtest::IoThread;

struct Outcome {
  uint32_t code = 0;
  std::string text;
  std::thread::id thread;
  std::string session;  // LoginSession.session of the response
  int tag = 0;
};

class Outcomes {
 public:
  void push(Outcome o) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(o));
    cv_.notify_all();
  }
  // Bounds a hang only.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= n; });
  }
  std::vector<Outcome> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> items_;
};

inline pb::LoginSession session_named(const std::string& s) {
  pb::LoginSession r;
  r.set_session(s);
  return r;
}

// Starts "login" through the generated stub; the outcome arrives in `out`.
inline void login(google::protobuf::RpcChannel& channel, Outcomes& out, int tag = 0,
                  const std::string& email = "user@example.test") {
  auto request = std::make_shared<pb::LoginData>();
  request->set_email(email);
  request->set_password("pw");
  auto response = std::make_shared<pb::LoginSession>();
  pb::login::LoginService_Stub stub(&channel);
  auto done = rpc::make_closure(request, response, [&out, response, tag](uint32_t code, const std::string& text) {
    out.push({code, text, std::this_thread::get_id(), response->session(), tag});
  });
  stub.login(nullptr, request.get(), response.get(), done.release());
}

// The cloud client's reading of statuses: 429 and 502 end the call and block.
inline bool cloud_check(int status, int& code, std::string& text, unsigned int& seconds) {
  if (status == 429) {
    code = 10;
    text = "Too many requests";
    seconds = 61;
    return true;
  }
  if (status == 502) {
    code = 11;
    text = "Bad gateway";
    seconds = 31;
    return true;
  }
  return false;
}

inline com::corvelant::native_http::Client_Settings fast_settings(uint32_t timeout_ms = 5000) {
  com::corvelant::native_http::Client_Settings s;
  s.timeout_ms_for_tests = timeout_ms;
  return s;
}

}  // namespace rpctest
