#include "cloud/cloud_sync.h"

#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <mutex>
#include <type_traits>

#include "mycorvelant_addon.pb.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_login.pb.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "mycorvelant_synchronization.pb.h"
#include "mycorvelant_user.pb.h"
#include "corveprotobufrpc/rpc/channel.h"

namespace com::corvelant::mycorvelant::sync {

namespace {

std::unique_ptr<rpc::RpcController> checked_controller() {
  // The generated schema code must match the protobuf library it runs against.
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  return std::make_unique<rpc::RpcController>();
}

// The upload's shared count: the callback runs once, when the last PUT has been counted.
struct Upload_Counter {
  Upload_Counter(size_t n, Upload_Callback cb) : remaining(n), callback(std::move(cb)) {}
  void count_down(bool ok) {
    Upload_Callback run;
    bool result = false;
    {
      std::lock_guard lock(mutex);
      if (!ok) failed = true;
      if (--remaining != 0) return;
      run = std::move(callback);
      result = !failed;
    }
    if (run) run(result);
  }
  std::mutex mutex;
  size_t remaining;
  bool failed = false;
  Upload_Callback callback;
};

// Owned by one PUT's completion. The HTTP facade drops a waiting request without calling it back
// when it is cancelled; the guard then counts that PUT down as failed, so the upload still ends.
struct Put_Guard {
  explicit Put_Guard(std::shared_ptr<Upload_Counter> c) : counter(std::move(c)) {}
  ~Put_Guard() { complete(false); }
  void complete(bool ok) {
    if (!done.exchange(true)) counter->count_down(ok);
  }
  std::shared_ptr<Upload_Counter> counter;
  std::atomic<bool> done{false};
};

}  // namespace

std::function<bool(int, int&, std::string&, unsigned int&)> Cloud_Sync_Impl::create_custom_status_code_check() {
  return [](int status, int& code, std::string& text, unsigned int& seconds) {
    if (status == 502) {
      code = 11;
      text = "Bad gateway";
      seconds = 31;
      return true;
    }
    if (status == 429) {
      code = 10;
      text = "Too many requests";
      seconds = 61;
      return true;
    }
    return false;
  };
}

Cloud_Sync_Impl::Cloud_Sync_Impl(boost::asio::io_context& io, const Cloud_Endpoints& endpoints, int timeout_seconds,
                                 Cloud_Sync_Options options)
    : controller_(checked_controller()),
      plain_http_(native_http::Http_Client::make(io, {}, timeout_seconds, options.http)) {
  rpc::Channel_Options channel_options;
  channel_options.block_unit = options.block_unit;
  channel_options.shuffle_seed = options.shuffle_seed;
  auto channel = [&](const std::vector<std::string>& urls) {
    return new rpc::Channel(urls, std::make_unique<rpc::detail::HttpClientImpl>(io, timeout_seconds, options.http),
                            create_custom_status_code_check(), channel_options);
  };
  constexpr auto owns = google::protobuf::Service::STUB_OWNS_CHANNEL;
  login_stub_ = std::make_unique<proto::login::LoginService_Stub>(channel(endpoints.authentication), owns);
  // Built as the service lists are, though no operation sends through it.
  session_stub_ = std::make_unique<proto::login::LoginService_Stub>(channel(endpoints.session), owns);
  sync_stub_ = std::make_unique<proto::synchronization::SynchronizationService_Stub>(
      channel(endpoints.synchronization), owns);
  user_stub_ = std::make_unique<proto::user::UserAccountService_Stub>(channel(endpoints.user), owns);
  addon_stub_ = std::make_unique<proto::addon::UserAddonService_Stub>(channel(endpoints.addon), owns);
  integration_stub_ =
      std::make_unique<proto::integration::IntegrationUserService_Stub>(channel(endpoints.integration), owns);
  messenger_stub_ = std::make_unique<proto::messengerconnector::MessengerConnectorClientService_Stub>(
      channel(endpoints.messenger), owns);
}

Cloud_Sync_Impl::~Cloud_Sync_Impl() { shutdown(); }

template <class Stub, class Req, class Resp, class Call>
void Cloud_Sync_Impl::call(std::unique_ptr<Stub>& stub, std::shared_ptr<Req> request,
                           std::shared_ptr<Resp> response, Rpc_Callback callback, Call method) {
  const char* refusal = "terminated";
  {
    std::shared_lock lock(stubs_mutex_);
    if (stub && request && response) {
      Req* req = request.get();
      Resp* resp = response.get();
      auto done = rpc::make_closure(std::move(request), std::move(response), std::move(callback));
      ((*stub).*method)(controller_.get(), req, resp, done.release());
      return;
    }
    if (stub) refusal = "Error serializing protocol buffer";  // a missing message
  }
  // Outside the lock: the callback may call in again or shut this client down.
  if (callback) callback(3, refusal);
}

#define CV_CLOUD_DEFINE(op, stub, method, Req, Resp)                                                          \
  void Cloud_Sync_Impl::op(std::shared_ptr<Req> request, std::shared_ptr<Resp> response, Rpc_Callback callback) { \
    using Stub = std::remove_reference_t<decltype(*stub)>;                                                      \
    call(stub, std::move(request), std::move(response), std::move(callback), &Stub::method);                    \
  }
CV_CLOUD_RPC_OPERATIONS_BEFORE_UPLOAD(CV_CLOUD_DEFINE)
CV_CLOUD_RPC_OPERATIONS_AFTER_UPLOAD(CV_CLOUD_DEFINE)
#undef CV_CLOUD_DEFINE

void Cloud_Sync_Impl::upload_avatar_to_intermediate_bucket(std::vector<std::pair<std::string, std::string>> uploads,
                                                           Upload_Callback callback) {
  if (uploads.empty()) {
    if (callback) callback(false);
    return;
  }
  auto counter = std::make_shared<Upload_Counter>(uploads.size(), std::move(callback));
  for (auto& [url, data] : uploads) {
    auto guard = std::make_shared<Put_Guard>(counter);
    // The facade writes the one Content-Length line itself.
    const bool started = plain_http_.put(url, {}, std::move(data), "text/plain",
                                         [guard](const native_http::Http_Reply& reply) {
                                           guard->complete(reply.ok() && reply.status() == 200);
                                         });
    if (!started) guard->complete(false);
  }
}

void Cloud_Sync_Impl::shutdown() {
  // Each stub leaves its member under the lock, so no call can still be handing it a request;
  // its channel then drains outside the lock (calls meanwhile see the member empty).
  auto drain = [this](auto& member) {
    std::remove_reference_t<decltype(member)> stub;
    {
      std::unique_lock lock(stubs_mutex_);
      stub = std::move(member);
    }
    if (!stub) return;
    if (auto* channel = dynamic_cast<rpc::Channel*>(stub->channel())) channel->shutdown();
    stub.reset();
  };
  drain(login_stub_);
  drain(session_stub_);
  drain(sync_stub_);
  drain(user_stub_);
  drain(addon_stub_);
  drain(integration_stub_);
  drain(messenger_stub_);
  plain_http_.cancel_all();
}

}  // namespace com::corvelant::mycorvelant::sync
