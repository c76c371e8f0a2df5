/*
 * Implements a tree of typed values: binary blobs, lists and dictionaries whose elements are held
 * in a variant. Setters pass nested containers through an adoption step that gives each one a
 * single owner, then a store step that releases whatever the slot held before. Getters look an
 * element up and fall back to a default when it is absent or of another type. Strings and
 * dictionary keys are kept in a UTF-8-like byte form that can also carry unpaired surrogates, and
 * are converted to UTF-16 on reading.
 */
#include "cef/cef_values.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "utf8_append.h"

namespace cef_internal {

// Follows the owner links to the top of the tree; a value without an owner is its own root.
const OwnedValue* OwnedValue::Root() const {
  const OwnedValue* v = this;
  while (v->owner_) v = v->owner_;
  return v;
}

// The case numbers are the positions of the alternatives in the Element variant, so reordering
// that variant means changing this switch. A missing element gives VTYPE_INVALID, which differs
// from a stored null, VTYPE_NULL.
cef_value_type_t ElementType(const Element* e) {
  if (!e) return VTYPE_INVALID;
  switch (e->index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  return VTYPE_INVALID;
}

namespace {

// Takes a nested container into `parent`: adopted when free, copied when owned elsewhere or when
// adopting it would make it contain itself.
template <class T>
Element Adopt(const OwnedValue* parent, CefRefPtr<T> value) {
  // A null reference is stored as a null element, so the container alternatives never hold a null
  // pointer. Disown and CopyElement dereference them without a check and rely on this.
  if (!value) return std::monostate{};
  // Comparing with the root is enough to prevent cycles, since any ancestor below the root already
  // has an owner. Example: outer holds inner and outer is set into inner; outer has no owner but
  // is inner's root, so a copy goes in.
  if (value->IsOwned() || parent->Root() == static_cast<const OwnedValue*>(value.get())) {
    value = value->Copy();
  }
  value->set_owner(parent);
  return value;
}

// Clears the back pointer of a nested container and does nothing for plain values. It must run
// before an element is overwritten or erased: a caller may still hold a reference to the child,
// whose owner link would otherwise dangle. Afterwards the child can be adopted elsewhere without a
// copy.
void Disown(Element& e) {
  if (auto* b = std::get_if<CefRefPtr<CefBinaryValue>>(&e)) (*b)->set_owner(nullptr);
  if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) (*d)->set_owner(nullptr);
  if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) (*l)->set_owner(nullptr);
}

// Deep copy: Copy returns an object without an owner, so Adopt links it to the new parent without
// copying it a second time.
Element CopyElement(const Element& e, const OwnedValue* parent) {
  if (auto* b = std::get_if<CefRefPtr<CefBinaryValue>>(&e)) return Adopt(parent, (*b)->Copy());
  if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) return Adopt(parent, (*d)->Copy());
  if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) return Adopt(parent, (*l)->Copy());
  return e;
}

bool ElementsEqual(const Element& a, const Element& b) {
  // Types must match exactly, so int 1 and double 1.0 are unequal. Nested containers are then
  // compared by content through IsEqual.
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<CefRefPtr<CefBinaryValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefBinaryValue>>(b));
  if (auto* x = std::get_if<CefRefPtr<CefDictionaryValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefDictionaryValue>>(b));
  if (auto* x = std::get_if<CefRefPtr<CefListValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefListValue>>(b));
  return a == b;
}

// No conversion takes place: a missing element or another type yields T(), which is false, 0 or a
// null reference. Reading a stored double as int therefore gives 0.
template <class T>
T Get(const Element* e) {
  if (e) {
    if (auto* v = std::get_if<T>(e)) return *v;
  }
  return T();
}

CefString TextOf(const Element* e) {
  if (e) {
    if (auto* v = std::get_if<std::string>(e)) return BytesToText(*v);
  }
  return CefString();
}

// Unlike Get, this widens a stored int, so a number set as 3 reads back as 3.0.
double GetDoubleOf(const Element* e) {
  if (!e) return 0.0;
  if (auto* d = std::get_if<double>(e)) return *d;
  if (auto* i = std::get_if<int>(e)) return *i;
  return 0.0;
}

}  // namespace
}  // namespace cef_internal

