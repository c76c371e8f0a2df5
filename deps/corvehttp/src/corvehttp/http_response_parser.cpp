/*
 * Feeds raw bytes to http-parser and gathers what its callbacks report into a caller-owned
 * Response, then reads parameter lists out of finished headers. feed() drives it: the callbacks
 * run inside http_parser_execute and record their verdicts in member flags, which feed() turns
 * into an IOResult once that call returns. Header pieces collect in header_name_ and header_value_
 * until commit_header() stores them. The keep-alive functions work on the stored map and rely on
 * its lower-case names.
 */
#include "corvehttp/http_response_parser.h"

#include <http_parser.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace com::corvelant::http {
namespace {

void to_lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

ResponseParser& self(http_parser* p) { return *static_cast<ResponseParser*>(p->data); }

}  // namespace

ResponseParser::ResponseParser(Response& response, RequestKind request, size_t reserve_limit, uint64_t max_body)
    : response_(response),
      request_(request),
      reserve_limit_(reserve_limit),
      max_body_(max_body),
      parser_(std::make_unique<http_parser>()) {
  http_parser_init(parser_.get(), HTTP_RESPONSE);
  // The static callbacks find their object through this raw pointer, so the object must stay at
  // its address while it is fed.
  parser_->data = this;
}

// Defined here because unique_ptr needs the complete http_parser, which the header only
// forward-declares.
ResponseParser::~ResponseParser() = default;

IOResult ResponseParser::feed(const char* data, size_t length) {
  static const http_parser_settings settings = [] {
    http_parser_settings s{};
    s.on_status = &ResponseParser::on_status;
    s.on_header_field = &ResponseParser::on_header_field;
    s.on_header_value = &ResponseParser::on_header_value;
    s.on_headers_complete = &ResponseParser::on_headers_complete;
    s.on_body = &ResponseParser::on_body;
    s.on_message_complete = &ResponseParser::on_message_complete;
    return s;
  }();
  if (message_complete_) {
    trailing_bytes_ = trailing_bytes_ || length != 0;
    return IOResult(OK);
  }
  bytes_fed_ += length;
  size_t used = http_parser_execute(parser_.get(), &settings, data, length);
  auto err = HTTP_PARSER_ERRNO(parser_.get());
  // Both refusals come from a callback returning -1, which http-parser reports as a general
  // callback error, so the flags are tested before err to give the specific result.
  if (too_large_) return IOResult(RESPONSE_TOO_LARGE);
  if (upgrade_refused_ || (parser_->upgrade && !message_complete_))
    return IOResult(PROTOCOL_ERROR, "upgrade not supported");
  // Tested before err, because the pause leaves HPE_PAUSED there and a complete answer would
  // otherwise end as PROTOCOL_ERROR.
  if (message_complete_) {
    // The parser pauses at the end of the final answer; what follows belongs to no request.
    trailing_bytes_ = used < length;
    return IOResult(OK);
  }
  if (used == length && err == HPE_OK) return IOResult(OK);
  return IOResult(PROTOCOL_ERROR, http_errno_description(err));
}

bool ResponseParser::should_keep_alive() const { return http_should_keep_alive(parser_.get()) != 0; }

int ResponseParser::on_status(http_parser* p, const char* at, size_t n) {
  self(p).status_text_.append(at, n);
  return 0;
}

// A name or value split across two reads arrives in pieces, so pieces are appended. A name piece
// in state 2 means the previous header is finished: "Con", "tent-Type", "text/html" is stored only
// when the next name or the end of the headers comes.
int ResponseParser::on_header_field(http_parser* p, const char* at, size_t n) {
  auto& s = self(p);
  if (s.header_state_ == 2) s.commit_header();
  s.header_name_.append(at, n);
  s.header_state_ = 1;
  return 0;
}

int ResponseParser::on_header_value(http_parser* p, const char* at, size_t n) {
  auto& s = self(p);
  s.header_value_.append(at, n);
  s.header_state_ = 2;
  return 0;
}

