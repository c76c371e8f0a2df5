// Internal: list values in a GVariant, the form in which process messages travel as WebKit
// user messages. Lossless for every value type:
//   null "()", bool "b", int "i", double "d", string "s" (UTF-8) or, when the UTF-16 text has
//   an unpaired surrogate or a NUL, "aq" (the code units), binary "ay", list "av",
//   dictionary "a{sv}" (keys as UTF-8). A message is "(tav)": the frame id (0 = main frame) and
//   the argument list. GVariant nesting is bounded, so values nest at most kMaxDepth deep.
// Decoding accepts anything: an element of another GVariant type becomes null, and nesting
// deeper than kMaxDepth becomes null, so no received message can crash or exhaust the stack.
#ifndef CV_PLATFORM_CEF_VALUE_CODEC_H
#define CV_PLATFORM_CEF_VALUE_CODEC_H

#include <cstdint>

#include "cef/cef_values.h"

typedef struct _GVariant GVariant;

namespace cef_internal {

constexpr int kMaxDepth = 60;

// Name of the internal message that carries the page's draggable regions to the browser
// process; it cannot clash with a program's message names, which are printable.
constexpr char kRegionsMessage[] = "\x01" "cvcef.regions";

// Floating references.
GVariant* EncodeList(const CefListValue& list);
GVariant* EncodeMessageParameters(uint64_t frame_id, const CefListValue& list);

CefRefPtr<CefListValue> DecodeList(GVariant* value);
// False when `parameters` is not "(tav)".
bool DecodeMessageParameters(GVariant* parameters, uint64_t* frame_id, CefRefPtr<CefListValue>* list);

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_VALUE_CODEC_H
