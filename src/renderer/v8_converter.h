// Conversion between script values and the value lists of process messages, both ways.
// Main thread of the web process, inside an entered script context.
//
// Script to list: a call's arguments become the message's list, nested arrays lists and nested
// objects dictionaries. Numbers travel as a 32-bit int or a double: at the top level a whole
// number from 2^31 to 2^32-1 travels as the int with the same 32 bits (callback ids and uint
// parameters rely on it), inside arrays such a number is read as a 32-bit int, and inside objects
// every number is a double. Positions declared as 64-bit integers, and the elements of lists of
// them, send a number that is not a 32-bit int as a double, so 3000000000 arrives whole instead
// of as a negative int. Nesting is limited to kMaxDepth containers, which also stops an object
// that contains itself, and a call carries at most kMaxValues values in all, counted before a
// list is sized (a sparse array of a billion elements is refused, not allocated).
//
// List to script: null, bool, int, double and string keep their kind, a dictionary becomes an
// object and a list an array; any other entry becomes null.
#ifndef CV_RENDERER_V8_CONVERTER_H
#define CV_RENDERER_V8_CONVERTER_H

#include <optional>
#include <vector>

#include "cef/cef_v8.h"
#include "cef/cef_values.h"

namespace cv_renderer::V8Converter {

inline constexpr int kMaxDepth = 64;
inline constexpr size_t kMaxValues = 1000000;

// Why an argument could not be converted.
enum class Refusal { kTooDeep, kTooLarge };
struct Refused {
  size_t position;
  Refusal reason;
  bool operator==(const Refused&) const = default;
};

// Per-position treatment of 64-bit integers (either vector may be shorter than the arguments).
struct WidePositions {
  std::vector<bool> numbers;  // the value itself is a 64-bit integer
  std::vector<bool> lists;    // the value is a list of 64-bit integers
};

// Fills `target` with one entry per argument. On success nullopt; else the first argument that
// nests deeper than kMaxDepth or takes the call beyond kMaxValues (the target is then incomplete
// and must not be used).
[[nodiscard]] std::optional<Refused> argumentsToList(const CefV8ValueList& arguments, CefRefPtr<CefListValue> target,
                                                     const WidePositions& wide = {});
// Nested routines; `depth` is the nesting level of the container being converted (1 for an
// argument); `budget` the number of values the call may still carry.
[[nodiscard]] std::optional<Refusal> arrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> target,
                                                 int depth, size_t& budget, bool wide_elements = false);
[[nodiscard]] std::optional<Refusal> objectToDictionary(CefRefPtr<CefV8Value> object,
                                                        CefRefPtr<CefDictionaryValue> target, int depth,
                                                        size_t& budget);

void listToArguments(CefRefPtr<CefListValue> list, CefV8ValueList& target);
void listToArray(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array);
void dictionaryToObject(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Value> object);

}  // namespace cv_renderer::V8Converter

#endif  // CV_RENDERER_V8_CONVERTER_H
