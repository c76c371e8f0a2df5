/*
 * Turns the integer error values of the TLS stream into readable text and coarse conditions
 * through three Boost error categories. Two of them pack several fields into one int: an ssl value
 * may carry an alert number above its 16-bit code, and a tls value holds version, level and alert
 * in one byte each. The message functions unpack these fields with the text helpers, while the
 * equivalence functions share one comparison built on the default conditions. The packing must
 * match what ssl_stream.cpp builds when it classifies a failure.
 */
#include "corvehttp/tls_error_categories.h"

#include <openssl/err.h>

#include <utility>

namespace com::corvelant::http {
namespace {

const char* alert_name(int d) {
  static const std::pair<int, const char*> names[] = {
      {0, "close_notify"},
      {10, "unexpected_message"},
      {20, "bad_record_mac"},
      {21, "decryption_failed_RESERVED"},
      {22, "record_overflow"},
      {30, "decompression_failure"},
      {40, "handshake_failure"},
      {41, "no_certificate_RESERVED"},
      {42, "bad_certificate"},
      {43, "unsupported_certificate"},
      {44, "certificate_revoked"},
      {45, "certificate_expired"},
      {46, "certificate_unknown"},
      {47, "illegal_parameter"},
      {48, "unknown_ca"},
      {49, "access_denied"},
      {50, "decode_error"},
      {51, "decrypt_error"},
      {60, "export_restriction_RESERVED"},
      {70, "protocol_version"},
      {71, "insufficient_security"},
      {80, "internal_error"},
      {90, "user_canceled"},
      {100, "no_renegotiation"},
      {110, "unsupported_extension"},
  };
  for (const auto& [value, name] : names)
    if (value == d) return name;
  return "unknown";
}

std::string level_text(int l) {
  if (l == 1) return "warning";
  if (l == 2) return "fatal";
  return "unknown (" + std::to_string(l) + ")";
}

std::string version_text(int major, int minor) {
  static const char* const names[] = {"SSL 3.0", "TLS 1.0", "TLS 1.1", "TLS 1.2"};
  // The minor number indexes the table, so 3,3 gives "TLS 1.2" and 3,4 falls through to the
  // unknown text. The stream caps the version at 3.3 before packing it, so a TLS 1.3 alert also
  // reads "TLS 1.2".
  if (major == 3 && minor >= 0 && minor <= 3) return names[minor];
  return "unknown TLS version(" + std::to_string(major) + "," + std::to_string(minor) + ")";
}

// The equivalence every category here shares: the code is ours and its default condition has the
// value asked for.
bool same_condition(const boost::system::error_category& self, const boost::system::error_code& code,
                    int condition) {
  // The category is checked first because equal numbers in different categories mean different
  // things.
  return code.category() == self &&
         self.default_error_condition(code.value()).value() == condition;
}

}  // namespace

// Keeps the number beside the name, so an alert missing from the table can still be identified:
// 116 gives "unknown (116)".
std::string tls_alert_text(int d) {
  std::string name = alert_name(d);
  return name + " (" + std::to_string(d) + ")";
}

const char* ssl_error_category_t::name() const noexcept { return "com::corvelant::http::ssl"; }

std::string ssl_error_category_t::message(int value) const {
  const int code = value & 0xFFFF;
  switch (code) {
    case 200: return "Out of memory";
    case 300: {
      // An expired certificate arrives as 300 | (45 << 16) = 2949420 and yields "SNI or
      // certificate check failed: certificate_expired (45)". Zero means no alert was packed, so
      // the suffix is left out.
      const int alert = (value >> 16) & 0xFF;
      std::string text = "SNI or certificate check failed";
      if (alert != 0) text += ": " + tls_alert_text(alert);
      return text;
    }
    case 301: return "SSL/TLS read error on lower level";
    case 302: return "SSL/TLS write error on lower level";
    case 303: return "SSL/TLS read/write error because of size";
    case 304: return "SSL/TLS read error on high level";
    case 305: return "SSL/TLS write error on high level";
    case 306: return "SSL/TLS hostname error";
    case 307: return "SSL/TLS state error";
    case 310: return "failed to setup sequence detection";
    case 311: return "failed to setup replay detection";
    case 312: return "failed to setup confidentiality";
    case 313: return "failed to setup memory allocation";
    case 314: return "failed to setup stream orientation";
    default: return "Unknown error";
  }
}

boost::system::error_condition ssl_error_category_t::default_error_condition(int value) const noexcept {
  // Without the mask, a code 300 that carries an alert would miss its group.
  const int code = value & 0xFFFF;
  if (code == 200) return {200, *this};
  // Code 305 therefore matches condition 300 but not condition 305; the gap at 308 and 309 falls
  // to condition 1.
  if ((code >= 300 && code <= 307) || (code >= 310 && code <= 314)) return {300, *this};
  return {1, *this};
}

bool ssl_error_category_t::equivalent(const boost::system::error_code& code, int condition) const noexcept {
  return same_condition(*this, code, condition);
}

const char* tls_error_category_t::name() const noexcept { return "com::corvelant::http::tls"; }

std::string tls_error_category_t::message(int value) const {
  const auto v = static_cast<unsigned>(value);
  // For example, 0x03030228 splits into 3, 3, 2 and 40: "Alert on protocol: TLS 1.2 level: fatal
  // error: handshake_failure (40)".
  return "Alert on protocol: " + version_text((v >> 24) & 0xFF, (v >> 16) & 0xFF) +
         " level: " + level_text((v >> 8) & 0xFF) + " error: " + tls_alert_text(v & 0xFF);
}

boost::system::error_condition tls_error_category_t::default_error_condition(int) const noexcept {
  // One condition for all values lets a caller test for any alert without knowing its version,
  // level or number.
  return {1, *this};
}

bool tls_error_category_t::equivalent(const boost::system::error_code& code, int condition) const noexcept {
  return same_condition(*this, code, condition);
}

const char* openssl_error_category_t::name() const noexcept { return "com::corvelant::http::openssl"; }

std::string openssl_error_category_t::message(int value) const {
  if (value == 0) return "No error";
  char buffer[256];
  // Going through unsigned stops a negative int from being sign-extended into the upper half of a
  // 64-bit long, which would change the packed OpenSSL code.
  ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned>(value)), buffer, sizeof buffer);
  return buffer;
}

boost::system::error_condition openssl_error_category_t::default_error_condition(int) const noexcept {
  return {1, *this};
}

bool openssl_error_category_t::equivalent(const boost::system::error_code& code,
                                          int condition) const noexcept {
  return same_condition(*this, code, condition);
}

const boost::system::error_category& ssl_category() {
  // The local static is built on first use, thread-safely, so codes can be made even during static
  // initialisation, and all of them refer to the same category object.
  static const ssl_error_category_t instance;
  return instance;
}
const boost::system::error_category& tls_category() {
  static const tls_error_category_t instance;
  return instance;
}
const boost::system::error_category& openssl_category() {
  static const openssl_error_category_t instance;
  return instance;
}

}  // namespace com::corvelant::http
