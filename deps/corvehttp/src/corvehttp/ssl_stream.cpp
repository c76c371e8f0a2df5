#include "corvehttp/ssl_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <vector>

#include "corvehttp/tls_error_categories.h"
#include "strings/strings_utf8.h"

namespace com::corvelant::http {
namespace {

using error_code = boost::system::error_code;

constexpr size_t kMaxRecordPlaintext = 16384;
constexpr size_t kReceivedInitial = 8192;

error_code ssl_error(int code) { return error_code(code, ssl_category()); }

// The TLS alert that fits a failed certificate verification.
int alert_for_verify_result(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return 45;  // certificate_expired
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return 48;  // unknown_ca
    case X509_V_ERR_CERT_REVOKED:
      return 44;  // certificate_revoked
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return 42;  // bad_certificate
    default:
      return 46;  // certificate_unknown
  }
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// OpenSSL is brought up here rather than at the first handshake: its exit-time cleanup is then
// registered before the end of any owner made after this point (a function-local static, say),
// so it runs after that owner is gone. Brought up later, the cleanup ran first and took the
// library's per-thread state away before the I/O thread that holds some of it had ended, and
// that state was never freed.
tls_context::tls_context(std::string ca_file) : ca_file_(std::move(ca_file)) {
  OPENSSL_init_ssl(0, nullptr);
}

ssl_ctx_st* tls_context::native() {
  std::call_once(once_, [this] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    // A CA file that cannot be read would silently narrow trust to the system store; refuse.
    if (!ca_file_.empty() && SSL_CTX_load_verify_locations(ctx, ca_file_.c_str(), nullptr) != 1) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
    ERR_clear_error();
    ctx_ = ctx;
  });
  return ctx_;
}

tls_context::~tls_context() { SSL_CTX_free(ctx_); }

struct ssl_stream::State : std::enable_shared_from_this<ssl_stream::State> {
  State(boost::asio::io_context& io, std::shared_ptr<tls_context> c)
      : socket(io), context(std::move(c)) {}
  ~State() { SSL_free(ssl); }

  using Step = std::function<int()>;
  using Done = std::function<void(error_code, int)>;

  tcp::socket socket;
  std::shared_ptr<tls_context> context;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;  // owned by ssl
  std::vector<char> received;
  std::string host_name;
  uint16_t port = 0;
  bool established = false;
  bool eof_seen = false;
  bool close_notify_seen = false;
  bool close_notify_sent = false;
  int received_alert = -1;  // level << 8 | description of the last alert from the peer

  static void info_callback(const SSL* s, int where, int ret) {
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT) {
      auto* self = static_cast<State*>(SSL_get_app_data(s));
      if (self) self->received_alert = ret;
    }
  }

