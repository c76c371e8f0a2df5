// CefURLRequest over the HTTP client. One I/O thread ("cef_urlrequest") runs the client for the
// whole process; completions are carried to the task runner of the thread that created the
// request, where every client callback runs.
#include "cef/cef_urlrequest.h"

#include <glib.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_task.h"
#include "corvehttp/native_http.h"
#include "url_request_errors.h"

namespace {

namespace native_http = com::corvelant::native_http;
namespace http = com::corvelant::http;

constexpr size_t kDataPiece = 64 * 1024;
// Room for the response head when a request's body is bounded.
constexpr uint64_t kHeadAllowance = 64 * 1024;

class HttpService {
 public:
  static HttpService& Get() {
    static HttpService service;
    return service;
  }

  // Null when the client could not be made (the caller fails the request).
  native_http::Client* client() {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    return lookup_client_ ? lookup_client_ : client_.get();
  }

  // A client of its own answers names through `lookup`. Clients made for lookups stay until
  // exit: a request may still be starting on one from another thread.
  bool SetNameLookup(CefURLRequestNameLookup lookup) {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    if (!lookup) {
      lookup_client_ = nullptr;
      return true;
    }
    if (!thread_.joinable()) return false;  // no I/O thread would run its requests
    native_http::Client_Settings settings;
    settings.name_lookup_for_tests = std::move(lookup);
    try {
      lookup_clients_.push_back(std::make_unique<native_http::Client>(io_, settings));
    } catch (const std::exception&) {
      return false;
    }
    lookup_client_ = lookup_clients_.back().get();
    return true;
  }

