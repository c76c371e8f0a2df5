// Error categories of the TLS layer: "ssl" for the stream's own failures (value 300 carries a TLS
// alert description in bits 16-23), "tls" for an alert received from the peer (major << 24 |
// minor << 16 | level << 8 | description) and "openssl" for any other failure of the TLS library
// (its packed error code; the message is the library's own text).
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace com::corvelant::http {

enum ssl_error_code : int {
  ssl_out_of_memory = 200,
  ssl_certificate_check_failed = 300,
  ssl_lower_read_error = 301,
  ssl_lower_write_error = 302,
  ssl_size_error = 303,
  ssl_high_read_error = 304,
  ssl_high_write_error = 305,
  ssl_hostname_error = 306,
  ssl_state_error = 307,
};

class ssl_error_category_t : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
  boost::system::error_condition default_error_condition(int value) const noexcept override;
  bool equivalent(const boost::system::error_code& code, int condition) const noexcept override;
};

class tls_error_category_t : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
  boost::system::error_condition default_error_condition(int value) const noexcept override;
  bool equivalent(const boost::system::error_code& code, int condition) const noexcept override;
};

class openssl_error_category_t : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
  boost::system::error_condition default_error_condition(int value) const noexcept override;
  bool equivalent(const boost::system::error_code& code, int condition) const noexcept override;
};

const boost::system::error_category& ssl_category();
const boost::system::error_category& tls_category();
const boost::system::error_category& openssl_category();

// "bad_certificate (42)"; "unknown (d)" for values outside the TLS 1.2 list.
std::string tls_alert_text(int description);

}  // namespace com::corvelant::http
