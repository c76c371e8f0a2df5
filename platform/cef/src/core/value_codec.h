// Internal: the list value of a process message as bytes, the form in which process messages
// travel as WebKit user messages ("(tay)": the frame id, 0 for the main frame, and the bytes).
//
// Byte layout (little-endian), one value = a type byte and its payload:
//   0 null | 1 false | 2 true | 3 int: i32 | 4 double: f64
//   5 string: u32 n, then n UTF-16 code units (u16 each; any unit, so nothing is lost)
//   6 binary: u32 n, then n bytes
//   7 dictionary: u32 n, then n times (key as a string payload, value)
//   8 list: u32 n, then n values
// The message's argument list is one list value. Decoding checks every length against the bytes
// left and nests at most kMaxDepth deep; anything else fails the whole message, so no received
// message can crash the receiver or make it allocate more than the bytes justify.
#ifndef CV_PLATFORM_CEF_VALUE_CODEC_H
#define CV_PLATFORM_CEF_VALUE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cef/cef_values.h"

typedef struct _GVariant GVariant;

namespace cef_internal {

constexpr int kMaxDepth = 200;

// Name of the internal message that carries the page's draggable regions to the browser
// process; it cannot clash with a program's message names, which are printable.
constexpr char kRegionsMessage[] = "\x01" "cvcef.regions";
// Internal: the renderer's browser asks for a reload that bypasses the cache (only the browser
// process can start one).
constexpr char kReloadBypassingCacheMessage[] = "\x01" "cvcef.reload_bypassing_cache";
// Internal: the browser process tells the page whether its view can go back ([bool]), whenever
// a load commits or ends and whenever the session history changes.
constexpr char kHistoryStateMessage[] = "\x01" "cvcef.history_state";
// Internal: a warning or error the page wrote to its console, [level (cef_log_severity_t), text,
// source, line], and the count of those the renderer left out over its rate bound, [count].
constexpr char kConsoleMessage[] = "\x01" "cvcef.console";
constexpr char kConsoleDroppedMessage[] = "\x01" "cvcef.console_dropped";

std::string EncodeListBytes(const CefListValue& list);
// Null when the bytes are not exactly one well-formed list value.
CefRefPtr<CefListValue> DecodeListBytes(const uint8_t* data, size_t size);

// A floating "(tay)" reference.
GVariant* EncodeMessageParameters(uint64_t frame_id, const CefListValue& list);
// False when `parameters` is not "(tay)" or its bytes are malformed.
bool DecodeMessageParameters(GVariant* parameters, uint64_t* frame_id, CefRefPtr<CefListValue>* list);

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_VALUE_CODEC_H