 private:
  HttpService() : guard_(io_.get_executor()) {
    try {
      client_ = std::make_unique<native_http::Client>(io_);
    } catch (const std::exception&) {
      return;
    }
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cef_urlrequest");
      io_.run();
      ran_out_.set_value();
    });
  }
  // At exit: the client goes on its own thread, which cancels what is in flight; the thread then
  // runs out of work. A transfer that does not wind down within two seconds is abandoned.
  ~HttpService() {
    if (!thread_.joinable()) return;
    boost::asio::post(io_, [this] {
      client_.reset();
      lookup_clients_.clear();
    });
    guard_.reset();
    if (ran_out_.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready) io_.stop();
    thread_.join();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::unique_ptr<native_http::Client> client_;
  std::mutex lookup_mutex_;
  native_http::Client* lookup_client_ = nullptr;                     // under lookup_mutex_
  std::vector<std::unique_ptr<native_http::Client>> lookup_clients_;  // under lookup_mutex_
  std::promise<void> ran_out_;
  std::thread thread_;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The value of parameter `name` in a header value such as `Basic realm="x", charset=UTF-8`.
std::string HeaderParameter(const std::string& value, const std::string& name) {
  const std::string lower = Lower(value);
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::string::npos) {
    const bool starts = pos == 0 || lower[pos - 1] == ' ' || lower[pos - 1] == ',' || lower[pos - 1] == ';';
    size_t eq = lower.find_first_not_of(' ', pos + name.size());
    if (!starts || eq == std::string::npos || lower[eq] != '=') {
      pos += name.size();
      continue;
    }
    size_t start = value.find_first_not_of(' ', eq + 1);
    if (start == std::string::npos) return {};
    if (value[start] == '"') {
      size_t end = value.find('"', start + 1);
      return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    size_t end = value.find_first_of(",; ", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

class UrlRequestImpl;

class AuthCallbackImpl : public CefAuthCallback {
 public:
  explicit AuthCallbackImpl(CefRefPtr<UrlRequestImpl> request) : request_(std::move(request)) {}
  void Continue(const CefString& username, const CefString& password) override;
  void Cancel() override;

 private:
  CefRefPtr<UrlRequestImpl> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(request_);
  }
  std::mutex mutex_;
  CefRefPtr<UrlRequestImpl> request_;
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

class UrlRequestImpl : public CefURLRequest {
 public:
  UrlRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                 CefRefPtr<CefTaskRunner> runner, const CefURLRequestLimits& limits = {})
      : request_(std::move(request)), client_(std::move(client)), runner_(std::move(runner)), limits_(limits) {
    url_ = request_->GetURL().ToString();
    method_ = request_->GetMethod().ToString();
    for (char& c : method_) c = g_ascii_toupper(c);
    if (method_.empty()) method_ = "GET";
    CefRequest::HeaderMap headers;
    request_->GetHeaderMap(headers);
    for (const auto& [name, value] : headers) {
      std::string n = name.ToString();
      if (Lower(n) == "content-type") {
        if (content_type_.empty()) content_type_ = value.ToString();
      } else {
        headers_.emplace(n, value.ToString());  // the first of repeated names wins
      }
    }
    if (method_ == "POST" || method_ == "PUT") body_ = request_->GetPostBody();
    if (content_type_.empty()) content_type_ = "application/octet-stream";
  }

  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return client_; }
  cef_urlrequest_status_t GetRequestStatus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  cef_errorcode_t GetRequestError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  CefRefPtr<CefResponse> GetResponse() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
  }
  bool ResponseWasCached() override { return false; }
  CefRefPtr<CefTaskRunner> runner() const { return runner_; }

  void Cancel() override {
    native_http::Transaction transaction;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status_ != UR_IO_PENDING || cancel_requested_) return;
      cancel_requested_ = true;
      transaction = transaction_;
    }
    transaction.cancel();
    CefRefPtr<UrlRequestImpl> self(this);
    runner_->PostTask(CefCreateClosureTask([self] { self->Complete(UR_CANCELED, ERR_ABORTED); }));
  }

  void Start() {
    const std::string scheme = Lower(url_.substr(0, url_.find(':')));
    if (url_.find(':') == std::string::npos || (scheme != "http" && scheme != "https"))
      return Fail(url_.find(':') == std::string::npos ? ERR_INVALID_URL : ERR_UNKNOWN_URL_SCHEME);
    http::Url url = http::parse_url(url_);
    if (!url.valid) return Fail(ERR_INVALID_URL);
    if (method_ != "GET" && method_ != "POST" && method_ != "PUT") return Fail(ERR_METHOD_NOT_SUPPORTED);
    native_http::Client* client = HttpService::Get().client();
    if (!client) return Fail(ERR_FAILED);
    host_ = url.host;
    port_ = url.port;
    Send(*client, url);
  }

  // On the runner thread, from the auth callback.
  void RetryWithCredentials(const CefString& username, const CefString& password) {
    if (finished_ || cancel_requested_locked()) return;
    if (Lower(challenge_scheme_) != "basic") return Deliver();
    const std::string pair = username.ToString() + ":" + password.ToString();
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    headers_[challenge_is_proxy_ ? "Proxy-Authorization" : "Authorization"] = std::string("Basic ") + encoded;
    g_free(encoded);
    pending_.reset();
    native_http::Client* client = HttpService::Get().client();
    http::Url url = http::parse_url(url_);
    if (!client || !url.valid) return Fail(ERR_FAILED);
    Send(*client, url);
  }

  void DeclineCredentials() {
    if (finished_ || cancel_requested_locked()) return;
    Deliver();
  }

 private:
  struct Result {
    int32_t code = 0;
    std::string message;
    native_http::Response response;
  };

  bool cancel_requested_locked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancel_requested_;
  }

  void Send(native_http::Client& client, const http::Url& url) {
    native_http::Request_Options options;
    options.headers = headers_;
    // The client's bound counts the response head too; the body itself is checked on arrival.
    if (limits_.max_body_bytes > 0) options.max_response_size = limits_.max_body_bytes + kHeadAllowance;
    if (limits_.timeout_ms > 0) {
      options.timeout = static_cast<int>((limits_.timeout_ms + 999) / 1000);
      if (limits_.timeout_ms % 1000 != 0) options.timeout_ms_for_tests = static_cast<uint32_t>(limits_.timeout_ms);
    }
    CefRefPtr<UrlRequestImpl> self(this);
    auto done = [self](native_http::Error error, const native_http::Response* response) {
      auto result = std::make_shared<Result>();
      result->code = error.code.value();
      result->message = error.detail;
      if (response) result->response = *response;
      self->runner_->PostTask(CefCreateClosureTask([self, result] { self->OnTransferEnded(*result); }));
    };
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancel_requested_) return;
    if (method_ == "GET")
      transaction_ = client.get(url, options, std::move(done));
    else if (method_ == "POST")
      transaction_ = client.post(url, options, body_.data(), body_.size(), content_type_, std::move(done));
    else
      transaction_ = client.put(url, options, body_.data(), body_.size(), content_type_, std::move(done));
  }

  void Fail(cef_errorcode_t error) {
    CefRefPtr<UrlRequestImpl> self(this);
    runner_->PostTask(CefCreateClosureTask([self, error] { self->Complete(UR_FAILED, error); }));
  }

  // On the runner thread.
  void OnTransferEnded(Result& result) {
    if (finished_ || cancel_requested_locked()) return;
    const cef_errorcode_t error = cef_internal::NetErrorFromHttpResult(result.code, result.message);
    pending_ = std::make_unique<native_http::Response>(std::move(result.response));
    if (error == ERR_NONE && limits_.max_body_bytes > 0 && pending_->body.size() > limits_.max_body_bytes) {
      pending_->body.clear();
      return Complete(UR_FAILED, ERR_FILE_TOO_BIG);
    }
    if (error != ERR_NONE) {
      DeliverBody();
      return Complete(UR_FAILED, error);
    }
    SetResponse(*pending_);
    const int status = pending_->status;
    if ((status == 401 || status == 407) && !asked_for_credentials_) {
      auto it = pending_->headers.find(status == 407 ? "proxy-authenticate" : "www-authenticate");
      if (it != pending_->headers.end() && !Trim(it->second).empty()) {
        asked_for_credentials_ = true;
        const std::string challenge = Trim(it->second);
        challenge_scheme_ = challenge.substr(0, challenge.find(' '));
        challenge_is_proxy_ = status == 407;
        CefRefPtr<CefAuthCallback> callback(new AuthCallbackImpl(this));
        if (client_->GetAuthCredentials(challenge_is_proxy_, host_, port_, HeaderParameter(challenge, "realm"),
                                        Lower(challenge_scheme_), callback))
          return;  // the callback goes on
        callback->Cancel();
        return;
      }
    }
    Deliver();
  }

  void SetResponse(const native_http::Response& r) {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    response->SetStatus(r.status);
    response->SetStatusText(r.status_text);
    response->SetURL(url_);
    CefResponse::HeaderMap headers;
    for (const auto& [name, value] : r.headers) headers.emplace(name, value);
    response->SetHeaderMap(headers);
    auto type = r.headers.find("content-type");
    if (type != r.headers.end()) {
      response->SetMimeType(Lower(Trim(type->second.substr(0, type->second.find(';')))));
      response->SetCharset(HeaderParameter(type->second, "charset"));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = response;
  }

  void Deliver() {
    if (!body_.empty()) {
      client_->OnUploadProgress(this, static_cast<int64_t>(body_.size()), static_cast<int64_t>(body_.size()));
      if (cancel_requested_locked()) return Complete(UR_CANCELED, ERR_ABORTED);
    }
    if (!DeliverBody()) return Complete(UR_CANCELED, ERR_ABORTED);
    Complete(UR_SUCCESS, ERR_NONE);
  }

  // False when the request was cancelled from a callback.
  bool DeliverBody() {
    const std::string& body = pending_->body;
    const int64_t total = static_cast<int64_t>(body.size());
    for (size_t at = 0; at < body.size(); at += kDataPiece) {
      const size_t n = std::min(kDataPiece, body.size() - at);
      client_->OnDownloadData(this, body.data() + at, n);
      if (cancel_requested_locked()) return false;
      client_->OnDownloadProgress(this, static_cast<int64_t>(at + n), total);
      if (cancel_requested_locked()) return false;
    }
    return true;
  }

  // On the runner thread; the first call wins.
  void Complete(cef_urlrequest_status_t status, cef_errorcode_t error) {
    if (finished_) return;
    finished_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
      error_ = error;
      if (response_ && error != ERR_NONE) response_->SetError(error);
    }
    pending_.reset();
    client_->OnRequestComplete(this);
  }

  const CefRefPtr<CefRequest> request_;
  const CefRefPtr<CefURLRequestClient> client_;
  const CefRefPtr<CefTaskRunner> runner_;
  // Read at creation.
  std::string url_, method_, body_, content_type_;
  std::map<std::string, std::string> headers_;
  const CefURLRequestLimits limits_;
  std::string host_;
  int port_ = 0;

  std::mutex mutex_;  // guards the four below
  cef_urlrequest_status_t status_ = UR_IO_PENDING;
  cef_errorcode_t error_ = ERR_NONE;
  CefRefPtr<CefResponse> response_;
  bool cancel_requested_ = false;
  native_http::Transaction transaction_;

  // Runner thread only.
  bool finished_ = false;
  bool asked_for_credentials_ = false;
  bool challenge_is_proxy_ = false;
  std::string challenge_scheme_;
  std::unique_ptr<native_http::Response> pending_;

  IMPLEMENT_REFCOUNTING(UrlRequestImpl);
};

