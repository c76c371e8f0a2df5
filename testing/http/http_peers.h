// Loopback HTTP/1.1 peers for tests, listening on 127.0.0.1 with port 0.
//
// HttpServer answers each request with what a handler returns: raw bytes (helpers below build
// the usual shapes), then keep the connection open, close it, reset it, or stay silent. With a
// TlsIdentity it speaks TLS (close with or without close_notify). A silent connection (and one
// of a server that only accepts) stays open until the server stops, whatever the client does
// short of closing it. ConnectProxy answers CONNECT
// with 200 and then tunnels to the named target, or refuses with 407.
//
// Each accepted connection is served on its own thread; handlers run there. Destruction stops
// the peer and joins its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cvtest::http {

struct ReceivedRequest {
  std::string raw;  // head and body exactly as received
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  size_t connection_index = 0;  // 0 for the first accepted connection
  size_t request_index = 0;  // 0 for the first request on its connection
};

struct Reply {
  enum class After { keep_open, close, reset, silence };
  std::string bytes;
  After after = After::keep_open;
  size_t cut_after = SIZE_MAX;  // send only this many bytes of `bytes`, then do `after`
  bool close_notify = true;  // TLS: send close_notify before a close
  bool bypass_tls = false;  // TLS: write the bytes straight to the socket (forged records)
  // After `bytes`: every `more_interval`, send what `more` returns, until it returns nothing (then
  // `after`), a write fails or the server stops. An endless or trickling body.
  std::function<std::string()> more;
  std::chrono::milliseconds more_interval{0};

  static Reply send(std::string bytes, After after = After::keep_open) {
    Reply r;
    r.bytes = std::move(bytes);
    r.after = after;
    return r;
  }
  static Reply silence() { return send({}, After::silence); }
};

// "HTTP/1.1 <status> <reason>" with Content-Length and the given extra header lines (each ending
// in CRLF).
std::string response(int status, const std::string& body, const std::string& extra_headers = {},
                     const std::string& reason = "OK");
// A chunked response of the given chunks, with trailer lines (each ending in CRLF).
std::string chunked_response(const std::vector<std::string>& chunks, const std::string& trailers = {});
// A response without length whose body ends when the server closes.
std::string close_delimited_response(const std::string& body);

// The header line "Keep-Alive: timeout=<t>, max=<m>" with its CRLF.
std::string keep_alive_header(int timeout, int max);

using Handler = std::function<Reply(const ReceivedRequest&)>;

// A handler that answers 200 with the received request text (head and body) as the body.
Reply echo(const ReceivedRequest& request);

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
  // A server that insists on a client certificate over TLS 1.2 ends every handshake with a
  // handshake_failure alert.
  bool demand_client_certificate = false;
};

// One HTTPS request to 127.0.0.1 at the port of `url` ("https://localhost:<port>/<target>"),
// checking the name "localhost" against the CA in `ca_file`, read to the server's close. The
// status code, or 0 when the connection or the handshake fails; the body into `answer`.
int https_request(const std::string& url, const std::string& verb, const std::string& body,
                  const std::string& ca_file, std::string* answer = nullptr);

// A test CA and the server certificates it issues, made with OpenSSL at run time.
class TestCertificates {
 public:
  TestCertificates();
  // A CA that is kept between runs: the PEM texts ca_pem() and ca_key_pem() gave (both empty: a
  // new one, valid for ten years). Its certificates are valid for 400 days. Throws when the texts
  // are not a certificate and its own key.
  TestCertificates(const std::string& ca_pem, const std::string& ca_key_pem);
  ~TestCertificates();
  std::string ca_pem() const;
  std::string ca_key_pem() const;
  // A certificate for the given DNS names (127.0.0.1 and ::1 included as addresses unless
  // `loopback_addresses` is false).
  TlsIdentity issue(const std::vector<std::string>& dns_names, bool expired = false,
                    bool loopback_addresses = true);
  // A self-made CA that nobody trusts, and a certificate it issued.
  TlsIdentity issue_untrusted(const std::vector<std::string>& dns_names);
  // Path of a PEM file holding the trusted CA.
  const std::string& ca_file() const { return ca_file_; }

  struct Ca;

 private:
  std::unique_ptr<Ca> ca_;
  std::unique_ptr<Ca> untrusted_;
  std::string ca_file_;
};

// Accepts loopback connections and serves each on its own thread until stop(), which wakes
// every blocked read and joins the threads. Shared by the peers below.
class LoopbackListener {
 public:
  using Serve = std::function<void(int fd, size_t index)>;
  // On 127.0.0.1, at `preferred_port` when it is free, else on a free port the system picks.
  explicit LoopbackListener(uint16_t preferred_port = 0);
  ~LoopbackListener();
  void start(Serve serve);
  void stop();
  uint16_t port() const { return port_; }
  size_t accepted() const { return accepted_.load(); }
  // Registers a descriptor that stop() must wake; close() forgets and closes it.
  void track(int fd);
  void close(int fd);

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

class HttpServer {
 public:
  // At `preferred_port` when it is free, else on any free port.
  explicit HttpServer(Handler handler, uint16_t preferred_port = 0);
  HttpServer(Handler handler, TlsIdentity identity, uint16_t preferred_port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return listener_.port(); }
  std::string url(const std::string& path = "/") const;  // http(s)://127.0.0.1:<port><path>
  size_t connections_accepted() const { return listener_.accepted(); }
  std::vector<ReceivedRequest> requests() const;
  // Accept connections but never read from them (a peer that hangs in the handshake).
  void set_accept_only(bool v) { accept_only_ = v; }
  // Keeps only the last `limit` requests for requests() (a server that runs for days); default:
  // every one.
  void set_request_history(size_t limit);
  void stop();
  // Waits (bounded) until the server has closed n connections in all, or until n TLS clients
  // have sent their close_notify; false when the limit passed first.
  bool wait_for_closed(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_close_notifies(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct Impl;

 private:
  void serve(int fd, size_t index);

  Handler handler_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> accept_only_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  size_t request_history_ = SIZE_MAX;
  bool stopping_ = false;
  size_t closed_ = 0;
  size_t close_notifies_ = 0;
  LoopbackListener listener_;
};

class ConnectProxy {
 public:
  // status 200 tunnels; any other status refuses with that status.
  explicit ConnectProxy(int status);
  ~ConnectProxy();
  uint16_t port() const { return listener_.port(); }
  std::vector<std::string> requests() const;  // the CONNECT heads received
  size_t connections_accepted() const { return listener_.accepted(); }

 private:
  void serve(int fd);

  int status_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackListener listener_;
};

}  // namespace cvtest::http
