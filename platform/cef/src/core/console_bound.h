// Internal: the bounds on a page's console messages on their way to the browser process. The
// page's script decides how much it writes; a loop of console.error calls must cost neither
// process more than these caps.
#ifndef CV_PLATFORM_CEF_CONSOLE_BOUND_H
#define CV_PLATFORM_CEF_CONSOLE_BOUND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace cef_internal {

// Bytes of UTF-8 one console message carries at most; longer text is cut.
constexpr size_t kMaxConsoleTextBytes = 2048;
constexpr size_t kMaxConsoleSourceBytes = 512;

// `text` cut to at most `max_bytes` bytes, never inside a UTF-8 sequence.
inline std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// At most kPerWindow messages of one page in each window of kWindowUs microseconds (a window
// starts with the first message after the last one ended); the rest are counted. One per page,
// on the web process's main thread.
class ConsoleRateBound {
 public:
  static constexpr int kPerWindow = 20;
  static constexpr int64_t kWindowUs = 1000000;

  // True when a message at `now_us` (a monotonic time) may go.
  bool Admit(int64_t now_us) {
    if (sent_ == 0 || now_us - window_start_us_ >= kWindowUs) {
      window_start_us_ = now_us;
      sent_ = 0;
    }
    if (sent_ >= kPerWindow) {
      ++dropped_;
      return false;
    }
    ++sent_;
    return true;
  }
  // The count left out since the last call.
  uint64_t TakeDropped() {
    uint64_t n = dropped_;
    dropped_ = 0;
    return n;
  }

 private:
  int64_t window_start_us_ = 0;
  int sent_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_CONSOLE_BOUND_H
