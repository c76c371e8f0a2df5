// An in-process gRPC peer for stub tests: it accepts any method of any service, records the
// method path the client called, and answers with scripted raw messages and a status.
// One call is served at a time, on the peer's own thread.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/generic/async_generic_service.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pbtest {

class GrpcLoopback {
 public:
  GrpcLoopback();
  ~GrpcLoopback();
  GrpcLoopback(const GrpcLoopback&) = delete;
  GrpcLoopback& operator=(const GrpcLoopback&) = delete;

  // Channel to the peer; no socket is involved.
  std::shared_ptr<grpc::Channel> channel();

  // What every later call is answered with: these serialized messages, then `status`.
  void script(std::vector<std::string> replies, grpc::Status status);

  // Method paths of the calls served so far, in arrival order.
  std::vector<std::string> paths() const;

 private:
  void serve();

  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<grpc::Server> server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> replies_;
  grpc::Status status_{grpc::StatusCode::UNIMPLEMENTED, "loopback"};
};

}  // namespace pbtest