  error_code classify_failure(int ssl_result, bool handshaking) {
    long verify = handshaking ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (handshaking && verify != X509_V_OK) {
      ERR_clear_error();
      return ssl_error(ssl_certificate_check_failed | (alert_for_verify_result(verify) << 16));
    }
    if (received_alert >= 0 && (received_alert & 0xFF) != 0) {
      ERR_clear_error();
      // A TLS 1.3 record still carries version 3.3 on the wire.
      int version = std::min(SSL_version(ssl), static_cast<int>(TLS1_2_VERSION));
      int value = ((version >> 8) & 0xFF) << 24 | (version & 0xFF) << 16 | received_alert;
      return error_code(value, tls_category());
    }
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e != 0) return error_code(static_cast<int>(e), openssl_category());
    (void)ssl_result;
    return ssl_error(handshaking ? ssl_lower_read_error : ssl_high_read_error);
  }

  bool create_session() {
    if (ssl) return true;
    ssl = SSL_new(context->native());
    if (!ssl) return false;
    rbio = BIO_new(BIO_s_mem());
    wbio = BIO_new(BIO_s_mem());
    if (!rbio || !wbio) {
      BIO_free(rbio);
      BIO_free(wbio);
      rbio = wbio = nullptr;
      return false;
    }
    BIO_set_mem_eof_return(rbio, -1);
    SSL_set_bio(ssl, rbio, wbio);
    SSL_set_app_data(ssl, this);
    SSL_set_info_callback(ssl, &State::info_callback);
    SSL_set_connect_state(ssl);
    return true;
  }

  template <class Handler>
  void complete(bool initiating, Handler&& h) {
    if (initiating)
      boost::asio::post(socket.get_executor(), std::forward<Handler>(h));
    else
      h();
  }

  // Writes whatever OpenSSL has queued for the peer, then continues.
  void flush(std::function<void(error_code)> then) {
    size_t pending = BIO_ctrl_pending(wbio);
    if (pending == 0) return then(error_code());
    auto out = std::make_shared<std::vector<char>>(pending);
    int n = BIO_read(wbio, out->data(), static_cast<int>(pending));
    out->resize(n > 0 ? static_cast<size_t>(n) : 0);
    auto self = shared_from_this();
    boost::asio::async_write(socket, boost::asio::buffer(*out),
                             [self, out, then = std::move(then)](error_code ec, size_t written) {
                               if (!ec && written != out->size()) ec = ssl_error(ssl_lower_write_error);
                               then(ec);
                             });
  }

  // Runs one OpenSSL step until it no longer wants input: its output goes to the socket first,
  // then the socket is read when it asked for more. done gets the step's return value.
  void drive(Step step, Done done, bool handshaking, bool initiating) {
    ERR_clear_error();
    int ret = step();
    int err = ret > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, ret);
    error_code failure;
    if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) failure = classify_failure(ret, handshaking);
    if (err == SSL_ERROR_ZERO_RETURN) close_notify_seen = true;
    auto self = shared_from_this();
    flush([self, step = std::move(step), done = std::move(done), handshaking, initiating, ret, err,
           failure](error_code write_error) mutable {
      if (failure || write_error || err != SSL_ERROR_WANT_READ) {
        error_code ec = failure ? failure : write_error;
        self->complete(initiating, [done = std::move(done), ec, ret] { done(ec, ret); });
        return;
      }
      self->read_socket(std::move(step), std::move(done), handshaking);
    });
  }

  void read_socket(Step step, Done done, bool handshaking) {
    if (eof_seen) {
      // OpenSSL wants more after the peer closed: the step fails with its own error on retry.
      BIO_set_mem_eof_return(rbio, 0);
      return drive(std::move(step), std::move(done), handshaking, false);
    }
    if (received.empty()) received.resize(kReceivedInitial);
    auto self = shared_from_this();
    socket.async_read_some(
        boost::asio::buffer(received),
        [self, step = std::move(step), done = std::move(done), handshaking](error_code ec,
                                                                            size_t n) mutable {
          if (ec == boost::asio::error::eof) {
            self->eof_seen = true;
            BIO_set_mem_eof_return(self->rbio, 0);
          } else if (ec) {
            return done(ec, 0);
          } else {
            BIO_write(self->rbio, self->received.data(), static_cast<int>(n));
          }
          self->drive(std::move(step), std::move(done), handshaking, false);
        });
  }
};

ssl_stream::ssl_stream(boost::asio::io_context& io, std::shared_ptr<tls_context> context)
    : state_(std::make_shared<State>(io, std::move(context))) {}

ssl_stream::~ssl_stream() {
  error_code ignored;
  state_->socket.close(ignored);
}

ssl_stream::tcp::socket& ssl_stream::socket() { return state_->socket; }

void ssl_stream::set_target(const std::string& host_name, uint16_t port) {
  state_->host_name = host_name;
  state_->port = port;
}

void ssl_stream::async_handshake(std::function<void(error_code)> handler) {
  auto s = state_;
  auto fail = [s, &handler](error_code ec) {
    boost::asio::post(s->socket.get_executor(), [h = std::move(handler), ec] { h(ec); });
  };
  if (!s->context->native() || s->established) return fail(ssl_error(ssl_state_error));
  // A name that is empty, not UTF-8 or holds a NUL byte cannot be checked against a certificate.
  std::error_code utf8_error;
  strings::utf8_to_wide(s->host_name, utf8_error);
  if (s->host_name.empty() || utf8_error || s->host_name.find('\0') != std::string::npos)
    return fail(ssl_error(ssl_hostname_error));
  if (!s->create_session()) return fail(ssl_error(ssl_out_of_memory));
  if (is_ip_literal(s->host_name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), s->host_name.c_str()) != 1)
      return fail(ssl_error(ssl_hostname_error));
  } else if (SSL_set_tlsext_host_name(s->ssl, s->host_name.c_str()) != 1 ||
             SSL_set1_host(s->ssl, s->host_name.c_str()) != 1) {
    return fail(ssl_error(ssl_hostname_error));
  }
  SSL* ssl = s->ssl;
  s->drive([ssl] { return SSL_do_handshake(ssl); },
           [s, h = std::move(handler)](error_code ec, int ret) {
             if (!ec && ret != 1) ec = ssl_error(ssl_lower_read_error);
             if (!ec) s->established = true;
             h(ec);
           },
           /*handshaking=*/true, /*initiating=*/true);
}

