// Small file-system helpers over UTF-8 paths. A path that is not valid UTF-8 is treated as
// unusable (the helpers report failure), so callers see the same result for a bad path on
// every platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CustomFileHelpers {

// True when `path` is an existing directory or was created now (one level, not the parents).
bool createDirectory(const std::string& path);

// 0 and the size of the file; an errno value (size 0) when it cannot be opened for reading.
[[nodiscard]] int getFileSize(const std::string& path, uint64_t& size);

// True when the path exists and names neither a directory nor a device.
bool fileExists(const std::string& path);

// The part after the last "/", or the whole text when there is none.
std::string fileNameOf(std::string_view path);

// The part up to and including the last "/", or the empty text when there is none;
// directoryOf(p) + fileNameOf(p) == p.
std::string directoryOf(std::string_view path);

}  // namespace CustomFileHelpers
