#include "url_request_errors.h"

#include <cerrno>
#include <system_error>

#include "corvehttp/http_types.h"
#include "corvehttp/tls_error_categories.h"

namespace cef_internal {
namespace {

namespace http = com::corvelant::http;

bool IsSystemError(const std::string& message, int err) {
  return message == std::system_category().message(err);
}

// The TLS layer reports a failed certificate check as value 300 with the alert description in
// bits 16-23; its text is the only thing that reaches us.
bool IsCertificateAlert(const std::string& message, int alert) {
  return message == http::ssl_category().message(http::ssl_certificate_check_failed | (alert << 16));
}

cef_errorcode_t FromTls(const std::string& message) {
  if (IsCertificateAlert(message, 48)) return ERR_CERT_AUTHORITY_INVALID;  // unknown_ca
  if (IsCertificateAlert(message, 45)) return ERR_CERT_DATE_INVALID;       // certificate_expired
  if (IsCertificateAlert(message, 44)) return ERR_CERT_REVOKED;            // certificate_revoked
  for (int alert : {0, 42, 46})  // none, bad_certificate (also a name mismatch), certificate_unknown
    if (IsCertificateAlert(message, alert)) return ERR_CERT_INVALID;
  return ERR_SSL_PROTOCOL_ERROR;
}

}  // namespace

cef_errorcode_t NetErrorFromHttpResult(int32_t code, const std::string& message) {
  switch (code) {
    case http::OK: return ERR_NONE;
    case http::RESOLVE_ERROR: return ERR_NAME_NOT_RESOLVED;
    case http::CONNECT_ERROR:
      return IsSystemError(message, ECONNREFUSED) ? ERR_CONNECTION_REFUSED : ERR_CONNECTION_FAILED;
    case http::CONNECT_TIMEOUT: return ERR_CONNECTION_TIMED_OUT;
    case http::IO_ERROR:
      return IsSystemError(message, ECONNRESET) ? ERR_CONNECTION_RESET : ERR_CONNECTION_CLOSED;
    case http::SSL_ERROR: return FromTls(message);
    case http::TIMEOUT: return ERR_TIMED_OUT;
    case http::CANCELED: return ERR_ABORTED;
    case http::RESPONSE_TOO_LARGE: return ERR_FILE_TOO_BIG;
    case http::PROTOCOL_ERROR: return ERR_INVALID_RESPONSE;
    case http::PROXY_ERROR: return ERR_TUNNEL_CONNECTION_FAILED;
    case http::INVALID_REQUEST: return ERR_INVALID_ARGUMENT;
    case http::INVALID_URL: return ERR_INVALID_URL;
    default: return ERR_FAILED;  // UNKNOWN_ERROR, STATE_ERROR, codes added later
  }
}

}  // namespace cef_internal
