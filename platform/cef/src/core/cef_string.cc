/*
 * Converts between UTF-8, UTF-16 and wide strings, going through one code point at a time.
 * Malformed input doesn't stop a conversion: the bad part becomes U+FFFD and the rest is still
 * converted. The two cef_string_ functions report such a replacement by returning 0, while the
 * CefString methods replace without a report.
 */
#include "cef/cef_string.h"

#include "utf8_append.h"

namespace {

using cef_internal::AppendUtf8;

// Expects a code point up to 0x10FFFF that is no surrogate. For U+1F600 the offset is 0xF600,
// whose upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[*i]; advances *i; returns kReplacement (and sets *bad) on an invalid
// sequence, consuming the longest invalid prefix of at most one lead byte and its continuations.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t* i, bool* bad) {
  unsigned char c = s[*i];
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int len;
  char32_t cp, min;
  // The lead byte sets the length, and min is the smallest value that needs that length.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++*i; *bad = true; return kReplacement; }
  size_t j = *i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    // Stops on the offending byte without consuming it: in E2 82 41 the first two bytes become one
    // replacement, and 41 is then decoded as A.
    if (j >= n || (s[j] & 0xC0) != 0x80) {
      *i = j;
      *bad = true;
      return kReplacement;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
  }
  *i = j;
  // Rejects overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
  // below its min of 0x80; ED A0 80 decodes to 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *bad = true;
    return kReplacement;
  }
  return cp;
}

}  // namespace

int cef_string_utf16_to_utf8(const char16_t* src, size_t src_len, std::string* output) {
  output->clear();
  // A null source counts as empty text and succeeds.
  if (!src) return 1;
  output->reserve(src_len);
  bool bad = false;
  for (size_t i = 0; i < src_len; ++i) {
    char32_t u = src[i];
    // The bounds test comes before src[i + 1] is read, so a high surrogate at the very end counts
    // as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < src_len && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00), output);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      bad = true;
      AppendUtf8(kReplacement, output);
    } else {
      AppendUtf8(u, output);
    }
  }
  return bad ? 0 : 1;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, std::u16string* output) {
  output->clear();
  if (!src) return 1;
  output->reserve(src_len);
  bool bad = false;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t i = 0;
  while (i < src_len) AppendUtf16(DecodeUtf8(s, src_len, &i, &bad), output);
  return bad ? 0 : 1;
}

void CefString::FromWString(const std::wstring& wide) {
  str_.clear();
  for (wchar_t w : wide) {
    char32_t cp = static_cast<char32_t>(w);
    // Each wchar_t is taken as a whole code point, so surrogates are invalid here even in pairs. A
    // negative wchar_t becomes a huge char32_t and is replaced as well.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    AppendUtf16(cp, &str_);
  }
}

std::wstring CefString::ToWString() const {
  std::wstring out;
  for (size_t i = 0; i < str_.size(); ++i) {
    char32_t u = str_[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < str_.size() && str_[i + 1] >= 0xDC00 && str_[i + 1] <= 0xDFFF) {
      // A pair becomes one wide character, so the result can be shorter than str_: 0xD83D and
      // 0xDE00 join to 0x1F600.
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (str_[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}
