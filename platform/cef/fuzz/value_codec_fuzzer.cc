// Bytes of a received process message: decoding must never crash, and what decodes must encode
// to bytes that decode again and encode the same (values compare by their bytes, so a NaN or a
// repeated dictionary key cannot fool the check).
#include <cstdlib>

#include "value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CefRefPtr<CefListValue> list = cef_internal::DecodeListBytes(data, size);
  if (!list) return 0;
  std::string once = cef_internal::EncodeListBytes(*list);
  CefRefPtr<CefListValue> back =
      cef_internal::DecodeListBytes(reinterpret_cast<const uint8_t*>(once.data()), once.size());
  if (!back || cef_internal::EncodeListBytes(*back) != once) abort();
  return 0;
}