using namespace cef_internal;

// ---- CefBinaryValue ----

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  // A null pointer is accepted with size 0 and makes an empty value.
  if (!data && data_size > 0) return nullptr;
  CefRefPtr<CefBinaryValue> v = new CefBinaryValue();
  const auto* p = static_cast<const unsigned char*>(data);
  v->bytes_.assign(p, p + data_size);
  return v;
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) const {
  // The offset check comes before the subtraction below, which would otherwise wrap around. With
  // 10 bytes stored, offset 8 and a buffer of 5, two bytes are copied and 2 is returned.
  if (!buffer || data_offset >= bytes_.size()) return 0;
  size_t n = std::min(buffer_size, bytes_.size() - data_offset);
  std::memcpy(buffer, bytes_.data() + data_offset, n);
  return n;
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

// Children may outlive the list through references held elsewhere, so their owner links are
// cleared here.
CefListValue::~CefListValue() {
  for (auto& e : items_) Disown(e);
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (that->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!ElementsEqual(items_[i], that->items_[i])) return false;
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> out = Create();
  out->items_.reserve(items_.size());
  // The new list is passed as parent, so copied children belong to it and not to this list. The
  // result itself has no owner.
  for (const auto& e : items_) out->items_.push_back(CopyElement(e, out.get()));
  return out;
}

bool CefListValue::SetSize(size_t size) {
  // Elements about to be cut off are released first; when growing, this loop does not run and the
  // new slots start as null.
  for (size_t i = size; i < items_.size(); ++i) Disown(items_[i]);
  items_.resize(size);
  return true;
}

bool CefListValue::Clear() { return SetSize(0); }

bool CefListValue::Remove(size_t index) {
  if (index >= items_.size()) return false;
  Disown(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// The pointer goes straight into the vector, so it is valid only until the list changes size.
Element* CefListValue::Slot(size_t index) { return index < items_.size() ? &items_[index] : nullptr; }

// Storing past the end grows the list and fills the gap with nulls: index 5 in a list of 2 makes
// the size 6, with 2 to 4 null. The new element has been adopted before the old one is disowned
// here, so setting a slot to the container it already holds stores a copy and frees the original.
bool CefListValue::Store(size_t index, Element e) {
  if (index >= items_.size()) items_.resize(index + 1);
  Disown(items_[index]);
  items_[index] = std::move(e);
  return true;
}

cef_value_type_t CefListValue::GetType(size_t index) const {
  return ElementType(index < items_.size() ? &items_[index] : nullptr);
}

// An index out of range becomes a null element pointer, which the helpers turn into the default of
// the requested type.
#define CV_LIST_ELEMENT (index < items_.size() ? &items_[index] : nullptr)
bool CefListValue::GetBool(size_t index) const { return Get<bool>(CV_LIST_ELEMENT); }
int CefListValue::GetInt(size_t index) const { return Get<int>(CV_LIST_ELEMENT); }
double CefListValue::GetDouble(size_t index) const { return GetDoubleOf(CV_LIST_ELEMENT); }
CefString CefListValue::GetString(size_t index) const { return TextOf(CV_LIST_ELEMENT); }
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  return Get<CefRefPtr<CefBinaryValue>>(CV_LIST_ELEMENT);
}
// Returns the nested object itself, still owned by this list: changes made through it show up
// here, and setting it into another container makes a copy.
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  return Get<CefRefPtr<CefDictionaryValue>>(CV_LIST_ELEMENT);
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  return Get<CefRefPtr<CefListValue>>(CV_LIST_ELEMENT);
}
#undef CV_LIST_ELEMENT

bool CefListValue::SetNull(size_t index) { return Store(index, std::monostate{}); }
bool CefListValue::SetBool(size_t index, bool value) { return Store(index, value); }
bool CefListValue::SetInt(size_t index, int value) { return Store(index, value); }
bool CefListValue::SetDouble(size_t index, double value) { return Store(index, value); }
bool CefListValue::SetString(size_t index, const CefString& value) {
  return Store(index, TextToBytes(value.ToString16()));
}
bool CefListValue::SetString(size_t index, std::string&& utf8) { return Store(index, Utf8ToBytes(std::move(utf8))); }
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  return Store(index, Adopt(this, value));
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return Store(index, Adopt(this, value));
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  return Store(index, Adopt(this, value));
}

