// The cloud RPC channel: frames a call as (1 byte name length, bare method name, message), posts
// it to one server of its list and parses a 200 answer into the response. One call in flight,
// the rest queued first in, first out; the current server is sticky and moves on only when it
// fails; completion is reported only through the call's ClosureBase, on the adapter's I/O
// thread, never inside CallMethod.
#pragma once

#include <google/protobuf/service.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corveprotobufrpc/rpc/closure.h"
#include "corveprotobufrpc/rpc/http_client.h"

namespace com::corvelant::rpc {

// Codes the channel itself writes into ClosureBase::error_code.
enum Channel_Error : int32_t {
  kRpcOk = 0,
  kRpcAllServersFailed = 1,
  kRpcTerminating = 2,
  kRpcSerializing = 3,
  kRpcBlocked = 4,
};

inline constexpr const char* kContentType = "application/cv3cloud";

// (HTTP status, out code, out text, out block seconds) -> true when the status ends the call
// with that code instead of moving on to the next server.
using StatusCodeCheck =
    std::function<bool(int status, int& error_code, std::string& error_text, unsigned int& block_seconds)>;

struct Channel_Options {
  // Seed of the one-time server shuffle; empty: a value of the system's random device.
  std::optional<uint32_t> shuffle_seed;
  // Length of one "second" of a block, so tests run blocks in milliseconds or hold them open.
  std::chrono::milliseconds block_unit{1000};
};

class RequestHandler;

struct RequestParams {
  const google::protobuf::MethodDescriptor* method = nullptr;
  const google::protobuf::Message* request = nullptr;
  google::protobuf::Message* response = nullptr;
  std::unique_ptr<ClosureBase> done;
};

class Channel final : public google::protobuf::RpcChannel {
 public:
  // `server_urls` must not be empty.
  Channel(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http,
          StatusCodeCheck check = {}, Channel_Options options = {});
  // shutdown(), then the handler goes. Must not run on the adapter's I/O thread.
  ~Channel() override;

  // `done` must be a ClosureBase; the channel takes ownership of it.
  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;

  // Cancels the call in flight, completes every queued call with 2 and waits until they have
  // run and the HTTP client is released. Idempotent; must not run on the adapter's I/O thread.
  void shutdown();

  // The shuffled order this channel walks (for tests and logs).
  const std::vector<std::string>& server_urls() const;

 private:
  std::unique_ptr<RequestHandler> handler_;
};

}  // namespace com::corvelant::rpc
