#include "value_codec.h"

#include <glib.h>

namespace cef_internal {
namespace {

GVariant* EncodeString(const CefString& s) {
  const std::u16string& u = s.ToString16();
  std::string utf8;
  bool lossless = cef_string_utf16_to_utf8(u.data(), u.size(), &utf8) == 1 && utf8.find('\0') == std::string::npos;
  if (lossless) return g_variant_new_take_string(g_strndup(utf8.data(), utf8.size()));
  return g_variant_new_fixed_array(G_VARIANT_TYPE_UINT16, u.data(), u.size(), sizeof(char16_t));
}

GVariant* EncodeElement(const Element& e);

GVariant* EncodeDictionary(const CefDictionaryValue& d) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, e] : d.elements()) {
    std::string k = key.ToString();
    g_variant_builder_add(&b, "{sv}", k.c_str(), EncodeElement(e));
  }
  return g_variant_builder_end(&b);
}

GVariant* EncodeElement(const Element& e) {
  switch (e.index()) {
    case 1: return g_variant_new_boolean(std::get<bool>(e));
    case 2: return g_variant_new_int32(std::get<int>(e));
    case 3: return g_variant_new_double(std::get<double>(e));
    case 4: return EncodeString(std::get<CefString>(e));
    case 5: {
      const auto& bin = std::get<CefRefPtr<CefBinaryValue>>(e);
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bin->GetRawData(), bin->GetSize(), 1);
    }
    case 6: return EncodeDictionary(*std::get<CefRefPtr<CefDictionaryValue>>(e));
    case 7: return EncodeList(*std::get<CefRefPtr<CefListValue>>(e));
    default: return g_variant_new_tuple(nullptr, 0);
  }
}

void DecodeInto(GVariant* v, int depth, const std::function<void(Element)>& store);

CefRefPtr<CefListValue> DecodeListAt(GVariant* v, int depth) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  gsize n = g_variant_n_children(v);
  list->SetSize(n);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(v, i);
    GVariant* child = g_variant_get_variant(boxed);
    DecodeInto(child, depth + 1, [&](Element e) {
      switch (e.index()) {
        case 1: list->SetBool(i, std::get<bool>(e)); break;
        case 2: list->SetInt(i, std::get<int>(e)); break;
        case 3: list->SetDouble(i, std::get<double>(e)); break;
        case 4: list->SetString(i, std::get<CefString>(e)); break;
        case 5: list->SetBinary(i, std::get<CefRefPtr<CefBinaryValue>>(e)); break;
        case 6: list->SetDictionary(i, std::get<CefRefPtr<CefDictionaryValue>>(e)); break;
        case 7: list->SetList(i, std::get<CefRefPtr<CefListValue>>(e)); break;
        default: break;  // stays null
      }
    });
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  return list;
}

CefRefPtr<CefDictionaryValue> DecodeDictionaryAt(GVariant* v, int depth) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  gsize n = g_variant_n_children(v);
  for (gsize i = 0; i < n; ++i) {
    const char* key = nullptr;
    GVariant* child = nullptr;
    g_variant_get_child(v, i, "{&sv}", &key, &child);
    CefString k(key);
    DecodeInto(child, depth + 1, [&](Element e) {
      switch (e.index()) {
        case 1: dict->SetBool(k, std::get<bool>(e)); break;
        case 2: dict->SetInt(k, std::get<int>(e)); break;
        case 3: dict->SetDouble(k, std::get<double>(e)); break;
        case 4: dict->SetString(k, std::get<CefString>(e)); break;
        case 5: dict->SetBinary(k, std::get<CefRefPtr<CefBinaryValue>>(e)); break;
        case 6: dict->SetDictionary(k, std::get<CefRefPtr<CefDictionaryValue>>(e)); break;
        case 7: dict->SetList(k, std::get<CefRefPtr<CefListValue>>(e)); break;
        default: dict->SetNull(k); break;
      }
    });
    g_variant_unref(child);
  }
  return dict;
}

void DecodeInto(GVariant* v, int depth, const std::function<void(Element)>& store) {
  if (depth > kMaxDepth) {
    store(std::monostate{});
    return;
  }
  const GVariantType* t = g_variant_get_type(v);
  if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) {
    store(static_cast<bool>(g_variant_get_boolean(v)));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32)) {
    store(static_cast<int>(g_variant_get_int32(v)));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) {
    store(g_variant_get_double(v));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING)) {
    gsize len = 0;
    const char* s = g_variant_get_string(v, &len);
    store(CefString(std::string_view(s, len)));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE("aq"))) {
    gsize n = 0;
    const auto* units = static_cast<const char16_t*>(g_variant_get_fixed_array(v, &n, sizeof(char16_t)));
    store(CefString(std::u16string(units ? units : u"", n)));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    const void* bytes = g_variant_get_fixed_array(v, &n, 1);
    store(CefBinaryValue::Create(n ? bytes : "", n));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE("av"))) {
    store(DecodeListAt(v, depth));
  } else if (g_variant_type_equal(t, G_VARIANT_TYPE("a{sv}"))) {
    store(DecodeDictionaryAt(v, depth));
  } else {
    store(std::monostate{});
  }
}

}  // namespace

GVariant* EncodeList(const CefListValue& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (const auto& e : list.elements()) g_variant_builder_add(&b, "v", EncodeElement(e));
  return g_variant_builder_end(&b);
}

GVariant* EncodeMessageParameters(uint64_t frame_id, const CefListValue& list) {
  GVariant* children[2] = {g_variant_new_uint64(frame_id), EncodeList(list)};
  return g_variant_new_tuple(children, 2);
}

CefRefPtr<CefListValue> DecodeList(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) return CefListValue::Create();
  return DecodeListAt(value, 0);
}

bool DecodeMessageParameters(GVariant* parameters, uint64_t* frame_id, CefRefPtr<CefListValue>* list) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tav)"))) return false;
  GVariant* id = g_variant_get_child_value(parameters, 0);
  GVariant* args = g_variant_get_child_value(parameters, 1);
  *frame_id = g_variant_get_uint64(id);
  *list = DecodeListAt(args, 0);
  g_variant_unref(id);
  g_variant_unref(args);
  return true;
}

}  // namespace cef_internal
