// Text as the browser layer carries it: UTF-16 code units (so a page string with an unpaired
// surrogate survives), with conversions to and from the UTF-8 the rest of the program uses.
// Invalid input to a conversion is replaced by U+FFFD and reported by the return value 0.
#ifndef CV_PLATFORM_CEF_STRING_H
#define CV_PLATFORM_CEF_STRING_H

#include <cstddef>
#include <string>
#include <string_view>

// 1 when the whole input was valid UTF-16, 0 when something had to be replaced.
int cef_string_utf16_to_utf8(const char16_t* src, size_t src_len, std::string* output);
// 1 when the whole input was valid UTF-8, 0 when something had to be replaced.
int cef_string_utf8_to_utf16(const char* src, size_t src_len, std::u16string* output);

class CefString {
 public:
  CefString() = default;
  CefString(const char* utf8) { FromString(utf8 ? std::string_view(utf8) : std::string_view()); }
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(std::string_view utf8) { FromString(utf8); }
  CefString(const char16_t* utf16) : str_(utf16 ? utf16 : u"") {}
  CefString(std::u16string utf16) : str_(std::move(utf16)) {}
  CefString(const std::wstring& wide) { FromWString(wide); }

  void FromString(std::string_view utf8) {
    str_.clear();
    cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &str_);
  }
  void FromWString(const std::wstring& wide);

  std::string ToString() const {
    std::string out;
    cef_string_utf16_to_utf8(str_.data(), str_.size(), &out);
    return out;
  }
  std::wstring ToWString() const;
  const std::u16string& ToString16() const { return str_; }
  const char16_t* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.size(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
  friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }
  friend bool operator==(const CefString& a, const char* b) { return a == CefString(b); }

 private:
  std::u16string str_;
};

#endif  // CV_PLATFORM_CEF_STRING_H
