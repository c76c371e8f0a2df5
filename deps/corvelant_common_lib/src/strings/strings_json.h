// The nesting check that every reader of stored or outside JSON runs before it parses: the JSON
// parser itself is iterative, but copying a parsed value and writing it out again recurse once
// per level, so deep nesting that a file, a page or a peer sends would overflow the stack.
#pragma once

#include <string_view>

namespace strings {

// Enough for any text this program writes itself (a few levels) with room for a page's own
// blobs; far below what overflows a thread's stack.
constexpr int kStoredJsonMaxDepth = 64;

// Whether arrays and objects nest at most `max_depth` deep (brackets inside strings do not
// count). A text that is no JSON may pass; the parser refuses it.
bool json_depth_within(std::string_view text, int max_depth = kStoredJsonMaxDepth);

}  // namespace strings
