// The completions the channel reports through, and the controller the stubs are handed.
#pragma once

#include <google/protobuf/service.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace com::corvelant::rpc {

// The channel writes the outcome here before it runs the closure; 0 with an empty text is
// success. The channel owns and deletes the closure after running it.
class ClosureBase : public google::protobuf::Closure {
 public:
  ~ClosureBase() override = default;
  int32_t error_code = 0;
  std::string error_text;
};

// Keeps both messages alive until the call has completed, and hands the outcome to a callback.
template <class RequestPtr, class ResponsePtr>
class Closure final : public ClosureBase {
 public:
  using Callback = std::function<void(uint32_t error_code, const std::string& error_text)>;
  Closure(RequestPtr request, ResponsePtr response, Callback callback)
      : request_(std::move(request)), response_(std::move(response)), callback_(std::move(callback)) {}
  void Run() override {
    if (callback_) callback_(static_cast<uint32_t>(error_code), error_text);
  }

 private:
  RequestPtr request_;
  ResponsePtr response_;
  Callback callback_;
};

template <class Request, class Response>
std::unique_ptr<ClosureBase> make_closure(
    std::shared_ptr<Request> request, std::shared_ptr<Response> response,
    typename Closure<std::shared_ptr<Request>, std::shared_ptr<Response>>::Callback callback) {
  return std::make_unique<Closure<std::shared_ptr<Request>, std::shared_ptr<Response>>>(
      std::move(request), std::move(response), std::move(callback));
}

// Only a placeholder for the stubs' signature: the channel never reads it, and each operation
// throws std::logic_error("The method or operation is not implemented.").
class RpcController final : public google::protobuf::RpcController {
 public:
  void Reset() override;
  bool Failed() const override;
  std::string ErrorText() const override;
  void StartCancel() override;
  void SetFailed(const std::string& reason) override;
  bool IsCanceled() const override;
  void NotifyOnCancel(google::protobuf::Closure* callback) override;
};

}  // namespace com::corvelant::rpc
