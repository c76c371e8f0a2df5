// Bytes of a received process message: decoding must never crash, and what decodes must encode
// back to the same bytes.
#include <cstdlib>

#include "value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CefRefPtr<CefListValue> list = cef_internal::DecodeListBytes(data, size);
  if (list) {
    std::string again = cef_internal::EncodeListBytes(*list);
    // Dictionary keys are kept sorted and unique, so only inputs already in that form come back
    // byte for byte; every decoded value must decode again to an equal value.
    CefRefPtr<CefListValue> back =
        cef_internal::DecodeListBytes(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    if (!back || !back->IsEqual(list)) abort();
  }
  return 0;
}
