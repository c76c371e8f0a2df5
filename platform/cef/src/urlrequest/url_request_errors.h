// The network error number for a result of the HTTP client.
#ifndef CV_PLATFORM_CEF_URL_REQUEST_ERRORS_H
#define CV_PLATFORM_CEF_URL_REQUEST_ERRORS_H

#include <cstdint>
#include <string>

#include "cef/cef_request.h"

namespace cef_internal {

// code: the client's result code; message: its text, which alone tells a refused connection
// from other connect failures and one certificate failure from another.
cef_errorcode_t NetErrorFromHttpResult(int32_t code, const std::string& message);

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_URL_REQUEST_ERRORS_H