void AuthCallbackImpl::Continue(const CefString& username, const CefString& password) {
  CefRefPtr<UrlRequestImpl> request = Take();
  if (!request) return;
  CefRefPtr<CefTask> task = CefCreateClosureTask(
      [request, username, password] { request->RetryWithCredentials(username, password); });
  request->runner()->PostTask(task);
}

void AuthCallbackImpl::Cancel() {
  CefRefPtr<UrlRequestImpl> request = Take();
  if (!request) return;
  request->runner()->PostTask(CefCreateClosureTask([request] { request->DeclineCredentials(); }));
}

}  // namespace

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
  (void)request_context;  // every context shares the one HTTP client
  CefRefPtr<CefTaskRunner> runner = CefTaskRunner::GetForCurrentThread();
  if (!request || !client || !runner) return nullptr;
  CefRefPtr<UrlRequestImpl> impl(new UrlRequestImpl(request, client, runner));
  impl->Start();
  return impl;
}

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context,
                                               const CefURLRequestLimits& limits) {
  (void)request_context;
  CefRefPtr<CefTaskRunner> runner = CefTaskRunner::GetForCurrentThread();
  if (!request || !client || !runner) return nullptr;
  CefRefPtr<UrlRequestImpl> impl(new UrlRequestImpl(request, client, runner, limits));
  impl->Start();
  return impl;
}

bool CefURLRequestSetNameLookupForTests(CefURLRequestNameLookup lookup) {
  return HttpService::Get().SetNameLookup(std::move(lookup));
}