// ---- CefDictionaryKey ----

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// For ASCII or valid UTF-8 the key merely views the caller's buffer, which must outlive the key.
// Malformed input is converted and re-encoded into storage of its own.
void CefDictionaryKey::FromUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) {
    view_ = utf8;
    return;
  }
  std::u16string utf16;
  // Valid UTF-8 holds no surrogates, so it is its own byte form.
  if (cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &utf16) == 1) {
    view_ = utf8;
    return;
  }
  FromUtf16(utf16);
}

void CefDictionaryKey::FromUtf16(const std::u16string& utf16) {
  owned_ = TextToBytes(utf16);
  // The view points into owned_, so owned_ must stay unchanged while the key is in use.
  view_ = owned_;
}

std::string cef_internal::TextToBytes(const std::u16string& utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The extra ++i skips the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cef_internal::AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00), &out);
      ++i;
    } else {
      cef_internal::AppendUtf8(u, &out);  // an unpaired surrogate keeps its own three bytes
    }
  }
  return out;
}

// Gives the same byte form as TextToBytes, but ASCII and valid UTF-8 are returned without
// re-encoding.
std::string cef_internal::Utf8ToBytes(std::string utf8) {
  if (IsAscii(utf8)) return utf8;
  std::u16string utf16;
  // Valid UTF-8 holds no surrogates, so it is its own byte form.
  if (cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &utf16) == 1) return utf8;
  return TextToBytes(utf16);
}

// Reverses TextToBytes, including three-byte surrogates, so unpaired ones survive the round trip.
CefString cef_internal::BytesToText(std::string_view key) {
  std::u16string out;
  out.reserve(key.size());
  const auto* s = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size();
  // The byte form is well formed by construction: only its lead bytes need reading.
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    if (i + len > n) break;
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // Splits a code point above U+FFFF back into a pair: 0x1F600 leaves 0xF600, whose upper bits
      // 0x3D and lower ten bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return CefString(std::move(out));
}

// ---- CefDictionaryValue ----

namespace {

// Up to this many entries a lookup scans; larger dictionaries keep a hash index.
constexpr size_t kScanLimit = 16;

size_t KeyHash(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

CefDictionaryValue::~CefDictionaryValue() {
  for (auto& entry : items_) Disown(entry.value);
}

// Only a capacity hint; longer keys still fit, at the price of reallocation.
void CefDictionaryValue::Reserve(size_t size) {
  items_.reserve(size);
  keys_.reserve(size * 16);  // room for short keys
}

// Returns the position of the key in items_, or items_.size() when it is absent. An empty index_
// means the dictionary is in scanning mode.
size_t CefDictionaryValue::IndexOf(std::string_view key) const {
  if (index_.empty()) {
    // Keys of one record often share a prefix and a length: the last byte tells most apart.
    for (size_t i = 0; i < items_.size(); ++i) {
      const DictionaryEntry& entry = items_[i];
      if (entry.key_size != key.size()) continue;
      // The empty-key test keeps back() from being called on an empty view.
      if (!key.empty() && keys_[entry.key_offset + entry.key_size - 1] != key.back()) continue;
      if (KeyOf(entry) == key) return i;
    }
    return items_.size();
  }
  // The table size is a power of two, so the mask replaces a modulo. A slot holds position + 1 and
  // 0 marks it free. Probing moves on one slot at a time and is sure to end, because the table is
  // kept at most half full.
  const size_t mask = index_.size() - 1;
  for (size_t slot = KeyHash(key) & mask;; slot = (slot + 1) & mask) {
    uint32_t at = index_[slot];
    if (at == 0) return items_.size();
    if (KeyOf(items_[at - 1]) == key) return at - 1;
  }
}

// Rebuilds the index from items_, or leaves it empty at up to 16 entries. The capacity is at least
// twice the entry count: 17 entries get 64 slots, 33 get 128.
void CefDictionaryValue::Rehash() {
  index_.clear();
  if (items_.size() <= kScanLimit) return;
  size_t capacity = 64;
  while (capacity < items_.size() * 2) capacity *= 2;
  index_.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t slot = KeyHash(KeyOf(items_[i])) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(i + 1);
  }
}

// The returned pointer is valid until the dictionary is next changed.
const Element* CefDictionaryValue::Find(std::string_view key) const {
  size_t i = IndexOf(key);
  return i < items_.size() ? &items_[i].value : nullptr;
}

bool CefDictionaryValue::Store(const CefDictionaryKey& key, Element e) {
  const std::string_view bytes = key.bytes();
  size_t i = IndexOf(bytes);
  // Replacing a value keeps the entry's position and key bytes, so the index needs no update.
  if (i < items_.size()) {
    Disown(items_[i].value);
    items_[i].value = std::move(e);
    return true;
  }
  // The key's offset is the current end of keys_, so it must be read before the key is appended.
  items_.push_back(DictionaryEntry{static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(bytes.size()),
                                   std::move(e)});
  keys_.append(bytes);
  // The 17th entry creates the index, and a table more than half full is enlarged. Otherwise the
  // new entry is put into the first free slot of its probe chain.
  if (index_.empty() ? items_.size() > kScanLimit : items_.size() * 2 > index_.size()) {
    Rehash();
  } else if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    size_t slot = KeyHash(bytes) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    // The entry was already pushed, so the size equals its position plus one, the form IndexOf
    // expects.
    index_[slot] = static_cast<uint32_t>(items_.size());
  }
  return true;
}

