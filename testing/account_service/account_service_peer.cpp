#include "account_service/account_service_peer.h"

namespace cvtest::account {

using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;

bool parse_frame(const std::string& body, std::string& method, std::string& message) {
  if (body.empty()) return false;
  const size_t n = static_cast<unsigned char>(body[0]);
  if (n == 0 || n > 127 || body.size() < 1 + n) return false;
  method = body.substr(1, n);
  message = body.substr(1 + n);
  return true;
}

AccountServicePeer::AccountServicePeer(uint16_t preferred_port)
    : server_(std::make_unique<cvtest::http::HttpServer>(
          [this](const ReceivedRequest& r) { return serve(r); }, preferred_port)) {}

AccountServicePeer::AccountServicePeer(cvtest::http::TlsIdentity identity)
    : server_(std::make_unique<cvtest::http::HttpServer>(
          [this](const ReceivedRequest& r) { return serve(r); }, std::move(identity))) {}

AccountServicePeer::~AccountServicePeer() { server_->stop(); }

std::string AccountServicePeer::base_url() const {
  std::string u = server_->url("");
  if (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

void AccountServicePeer::on(const std::string& path, const std::string& method, RpcHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{path, method}] = std::move(handler);
}

void AccountServicePeer::answer_all(const google::protobuf::Message& response) {
  std::lock_guard lock(mutex_);
  default_answer_ = response.SerializeAsString();
}

void AccountServicePeer::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void AccountServicePeer::push_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  next_faults_.push_back(fault);
}

std::vector<RpcCall> AccountServicePeer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t AccountServicePeer::call_count() const {
  std::lock_guard lock(mutex_);
  return call_count_;
}

void AccountServicePeer::set_call_history(size_t limit) {
  server_->set_request_history(limit);
  std::lock_guard lock(mutex_);
  call_history_ = limit;
  if (calls_.size() > limit) calls_.erase(calls_.begin(), calls_.end() - static_cast<std::ptrdiff_t>(limit));
}

void AccountServicePeer::set_served_observer(ServedObserver observer) {
  std::lock_guard lock(mutex_);
  served_observer_ = std::move(observer);
}

Reply AccountServicePeer::serve(const ReceivedRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  RpcCall call;
  call.path = request.target;
  call.http = request;
  call.framed = request.method == "POST" && parse_frame(request.body, call.method, call.message);
  Reply reply = respond(call);
  const auto took = std::chrono::steady_clock::now() - start;
  ServedObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = served_observer_;
  }
  if (observer) observer(call, took);
  return reply;
}

Reply AccountServicePeer::respond(const RpcCall& call) {
  Fault fault;
  RpcHandler handler;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    ++call_count_;
    if (call_history_ > 0) calls_.push_back(call);
    if (calls_.size() > call_history_) calls_.erase(calls_.begin());
    fault = fault_;
    if (!next_faults_.empty()) {
      fault = next_faults_.front();
      next_faults_.pop_front();
    }
    auto it = handlers_.find({call.path, call.method});
    if (it != handlers_.end()) handler = it->second;
    answer = default_answer_;
  }
  using cvtest::http::response;
  switch (fault.kind) {
    case Fault::none:
      break;
    case Fault::status:
      return Reply::send(response(fault.status_code, "refused", {}, "Fault"));
    case Fault::garbage:
      return Reply::send(response(200, std::string("\xff\xff\xff\xff\x0f", 5) + " garbage"));
    case Fault::oversize:
      return Reply::send(response(200, std::string(3 * 1024 * 1024 + 1, '\0')));
    case Fault::silence:
      return Reply::silence();
    case Fault::reset_mid_body: {
      Reply r = Reply::send(response(200, std::string(4096, '\x08')), Reply::After::reset);
      r.cut_after = r.bytes.size() - 2048;
      return r;
    }
    case Fault::close_before_first_byte:
      return Reply::send({}, Reply::After::close);
  }
  if (!call.framed) return Reply::send(response(400, "bad frame", {}, "Bad Request"));
  if (handler) answer = handler(call);
  if (!answer) return Reply::send(response(404, "no such method", {}, "Not Found"));
  return Reply::send(response(200, *answer, "Content-Type: application/cv3cloud\r\n"));
}

}  // namespace cvtest::account
