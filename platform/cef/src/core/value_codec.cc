/*
 * Turns a list value into a flat byte string and back, and pairs that string with a frame id in a
 * GVariant. Encoding adds up an estimated size, reserves it, then walks the values recursively and
 * appends to one string. Decoding walks the same layout with a cursor that checks each read
 * against the end, and hands each finished value to a callback that stores it in its parent. Text
 * is UTF-16 on the wire, with a shortcut for ASCII in both directions. Writer, size estimate and
 * reader each spell out the layout, so a change to one needs the others.
 */
#include "value_codec.h"

#include <glib.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace cef_internal {
namespace {

bool IsAsciiText(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// These numbers go on the wire, so both ends must agree on them. They are not the Element indexes
// used in the switches below, since a bool takes two tags: an int is index 2 but tag 3.
enum Tag : uint8_t { kNull, kFalse, kTrue, kInt, kDouble, kString, kBinary, kDictionary, kList };

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void Byte(uint8_t b) { out_->push_back(static_cast<char>(b)); }
  // Shifts fix the byte order whatever the host's is: 258 goes out as 02 01 00 00.
  void U32(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out_->append(b, 4);
  }
  void Raw(const void* p, size_t n) { out_->append(static_cast<const char*>(p), n); }
  void String(const CefString& s) {
    const std::u16string& u = s.ToString16();
    U32(static_cast<uint32_t>(u.size()));
    for (char16_t c : u) {
      char b[2] = {char(c), char(c >> 8)};
      out_->append(b, 2);
    }
  }
  // Text held in the values' byte form; ASCII needs no UTF-16 copy first.
  void Text(std::string_view bytes) {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        // The first non-ASCII byte hands the whole text over; nothing has been written yet, so
        // nothing needs undoing.
        String(BytesToText(bytes));
        return;
      }
    }
    U32(static_cast<uint32_t>(bytes.size()));
    const size_t at = out_->size();
    // Each character becomes a unit with a zero high byte: "Hi" is the count 2, then 48 00 69 00.
    out_->resize(at + 2 * bytes.size());
    char* p = out_->data() + at;
    for (char c : bytes) {
      *p++ = c;
      *p++ = 0;
    }
  }
  void List(const CefListValue& l) {
    U32(static_cast<uint32_t>(l.elements().size()));
    for (const auto& e : l.elements()) Value(e);
  }
  // The cases are Element's variant indexes; index 0, the null, falls to the default.
  void Value(const Element& e) {
    switch (e.index()) {
      case 1: Byte(std::get<bool>(e) ? kTrue : kFalse); break;
      case 2: {
        Byte(kInt);
        U32(static_cast<uint32_t>(std::get<int>(e)));
        break;
      }
      case 3: {
        Byte(kDouble);
        uint64_t bits;
        double d = std::get<double>(e);
        // Copying the bit pattern keeps details such as a negative zero. The low word goes first:
        // 1.0 is sent as the words 0 and 0x3FF00000.
        std::memcpy(&bits, &d, 8);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
        break;
      }
      case 4:
        Byte(kString);
        Text(std::get<std::string>(e));
        break;
      case 5: {
        const auto& b = std::get<CefRefPtr<CefBinaryValue>>(e);
        Byte(kBinary);
        U32(static_cast<uint32_t>(b->GetSize()));
        Raw(b->GetRawData(), b->GetSize());
        break;
      }
      case 6: {
        const auto& d = std::get<CefRefPtr<CefDictionaryValue>>(e);
        Byte(kDictionary);
        // Keys in order, so that equal dictionaries encode to equal bytes.
        const auto sorted = d->SortedElements();
        U32(static_cast<uint32_t>(sorted.size()));
        for (const DictionaryEntry* entry : sorted) {
          Text(d->KeyOf(*entry));
          Value(entry->value);
        }
        break;
      }
      case 7:
        Byte(kList);
        List(*std::get<CefRefPtr<CefListValue>>(e));
        break;
      default: Byte(kNull); break;
    }
  }

 private:
  std::string* out_;
};

// An upper bound of the encoded size of a value (exact for ASCII text), so that the output
// grows once instead of by doubling through megabytes.
size_t EncodedSize(const Element& e);

// UTF-8 never has more UTF-16 units than bytes.
size_t EncodedTextSize(std::string_view bytes) { return 4 + 2 * bytes.size(); }

size_t EncodedListSize(const CefListValue& l) {
  size_t n = 4;
  for (const auto& e : l.elements()) n += EncodedSize(e);
  return n;
}

