#include "grpc_loopback.h"

#include <chrono>

namespace pbtest {

namespace {
void* tag(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }
}  // namespace

GrpcLoopback::GrpcLoopback() {
  grpc::ServerBuilder builder;
  builder.RegisterAsyncGenericService(&service_);
  cq_ = builder.AddCompletionQueue();
  server_ = builder.BuildAndStart();
  thread_ = std::thread([this] { serve(); });
}

// The serving thread shuts the queue down itself once the server has refused its next
// RequestCall: shutting it down from here could race with an operation that thread is about to
// start, which gRPC treats as a fatal error.
GrpcLoopback::~GrpcLoopback() {
  server_->Shutdown(std::chrono::system_clock::now());
  thread_.join();
}

std::shared_ptr<grpc::Channel> GrpcLoopback::channel() {
  return server_->InProcessChannel(grpc::ChannelArguments());
}

void GrpcLoopback::script(std::vector<std::string> replies, grpc::Status status) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  status_ = std::move(status);
}

std::vector<std::string> GrpcLoopback::paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

// Each step waits for its own tag; a failed step (client gone, shutdown) skips to the finish.
// Only this thread starts operations on the queue, so one Next per operation is enough.
void GrpcLoopback::serve() {
  void* got = nullptr;
  bool ok = false;
  for (;;) {
    grpc::GenericServerContext context;
    grpc::GenericServerAsyncReaderWriter stream(&context);
    service_.RequestCall(&context, &stream, cq_.get(), cq_.get(), tag(1));
    if (!cq_->Next(&got, &ok) || !ok) break;

    std::vector<std::string> replies;
    grpc::Status status;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(context.method());
      replies = replies_;
      status = status_;
    }
    grpc::ByteBuffer request;
    stream.Read(&request, tag(2));
    bool alive = cq_->Next(&got, &ok) && ok;
    for (const std::string& reply : replies) {
      if (!alive) break;
      grpc::Slice slice(reply);
      grpc::ByteBuffer buffer(&slice, 1);
      stream.Write(buffer, tag(3));
      alive = cq_->Next(&got, &ok) && ok;
    }
    stream.Finish(status, tag(4));
    cq_->Next(&got, &ok);
  }
  cq_->Shutdown();
  while (cq_->Next(&got, &ok)) {
  }
}

}  // namespace pbtest