// Orders entries by the UTF-16 form of their keys. The pointers refer into items_ and become
// invalid when the dictionary changes.
std::vector<const DictionaryEntry*> CefDictionaryValue::SortedElements() const {
  std::vector<const DictionaryEntry*> sorted;
  sorted.reserve(items_.size());
  for (const auto& entry : items_) sorted.push_back(&entry);
  // Checks all packed keys at once, so a single non-ASCII key sends the whole dictionary down the
  // slower path.
  if (IsAscii(keys_)) {
    std::sort(sorted.begin(), sorted.end(),
              [this](const DictionaryEntry* a, const DictionaryEntry* b) { return KeyOf(*a) < KeyOf(*b); });
    return sorted;
  }
  // Byte order is code-point order, which puts characters past U+FFFF after U+E000..U+FFFF;
  // UTF-16 order puts them before, so compare the UTF-16 forms.
  std::vector<std::pair<CefString, const DictionaryEntry*>> keyed;
  keyed.reserve(items_.size());
  for (const auto& entry : items_) keyed.emplace_back(BytesToText(KeyOf(entry)), &entry);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) sorted[i] = keyed[i].second;
  return sorted;
}

// Insertion order does not matter. Keys are unique, so with equal counts it is enough to look up
// this side's keys in the other.
bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (that->items_.size() != items_.size()) return false;
  for (const auto& entry : items_) {
    const Element* other = that->Find(KeyOf(entry));
    if (!other || !ElementsEqual(entry.value, *other)) return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> out = Create();
  out->items_.reserve(items_.size());
  out->keys_.reserve(keys_.size());
  // Appends without a lookup, since source keys are already unique, and gives offsets of its own
  // because entries may be skipped. It bypasses the index, so Rehash has to follow once all
  // entries are in.
  auto add = [&](const DictionaryEntry& entry, Element value) {
    out->items_.push_back(DictionaryEntry{static_cast<uint32_t>(out->keys_.size()), entry.key_size, std::move(value)});
    out->keys_.append(KeyOf(entry));
  };
  for (const auto& entry : items_) {
    const Element& e = entry.value;
    if (exclude_empty_children) {
      if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) {
        // The child is filtered before its size is tested, so emptiness travels upwards: in {a:
        // {b: {}}} b is dropped, which empties a, and a is dropped too.
        CefRefPtr<CefDictionaryValue> c = (*d)->Copy(true);
        if (c->GetSize() == 0) continue;
        add(entry, Adopt(out.get(), c));
        continue;
      }
      if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) {
        // A list is dropped only when it has no elements itself; the contents of other lists are
        // copied unfiltered.
        if ((*l)->GetSize() == 0) continue;
      }
    }
    add(entry, CopyElement(e, out.get()));
  }
  out->Rehash();
  return out;
}

