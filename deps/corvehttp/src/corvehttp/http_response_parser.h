// Parses one HTTP/1.1 response from the bytes of a connection into a Response, over http-parser.
// Pure over its input: feed() takes each read buffer in turn, feed(nullptr, 0) tells it that the
// stream ended. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "corvehttp/http_types.h"

struct http_parser;
struct http_parser_settings;

namespace com::corvelant::http {

// Informational answers (1xx other than 101) are read and skipped: the response holds the final
// answer only. A 101 is refused, since no upgrade is ever asked for. A response to HEAD, a 1xx, a
// 204, a 304 and a 200 to CONNECT have no body, whatever their headers announce.
class ResponseParser {
 public:
  enum class RequestKind { ordinary, head, connect };

  // request: what the response answers. reserve_limit: at most this many bytes are reserved from
  // an announced Content-Length. max_body (0: none): an announced Content-Length above it ends the
  // answer with RESPONSE_TOO_LARGE before any byte of the body is taken.
  ResponseParser(Response& response, RequestKind request, size_t reserve_limit, uint64_t max_body = 0);
  ~ResponseParser();
  ResponseParser(const ResponseParser&) = delete;
  ResponseParser& operator=(const ResponseParser&) = delete;

  // OK, RESPONSE_TOO_LARGE for a body announced above max_body, or PROTOCOL_ERROR with "upgrade
  // not supported" or the parser's text. Bytes past the end
  // of the final answer are not parsed; trailing_bytes() then says so.
  [[nodiscard]] IOResult feed(const char* data, size_t length);
  bool message_complete() const { return message_complete_; }
  // The server sent more than the one answer asked for: the connection is out of step.
  bool trailing_bytes() const { return trailing_bytes_; }
  bool any_bytes() const { return bytes_fed_ != 0; }
  bool should_keep_alive() const;

 private:
  static int on_status(http_parser* p, const char* at, size_t n);
  static int on_header_field(http_parser* p, const char* at, size_t n);
  static int on_header_value(http_parser* p, const char* at, size_t n);
  static int on_headers_complete(http_parser* p);
  static int on_body(http_parser* p, const char* at, size_t n);
  static int on_message_complete(http_parser* p);
  void commit_header();

  Response& response_;
  RequestKind request_;
  size_t reserve_limit_;
  uint64_t max_body_;
  std::unique_ptr<http_parser> parser_;
  std::string header_name_;
  std::string header_value_;
  std::string status_text_;
  int header_state_ = 0;  // 0 none, 1 collecting a name, 2 collecting a value
  bool message_complete_ = false;
  bool informational_ = false;  // the message being read is a 1xx to skip
  bool upgrade_refused_ = false;
  bool too_large_ = false;
  bool trailing_bytes_ = false;
  uint64_t bytes_fed_ = 0;
};

// A comma-separated list of parameters of one header value, such as "timeout=5, max=100".
class HeaderParameterList {
 public:
  explicit HeaderParameterList(const std::string& value);
  bool error() const { return error_; }
  const std::vector<std::string>& items() const { return items_; }
  // The text after "key=" of the first item whose key matches without regard to case.
  std::string get(const std::string& key) const;
  // The value read as a decimal number; found false when there are no digits or it overflows.
  long get_int(const std::string& key, bool& found) const;

 private:
  std::vector<std::string> items_;
  bool error_ = false;
};

// The idle time-out and use limit a Keep-Alive header value announces; 0 where absent.
void read_keep_alive_parameters(const Response& response, uint32_t& timeout, uint32_t& max);

}  // namespace com::corvelant::http