void ssl_stream::async_read_some(RecvParam p, bool /*try_pending*/) {
  auto s = state_;
  if (!s->established) {
    boost::asio::post(s->socket.get_executor(),
                      [h = std::move(p.handler)] { h(ssl_error(ssl_state_error), 0); });
    return;
  }
  if (s->close_notify_seen || p.size == 0) {
    // After the peer's close_notify the stream has ended; a second read says so as an error.
    error_code ec = s->close_notify_seen ? error_code(boost::asio::error::eof) : error_code();
    boost::asio::post(s->socket.get_executor(), [h = std::move(p.handler), ec] { h(ec, 0); });
    return;
  }
  // A reader larger than the socket buffer gets a socket buffer of its size.
  if (s->received.size() < p.size) s->received.resize(std::max<size_t>(p.size, kReceivedInitial));
  auto read_bytes = std::make_shared<size_t>(0);
  SSL* ssl = s->ssl;
  char* data = p.data;
  size_t size = static_cast<size_t>(std::min<uint64_t>(p.size, INT32_MAX));
  s->drive([ssl, data, size, read_bytes] { return SSL_read_ex(ssl, data, size, read_bytes.get()); },
           [s, h = std::move(p.handler), read_bytes](error_code ec, int ret) {
             if (ec) return h(ec, 0);
             if (ret != 1) return h(error_code(), 0);  // close_notify: the end of the stream
             h(error_code(), *read_bytes);
           },
           /*handshaking=*/false, /*initiating=*/true);
}

void ssl_stream::async_write_some(const char* data, size_t length,
                                  std::function<void(error_code, size_t)> handler) {
  auto s = state_;
  if (!s->established) {
    boost::asio::post(s->socket.get_executor(),
                      [h = std::move(handler)] { h(ssl_error(ssl_high_write_error), 0); });
    return;
  }
  size_t n = std::min(length, kMaxRecordPlaintext);
  size_t written = 0;
  ERR_clear_error();
  if (n > 0 && SSL_write_ex(s->ssl, data, n, &written) != 1) {
    ERR_clear_error();
    boost::asio::post(s->socket.get_executor(),
                      [h = std::move(handler)] { h(ssl_error(ssl_high_write_error), 0); });
    return;
  }
  s->flush([h = std::move(handler), written](error_code ec) { h(ec, ec ? 0 : written); });
}

void ssl_stream::async_shutdown(std::function<void(error_code)> handler) {
  auto s = state_;
  if (!s->ssl || !s->established) {
    boost::asio::post(s->socket.get_executor(),
                      [h = std::move(handler)] { h(ssl_error(ssl_state_error)); });
    return;
  }
  ERR_clear_error();
  SSL_shutdown(s->ssl);
  ERR_clear_error();
  s->close_notify_sent = true;
  s->flush(std::move(handler));
}

}  // namespace com::corvelant::http

namespace com::corvelant::http {

void ssl_stream::close_now() {
  auto& s = *state_;
  if (s.ssl && s.established && !s.close_notify_sent) {
    ERR_clear_error();
    SSL_shutdown(s.ssl);
    ERR_clear_error();
    s.close_notify_sent = true;
    // The alert is a few dozen bytes, which an idle socket's send buffer always takes; whatever
    // does not fit is dropped rather than waited for.
    char out[256];
    int n = BIO_read(s.wbio, out, sizeof out);
    if (n > 0 && s.socket.is_open())
      (void)::send(s.socket.native_handle(), out, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  error_code ignored;
  s.socket.close(ignored);
}

bool ssl_stream::holds_input() const {
  const auto& s = *state_;
  if (s.eof_seen || s.close_notify_seen) return true;
  if (!s.ssl) return false;
  return SSL_pending(s.ssl) > 0 || BIO_ctrl_pending(s.rbio) > 0;
}

}  // namespace com::corvelant::http