bool CefDictionaryValue::Clear() {
  for (auto& entry : items_) Disown(entry.value);
  items_.clear();
  keys_.clear();
  index_.clear();
  return true;
}

// Keys come in sorted order, not in order of insertion, and replace whatever the caller's list
// held.
bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  keys.reserve(items_.size());
  for (const DictionaryEntry* entry : SortedElements()) keys.push_back(BytesToText(KeyOf(*entry)));
  return true;
}

bool CefDictionaryValue::Remove(const CefDictionaryKey& key) {
  size_t i = IndexOf(key.bytes());
  if (i >= items_.size()) return false;
  Disown(items_[i].value);
  // Later entries move down one position, which makes the positions stored in index_ stale until
  // the Rehash below.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  std::string packed;
  packed.reserve(keys_.size());
  for (auto& entry : items_) {
    // The key is read through its old offset before that offset is overwritten, and keys_ is
    // replaced only after the loop because the views point into it. Removing "c" from "ab", "c",
    // "de" turns offsets 0, 2, 3 into 0, 2.
    const std::string_view k = KeyOf(entry);
    entry.key_offset = static_cast<uint32_t>(packed.size());
    packed.append(k);
  }
  keys_ = std::move(packed);
  Rehash();
  return true;
}

// A missing key gives a null element, so GetType reports VTYPE_INVALID and the other getters
// return their defaults.
#define CV_DICT_ELEMENT Find(key.bytes())
cef_value_type_t CefDictionaryValue::GetType(const CefDictionaryKey& key) const {
  return ElementType(CV_DICT_ELEMENT);
}
bool CefDictionaryValue::GetBool(const CefDictionaryKey& key) const { return Get<bool>(CV_DICT_ELEMENT); }
int CefDictionaryValue::GetInt(const CefDictionaryKey& key) const { return Get<int>(CV_DICT_ELEMENT); }
double CefDictionaryValue::GetDouble(const CefDictionaryKey& key) const { return GetDoubleOf(CV_DICT_ELEMENT); }
CefString CefDictionaryValue::GetString(const CefDictionaryKey& key) const {
  return TextOf(CV_DICT_ELEMENT);
}
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefDictionaryKey& key) const {
  return Get<CefRefPtr<CefBinaryValue>>(CV_DICT_ELEMENT);
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefDictionaryKey& key) const {
  return Get<CefRefPtr<CefDictionaryValue>>(CV_DICT_ELEMENT);
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefDictionaryKey& key) const {
  return Get<CefRefPtr<CefListValue>>(CV_DICT_ELEMENT);
}
#undef CV_DICT_ELEMENT

bool CefDictionaryValue::SetNull(const CefDictionaryKey& key) { return Store(key, std::monostate{}); }
bool CefDictionaryValue::SetBool(const CefDictionaryKey& key, bool value) { return Store(key, value); }
bool CefDictionaryValue::SetInt(const CefDictionaryKey& key, int value) { return Store(key, value); }
bool CefDictionaryValue::SetDouble(const CefDictionaryKey& key, double value) { return Store(key, value); }
bool CefDictionaryValue::SetString(const CefDictionaryKey& key, const CefString& value) {
  return Store(key, TextToBytes(value.ToString16()));
}
bool CefDictionaryValue::SetString(const CefDictionaryKey& key, std::string&& utf8) {
  return Store(key, Utf8ToBytes(std::move(utf8)));
}
bool CefDictionaryValue::SetBinary(const CefDictionaryKey& key, CefRefPtr<CefBinaryValue> value) {
  return Store(key, Adopt(this, value));
}
// Adopt runs before Store touches the entries, so setting a dictionary into itself stores a copy
// made without the new key.
bool CefDictionaryValue::SetDictionary(const CefDictionaryKey& key, CefRefPtr<CefDictionaryValue> value) {
  return Store(key, Adopt(this, value));
}
bool CefDictionaryValue::SetList(const CefDictionaryKey& key, CefRefPtr<CefListValue> value) {
  return Store(key, Adopt(this, value));
}
