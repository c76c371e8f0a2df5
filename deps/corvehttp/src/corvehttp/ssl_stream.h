// The TLS stream of one connection: OpenSSL over two memory BIOs, with the TCP socket driven by
// Asio. Ciphertext read from the socket is fed into the read BIO, what OpenSSL writes to the write
// BIO goes out on the socket. Four asynchronous operations (handshake, read some, write some,
// shutdown) whose results are values of the ssl, tls or openssl categories or a socket error.
// Results the stream determines at once are posted, never run inside the initiating call.
//
// The peer is verified against the system trust store plus an optional CA file, with SNI and a
// host-name check, over TLS 1.2 or 1.3. No lock: the owning connection keeps at most one read and
// one write outstanding; all completions run on the socket's I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;

namespace com::corvelant::http {

// The TLS settings shared by every stream of one connection factory; in place of a provider's
// credentials. Streams share it by reference count, so it outlives the factory when they do.
class tls_context {
 public:
  // ca_file: a PEM file of extra trusted roots (empty: the system trust store only). Nothing is
  // loaded until the first handshake needs it.
  explicit tls_context(std::string ca_file = {});
  ~tls_context();
  tls_context(const tls_context&) = delete;
  tls_context& operator=(const tls_context&) = delete;

  // The OpenSSL context, built on first use; null when it could not be built (every handshake
  // then fails with ssl 307).
  ssl_ctx_st* native();

 private:
  std::string ca_file_;
  std::once_flag once_;
  ssl_ctx_st* ctx_ = nullptr;
};

class ssl_stream {
 public:
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  struct RecvParam {
    char* data = nullptr;
    uint64_t size = 0;
    std::function<void(error_code, size_t)> handler;
  };

  ssl_stream(boost::asio::io_context& io, std::shared_ptr<tls_context> context);
  ~ssl_stream();
  ssl_stream(const ssl_stream&) = delete;
  ssl_stream& operator=(const ssl_stream&) = delete;

  tcp::socket& socket();
  void set_target(const std::string& host_name, uint16_t port);

  void async_handshake(std::function<void(error_code)> handler);
  // Decrypted bytes already held are delivered without touching the socket.
  void async_read_some(RecvParam p, bool try_pending);
  // Seals at most one record of the bytes; the handler gets the plaintext bytes taken.
  void async_write_some(const char* data, size_t length,
                        std::function<void(error_code, size_t)> handler);
  // Sends close_notify; does not wait for the peer's.
  void async_shutdown(std::function<void(error_code)> handler);
  // Queues close_notify on the socket without waiting and closes it; for a stream with no
  // operation outstanding. A plain stream just closes.
  void close_now();
  // Received bytes not yet read by the owner (plaintext or undecrypted), or the peer's end.
  bool holds_input() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace com::corvelant::http