// Mirrors Writer::Value: an int is a tag and four bytes, a double a tag and eight, the string "Hi"
// 1 + 4 + 4 = 9. A wrong sum would cost only speed or memory, as the output string can still grow.
size_t EncodedSize(const Element& e) {
  switch (e.index()) {
    case 2: return 5;
    case 3: return 9;
    case 4: return 1 + EncodedTextSize(std::get<std::string>(e));
    case 5: return 5 + std::get<CefRefPtr<CefBinaryValue>>(e)->GetSize();
    case 6: {
      const auto& d = std::get<CefRefPtr<CefDictionaryValue>>(e);
      size_t n = 5;
      // The order of the entries does not change the sum, so sorting is left to the writer.
      for (const DictionaryEntry& entry : d->elements())
        n += EncodedTextSize(d->KeyOf(entry)) + EncodedSize(entry.value);
      return n;
    }
    case 7: return 1 + EncodedListSize(*std::get<CefRefPtr<CefListValue>>(e));
    default: return 1;
  }
}

// A cursor over bytes it does not own, which must outlive it. p_ does not pass end_, because each
// read first checks what is left. After a failed read it may stand in the middle of a value, so
// callers give up on the whole input.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool AtEnd() const { return p_ == end_; }
  bool Byte(uint8_t* b) {
    if (end_ - p_ < 1) return false;
    *b = *p_++;
    return true;
  }
  bool U32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  // A count of items each at least `min_size` bytes long must fit in what is left.
  bool Count(uint32_t* n, size_t min_size) { return U32(n) && *n <= static_cast<size_t>(end_ - p_) / min_size; }
  bool String(CefString* s) {
    uint32_t n;
    // The check divides instead of multiplying, so a huge count cannot overflow it: with 10 bytes
    // left, 5 units pass and 6 fail. It also bounds the allocation below.
    if (!Count(&n, 2)) return false;
    std::u16string u(n, u'\0');
    for (uint32_t i = 0; i < n; ++i, p_ += 2) u[i] = static_cast<char16_t>(p_[0] | p_[1] << 8);
    *s = CefString(std::move(u));
    return true;
  }
  // A string payload straight into the values' byte form; ASCII text needs no UTF-16 copy.
  bool Text(std::string* bytes) {
    uint32_t n;
    if (!Count(&n, 2)) return false;
    bool ascii = true;
    // Looks ahead without moving p_; the count check has established that 2 * n bytes are there.
    for (uint32_t i = 0; i < n && ascii; ++i) ascii = p_[2 * i + 1] == 0 && p_[2 * i] < 0x80;
    if (!ascii) {
      CefString s;
      // Back to the start of the count, which String reads again.
      p_ -= 4;
      if (!String(&s)) return false;
      *bytes = TextToBytes(s.ToString16());
      return true;
    }
    bytes->resize(n);
    for (uint32_t i = 0; i < n; ++i, p_ += 2) (*bytes)[i] = static_cast<char>(p_[0]);
    return true;
  }
  bool List(CefListValue* l, int depth) {
    uint32_t n;
    if (!Count(&n, 1)) return false;
    // Sized before the values are read, so that each index exists when it is stored. A value takes
    // at least its tag byte, so n cannot exceed the bytes left.
    l->SetSize(n);
    for (uint32_t i = 0; i < n; ++i) {
      bool ok = Value(depth, [&](Element e) { Store(l, i, std::move(e)); });
      if (!ok) return false;
    }
    return true;
  }
  // Reads one value and passes it to `store` once, after its payload has been read in full; a
  // value that fails is not stored.
  bool Value(int depth, const std::function<void(Element)>& store) {
    // Values of the outermost list are at depth 0 and each container adds one, so depth 200 still
    // passes and 201 fails. This bounds the recursion on the stack.
    if (depth > kMaxDepth) return false;
    uint8_t tag;
    if (!Byte(&tag)) return false;
    switch (tag) {
      case kNull: store(std::monostate{}); return true;
      case kFalse: store(false); return true;
      case kTrue: store(true); return true;
      case kInt: {
        uint32_t v;
        if (!U32(&v)) return false;
        store(static_cast<int>(v));
        return true;
      }
      case kDouble: {
        uint32_t lo, hi;
        if (!U32(&lo) || !U32(&hi)) return false;
        uint64_t bits = uint64_t(hi) << 32 | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        store(d);
        return true;
      }
      case kString: {
        std::string bytes;
        if (!Text(&bytes)) return false;
        store(std::move(bytes));
        return true;
      }
      case kBinary: {
        uint32_t n;
        if (!Count(&n, 1)) return false;
        // An empty binary may sit at the very end of the input, where p_ points at no byte, so
        // another valid pointer is passed.
        store(CefBinaryValue::Create(n ? p_ : reinterpret_cast<const uint8_t*>(""), n));
        p_ += n;
        return true;
      }
      case kDictionary: {
        uint32_t n;
        // The smallest entry is five bytes: the count of an empty key and the tag of its value.
        if (!Count(&n, 5)) return false;
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        for (uint32_t i = 0; i < n; ++i) {
          std::string key;
          if (!Text(&key)) return false;
          bool ok;
          if (IsAsciiText(key)) {
            // The lambda borrows `d` and the key, which holds because Value calls it before
            // returning.
            ok = Value(depth + 1, [&](Element e) { Store(d.get(), key, std::move(e)); });
          } else {
            const CefString text = BytesToText(key);
            ok = Value(depth + 1, [&](Element e) { Store(d.get(), text, std::move(e)); });
          }
          if (!ok) return false;
        }
        store(d);
        return true;
      }
      case kList: {
        CefRefPtr<CefListValue> l = CefListValue::Create();
        if (!List(l.get(), depth + 1)) return false;
        store(l);
        return true;
      }
      default: return false;
    }
  }

 private:
  // Serves lists, with an index as the key, and dictionaries, with a text key.
  template <class Container, class Key>
  static void Store(Container* c, const Key& k, Element e) {
    switch (e.index()) {
      case 1: c->SetBool(k, std::get<bool>(e)); break;
      case 2: c->SetInt(k, std::get<int>(e)); break;
      case 3: c->SetDouble(k, std::get<double>(e)); break;
      case 4: {
        std::string& bytes = std::get<std::string>(e);
        // ASCII is valid UTF-8 and its own byte form: taken over as it is.
        if (IsAsciiText(bytes))
          c->SetString(k, std::move(bytes));
        else
          c->SetString(k, BytesToText(bytes));
        break;
      }
      case 5: c->SetBinary(k, std::get<CefRefPtr<CefBinaryValue>>(e)); break;
      case 6: c->SetDictionary(k, std::get<CefRefPtr<CefDictionaryValue>>(e)); break;
      case 7: c->SetList(k, std::get<CefRefPtr<CefListValue>>(e)); break;
      default: c->SetNull(k); break;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

std::string EncodeListBytes(const CefListValue& list) {
  std::string out;
  out.reserve(EncodedListSize(list));
  Writer(&out).List(list);
  return out;
}

CefRefPtr<CefListValue> DecodeListBytes(const uint8_t* data, size_t size) {
  Reader r(data, size);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Leftover bytes fail the decoding too: 00 00 00 00 is an empty list, but one more byte after it
  // gives null.
  if (!r.List(list.get(), 0) || !r.AtEnd()) return nullptr;
  return list;
}

GVariant* EncodeMessageParameters(uint64_t frame_id, const CefListValue& list) {
  // On the heap because the GBytes points into the string without copying it; the free function
  // deletes it with the last reference.
  auto* bytes = new std::string(EncodeListBytes(list));
  GBytes* b = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GVariant* children[2] = {g_variant_new_uint64(frame_id),
                           g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, b, TRUE)};
  // The variant holds its own reference to the bytes, and the tuple takes over the two floating
  // children.
  g_bytes_unref(b);
  return g_variant_new_tuple(children, 2);
}

bool DecodeMessageParameters(GVariant* parameters, uint64_t* frame_id, CefRefPtr<CefListValue>* list) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tay)"))) return false;
  GVariant* id = g_variant_get_child_value(parameters, 0);
  GVariant* bytes = g_variant_get_child_value(parameters, 1);
  gsize n = 0;
  const void* data = g_variant_get_fixed_array(bytes, &n, 1);
  *frame_id = g_variant_get_uint64(id);
  *list = DecodeListBytes(static_cast<const uint8_t*>(data), n);
  // Released only after decoding, since `data` points into `bytes`.
  g_variant_unref(id);
  g_variant_unref(bytes);
  // By now `frame_id` has been written even if the list bytes were malformed, so callers must go
  // by the result.
  return *list != nullptr;
}

}  // namespace cef_internal
