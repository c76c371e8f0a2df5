// List, dictionary and byte-buffer values: the typed containers that carry process-message
// arguments between the page side and the browser side.
//
// Decided here:
// - A getter on a missing index or key, or on an element of another type, answers the type's
//   empty value: false, 0, 0.0, an empty string, or a null handle for binary/list/dictionary.
//   GetDouble also reads an int element (as its value); no other getter converts.
// - GetType of a missing element is VTYPE_INVALID.
// - A setter at an index past the end grows the list, filling the gap with null entries.
// - A nested list, dictionary or buffer handed to a setter is taken over when no other container
//   owns it, otherwise (or when taking it would close a cycle) a deep copy is stored. A nested
//   value returned by a getter is the stored one: changes through it show in the parent.
// - Values are not locked; one thread uses a value at a time (process messages are copied
//   before they cross threads).
#ifndef CV_PLATFORM_CEF_VALUES_H
#define CV_PLATFORM_CEF_VALUES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_string.h"

typedef enum {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
} cef_value_type_t;
using CefValueType = cef_value_type_t;

class CefBinaryValue;
class CefListValue;
class CefDictionaryValue;

namespace cef_internal {
// Common part of the three containers: which container (if any) holds this one.
class OwnedValue {
 public:
  const OwnedValue* owner() const { return owner_; }
  void set_owner(const OwnedValue* owner) { owner_ = owner; }
  const OwnedValue* Root() const;

 private:
  const OwnedValue* owner_ = nullptr;
};

// Text is held as UTF-8 in which an unpaired surrogate keeps a three-byte form of its own: every
// UTF-16 text has exactly one such byte form and comes back from it unchanged.
std::string TextToBytes(const std::u16string& text);
CefString BytesToText(std::string_view bytes);
// UTF-8 as a CefString would read it (invalid parts replaced), in the byte form.
std::string Utf8ToBytes(std::string utf8);

// A string element holds the byte form.
using Element = std::variant<std::monostate, bool, int, double, std::string, CefRefPtr<CefBinaryValue>,
                             CefRefPtr<CefDictionaryValue>, CefRefPtr<CefListValue>>;
cef_value_type_t ElementType(const Element* e);
}  // namespace cef_internal

class CefBinaryValue : public CefBaseRefCounted, public cef_internal::OwnedValue {
 public:
  // A null `data` with size > 0 gives a null handle.
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