int ResponseParser::on_headers_complete(http_parser* p) {
  auto& s = self(p);
  const unsigned status = p->status_code;
  if (status == 101) {
    s.upgrade_refused_ = true;
    return -1;  // stops the parser
  }
  s.response_.set_status(static_cast<int32_t>(status), std::move(s.status_text_));
  // A moved-from string has unspecified content, and the status text of the answer after an
  // interim one is appended here.
  s.status_text_.clear();
  if (s.header_state_ == 2) s.commit_header();
  s.header_state_ = 0;
  s.informational_ = status >= 100 && status < 200;
  const bool no_body = s.informational_ || status == 204 || status == 304 ||
                       s.request_ == RequestKind::head ||
                       (s.request_ == RequestKind::connect && status == 200);
  if (no_body) return 1;  // the parser skips the body and ends the message here
  // A length announced above the limit ends the answer before its body; otherwise the announced
  // length only sizes a first reservation, the body still grows as bytes arrive, and the
  // connection's size limit ends an oversized one.
  if (s.max_body_ != 0 && p->content_length != ULLONG_MAX && p->content_length > s.max_body_) {
    // ULLONG_MAX is http-parser's mark for a missing Content-Length, so such an answer passes.
    // With max_body_ 1000, an announced 1001 stops here and 1000 goes on; status and headers are
    // already stored.
    s.too_large_ = true;
    return -1;  // stops the parser
  }
  if (p->content_length != ULLONG_MAX && p->content_length >= 1)
    s.response_.reserve_body(static_cast<size_t>(
        std::min<uint64_t>(p->content_length, s.reserve_limit_)));
  return 0;
}

int ResponseParser::on_body(http_parser* p, const char* at, size_t n) {
  self(p).response_.append_body(at, n);
  return 0;
}

int ResponseParser::on_message_complete(http_parser* p) {
  auto& s = self(p);
  if (s.header_state_ == 2) s.commit_header();  // trailer headers
  s.header_state_ = 0;
  if (s.informational_) {
    // An interim answer: forget it and read on to the final one.
    s.informational_ = false;
    // Without this, add_header() would join the headers of a 103 to those of the final 200.
    s.response_.status = 0;
    s.response_.status_text.clear();
    s.response_.headers.clear();
    s.response_.body.clear();
    return 0;
  }
  s.message_complete_ = true;
  // The pause makes http_parser_execute return early, which lets feed() see unconsumed bytes.
  http_parser_pause(p, 1);
  return 0;
}

void ResponseParser::commit_header() {
  to_lower_ascii(header_name_);
  response_.add_header(header_name_, header_value_);
  header_name_.clear();
  header_value_.clear();
}

// Splits at commas outside quotes and keeps quotes and backslashes in the item text. Blanks may
// surround an item but not divide it, so "timeout = 5" is an error, as are an unclosed quote and
// an empty item after the first; one trailing comma is accepted. Items read before an error stay
// in items_.
HeaderParameterList::HeaderParameterList(const std::string& value) {
  size_t i = 0;
  const size_t n = value.size();
  auto skip_blanks = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  for (;;) {
    skip_blanks();
    if (i >= n) return;
    std::string item;
    while (i < n && value[i] != ' ' && value[i] != '\t' && value[i] != ',') {
      if (value[i] == '"') {
        item += value[i++];
        bool closed = false;
        while (i < n) {
          if (value[i] == '\\' && i + 1 < n) {
            item += value[i++];
            item += value[i++];
          } else if (value[i] == '"') {
            item += value[i++];
            closed = true;
            break;
          } else {
            item += value[i++];
          }
        }
        if (!closed) {
          error_ = true;
          return;
        }
      } else {
        item += value[i++];
      }
    }
    skip_blanks();
    if (i < n && value[i] != ',') {
      error_ = true;
      return;
    }
    if (item.empty() && !items_.empty()) {
      error_ = true;
      return;
    }
    items_.push_back(std::move(item));
    if (i < n) ++i;  // the ","
  }
}

// Only the item's side is lowered, so key must be lower case. A missing key and "key=" both give
// an empty string.
std::string HeaderParameterList::get(const std::string& key) const {
  for (const auto& item : items_) {
    if (item.size() <= key.size() || item[key.size()] != '=') continue;
    std::string head = item.substr(0, key.size());
    to_lower_ascii(head);
    if (head == key) return item.substr(key.size() + 1);
  }
  return {};
}

// strtol stops at the first non-digit, so "5s" reads as 5. It sets errno only on failure, hence
// the reset before the call.
long HeaderParameterList::get_int(const std::string& key, bool& found) const {
  std::string text = get(key);
  found = false;
  if (text.empty()) return 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return 0;
  found = true;
  return v;
}

// A missing header, a malformed list and a number of zero or below all leave 0.
void read_keep_alive_parameters(const Response& response, uint32_t& timeout, uint32_t& max) {
  timeout = 0;
  max = 0;
  auto it = response.headers.find("keep-alive");
  if (it == response.headers.end()) return;
  HeaderParameterList list(it->second);
  if (list.error()) return;
  bool found = false;
  long t = list.get_int("timeout", found);
  if (found && t > 0) timeout = static_cast<uint32_t>(std::min<long>(t, UINT32_MAX));
  long m = list.get_int("max", found);
  if (found && m > 0) max = static_cast<uint32_t>(std::min<long>(m, UINT32_MAX));
}

}  // namespace com::corvelant::http
