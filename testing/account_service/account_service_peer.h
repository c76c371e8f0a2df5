// A loopback double of the account service: the cloud RPC over HTTP POST, plain or TLS, on
// 127.0.0.1 with port 0. Calls are routed by path (the seven service paths under one base URL)
// and bare method name; each is framed as (1 length byte, the method name, the message) and
// answered 200 with the handler's message, or 400 when the frame cannot be read. Several peers
// make a fail-over list.
//
// Faults, for the whole peer or for the next calls one by one: any status, a 200 with garbage,
// a body over 3 MiB, silence, a reset mid-body, a close before the first byte.
#pragma once

#include <google/protobuf/message.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http_peers.h"

namespace cvtest::account {

// The seven paths of the service lists.
inline const std::vector<std::string>& service_paths() {
  static const std::vector<std::string> paths = {"/authentication", "/session", "/synchronization",
                                                 "/user", "/addon", "/integration", "/messenger"};
  return paths;
}

struct RpcCall {
  std::string path;
  std::string method;   // bare name as framed
  std::string message;  // the serialized request
  cvtest::http::ReceivedRequest http;
  bool framed = false;  // false: the frame could not be read (answered 400)

  template <class T>
  T decoded() const {
    T value;
    value.ParseFromString(message);
    return value;
  }
};

struct Fault {
  enum Kind { none, status, garbage, oversize, silence, reset_mid_body, close_before_first_byte };
  Kind kind = none;
  int status_code = 0;  // for `status`

  static Fault with_status(int code) { return {status, code}; }
};

// The answer's bytes (serialized message); std::nullopt answers 404 (no such method).
using RpcHandler = std::function<std::optional<std::string>(const RpcCall&)>;

// Told of each call once its answer is made: the call and how long the peer took from the request
// as read to the answer's bytes (the service's own part, without the connection's reads and
// writes).
using ServedObserver = std::function<void(const RpcCall&, std::chrono::steady_clock::duration)>;

// Splits a frame; false when it cannot be read.
bool parse_frame(const std::string& body, std::string& method, std::string& message);

class AccountServicePeer {
 public:
  // Plain HTTP, at `preferred_port` when it is free, else on any free port.
  explicit AccountServicePeer(uint16_t preferred_port = 0);
  explicit AccountServicePeer(cvtest::http::TlsIdentity identity);
  ~AccountServicePeer();

  std::string base_url() const;  // http(s)://127.0.0.1:<port>
  std::string url(const std::string& path) const { return base_url() + path; }

  void on(const std::string& path, const std::string& method, RpcHandler handler);
  // Answers every method on every path with the given message (a later `on` wins).
  void answer_all(const google::protobuf::Message& response);
  void set_fault(Fault fault);  // every call from now on
  void push_fault(Fault fault);  // the next call not yet served; queued in order

  std::vector<RpcCall> calls() const;
  // Every call from now on, on the serving thread, outside the peer's lock; null: none.
  void set_served_observer(ServedObserver observer);
  // Keeps only the last `limit` calls for calls() (and requests for http()); default: every one.
  // call_count() still counts them all.
  void set_call_history(size_t limit);
  size_t call_count() const;
  cvtest::http::HttpServer& http() { return *server_; }

 private:
  cvtest::http::Reply serve(const cvtest::http::ReceivedRequest& request);
  cvtest::http::Reply respond(const RpcCall& call);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, RpcHandler> handlers_;
  std::optional<std::string> default_answer_;
  ServedObserver served_observer_;
  Fault fault_;
  std::deque<Fault> next_faults_;
  std::vector<RpcCall> calls_;
  size_t call_history_ = SIZE_MAX;
  size_t call_count_ = 0;
  std::unique_ptr<cvtest::http::HttpServer> server_;  // last: stops before the rest goes
};

}  // namespace cvtest::account