  bool IsValid() const { return true; }
  bool IsOwned() const { return owner() != nullptr; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) const { return that && that->bytes_ == bytes_; }
  CefRefPtr<CefBinaryValue> Copy() const { return Create(bytes_.data(), bytes_.size()); }
  size_t GetSize() const { return bytes_.size(); }
  const void* GetRawData() const { return bytes_.data(); }
  // Copies up to buffer_size bytes starting at data_offset; returns the number copied.
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) const;

 private:
  std::vector<unsigned char> bytes_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefListValue : public CefBaseRefCounted, public cef_internal::OwnedValue {
 public:
  static CefRefPtr<CefListValue> Create();
  ~CefListValue() override;

  bool IsValid() const { return true; }
  bool IsOwned() const { return owner() != nullptr; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefListValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Shrinking drops the tail; growing appends null entries.
  bool SetSize(size_t size);
  size_t GetSize() const { return items_.size(); }
  bool Clear();
  // False when index is out of range.
  bool Remove(size_t index);

  cef_value_type_t GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  // UTF-8 text, taken over without a copy when it is valid.
  bool SetString(size_t index, std::string&& utf8);
  bool SetString(size_t index, const char* utf8) { return SetString(index, CefString(utf8)); }
  // A null handle stores null.
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

  // Not part of the object model the program uses; for the message codec.
  const std::vector<cef_internal::Element>& elements() const { return items_; }

 private:
  cef_internal::Element* Slot(size_t index);
  bool Store(size_t index, cef_internal::Element e);

  std::vector<cef_internal::Element> items_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

// A dictionary key, in the byte form text is held in (see cef_internal::TextToBytes). Text that is
// valid UTF-8 already is used in place; other UTF-8 has its invalid parts replaced, as a CefString
// would.
// Only as a parameter: it may point into the argument it was built from.
class CefDictionaryKey {
 public:
  CefDictionaryKey(const CefString& key) { FromUtf16(key.ToString16()); }
  CefDictionaryKey(const std::u16string& key) { FromUtf16(key); }
  CefDictionaryKey(const char16_t* key) { FromUtf16(key ? std::u16string(key) : std::u16string()); }
  CefDictionaryKey(const char* utf8) { FromUtf8(utf8 ? std::string_view(utf8) : std::string_view()); }
  CefDictionaryKey(const std::string& utf8) { FromUtf8(utf8); }
  CefDictionaryKey(std::string_view utf8) { FromUtf8(utf8); }
  CefDictionaryKey(const CefDictionaryKey&) = delete;
  CefDictionaryKey& operator=(const CefDictionaryKey&) = delete;

  std::string_view bytes() const { return view_; }

 private:
  void FromUtf8(std::string_view utf8);
  void FromUtf16(const std::u16string& utf16);

  std::string owned_;
  std::string_view view_;
};

namespace cef_internal {
// The key's bytes lie in the dictionary's key store (CefDictionaryValue::KeyOf): one allocation
// for all keys, and entries small enough that a typical record's fit one small block.
struct DictionaryEntry {
  uint32_t key_offset;
  uint32_t key_size;
  Element value;
};
}  // namespace cef_internal

class CefDictionaryValue : public CefBaseRefCounted, public cef_internal::OwnedValue {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();
  ~CefDictionaryValue() override;

  bool IsValid() const { return true; }
  bool IsOwned() const { return owner() != nullptr; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  // With exclude_empty_children, nested dictionaries and lists without entries are left out.
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false) const;

  // Room for `size` entries, for a writer that knows how many it will set.
  void Reserve(size_t size);
  size_t GetSize() const { return items_.size(); }
  bool Clear();
  bool HasKey(const CefDictionaryKey& key) const { return Find(key.bytes()) != nullptr; }
  // Keys in ascending UTF-16 code-unit order.
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefDictionaryKey& key);

  cef_value_type_t GetType(const CefDictionaryKey& key) const;
  bool GetBool(const CefDictionaryKey& key) const;
  int GetInt(const CefDictionaryKey& key) const;
  double GetDouble(const CefDictionaryKey& key) const;
  CefString GetString(const CefDictionaryKey& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefDictionaryKey& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefDictionaryKey& key) const;
  CefRefPtr<CefListValue> GetList(const CefDictionaryKey& key) const;

  bool SetNull(const CefDictionaryKey& key);
  bool SetBool(const CefDictionaryKey& key, bool value);
  bool SetInt(const CefDictionaryKey& key, int value);
  bool SetDouble(const CefDictionaryKey& key, double value);
  bool SetString(const CefDictionaryKey& key, const CefString& value);
  // UTF-8 text, taken over without a copy when it is valid.
  bool SetString(const CefDictionaryKey& key, std::string&& utf8);
  bool SetString(const CefDictionaryKey& key, const char* utf8) { return SetString(key, CefString(utf8)); }
  bool SetBinary(const CefDictionaryKey& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefDictionaryKey& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefDictionaryKey& key, CefRefPtr<CefListValue> value);

  // Not part of the object model the program uses; for the message codec. In the order the
  // keys were first set.
  const std::vector<cef_internal::DictionaryEntry>& elements() const { return items_; }
  // The entries in GetKeys' order.
  std::vector<const cef_internal::DictionaryEntry*> SortedElements() const;
  // An entry's key, in CefDictionaryKey's byte form.
  std::string_view KeyOf(const cef_internal::DictionaryEntry& entry) const {
    return std::string_view(keys_.data() + entry.key_offset, entry.key_size);
  }

 private:
  const cef_internal::Element* Find(std::string_view key) const;
  size_t IndexOf(std::string_view key) const;
  bool Store(const CefDictionaryKey& key, cef_internal::Element e);
  void Rehash();

  std::vector<cef_internal::DictionaryEntry> items_;
  // The keys of items_, back to back (a removal packs them again).
  std::string keys_;
  // Large dictionaries only: open addressing over items_, each slot an entry index + 1 (0 = free).
  std::vector<uint32_t> index_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

#endif  // CV_PLATFORM_CEF_VALUES_H
