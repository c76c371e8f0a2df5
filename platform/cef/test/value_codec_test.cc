#include <glib.h>
#include <gtest/gtest.h>

#include "value_codec.h"

namespace {

using cef_internal::DecodeList;
using cef_internal::DecodeMessageParameters;
using cef_internal::EncodeMessageParameters;

// Serialises and reads back as an untrusted peer's bytes, as the user-message channel does.
GVariant* OverTheWire(GVariant* v) {
  g_variant_ref_sink(v);
  GBytes* bytes = g_variant_get_data_as_bytes(v);
  GVariant* back = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(v), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(v);
  return back;
}

CefRefPtr<CefListValue> RoundTrip(const CefListValue& list, uint64_t frame_id = 7) {
  GVariant* wire = OverTheWire(EncodeMessageParameters(frame_id, list));
  uint64_t id = 0;
  CefRefPtr<CefListValue> out;
  EXPECT_TRUE(DecodeMessageParameters(wire, &id, &out));
  EXPECT_EQ(frame_id, id);
  g_variant_unref(wire);
  return out;
}

TEST(ValueCodec, EveryTypeSurvivesTheWire) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetNull(0);
  l->SetBool(1, true);
  l->SetInt(2, -2147483647 - 1);
  l->SetDouble(3, 9007199254740993.0);
  l->SetString(4, "\xE2\x82\xAC text");
  const char16_t odd[] = {u'a', 0xDC00, 0, u'b'};  // lone surrogate and NUL
  l->SetString(5, CefString(std::u16string(odd, 4)));
  const unsigned char bytes[] = {0, 255, 10};
  l->SetBinary(6, CefBinaryValue::Create(bytes, 3));
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetList("inner", CefListValue::Create());
  d->GetList("inner")->SetString(0, "");
  d->SetNull("nothing");
  l->SetDictionary(7, d);
  l->SetList(8, CefListValue::Create());

  CefRefPtr<CefListValue> back = RoundTrip(*l);
  EXPECT_TRUE(back->IsEqual(l));
  EXPECT_EQ(VTYPE_NULL, back->GetDictionary(7)->GetType("nothing"));
}

TEST(ValueCodec, LargeListRoundTrips) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  for (int i = 0; i < 20000; ++i) l->SetInt(i, i);
  CefRefPtr<CefListValue> back = RoundTrip(*l, 0);
  ASSERT_EQ(20000u, back->GetSize());
  EXPECT_EQ(19999, back->GetInt(19999));
}

TEST(ValueCodec, ForeignOrMalformedInputNeverCrashes) {
  // Wrong envelope.
  uint64_t id = 0;
  CefRefPtr<CefListValue> out;
  GVariant* wrong = g_variant_ref_sink(g_variant_new_string("x"));
  EXPECT_FALSE(DecodeMessageParameters(wrong, &id, &out));
  g_variant_unref(wrong);
  // Elements of types the codec does not make become null.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&b, "v", g_variant_new_uint64(5));
  g_variant_builder_add(&b, "v", g_variant_new_int32(3));
  GVariant* list = g_variant_ref_sink(g_variant_builder_end(&b));
  CefRefPtr<CefListValue> decoded = DecodeList(list);
  g_variant_unref(list);
  ASSERT_EQ(2u, decoded->GetSize());
  EXPECT_EQ(VTYPE_NULL, decoded->GetType(0));
  EXPECT_EQ(3, decoded->GetInt(1));
  // Random bytes read as the message type.
  for (int seed = 0; seed < 200; ++seed) {
    GRand* r = g_rand_new_with_seed(seed);
    guint8 junk[64];
    for (auto& c : junk) c = static_cast<guint8>(g_rand_int(r));
    g_rand_free(r);
    GBytes* bytes = g_bytes_new(junk, 1 + seed % 64);
    GVariant* v = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(tav)"), bytes, FALSE));
    DecodeMessageParameters(v, &id, &out);
    g_variant_unref(v);
    g_bytes_unref(bytes);
  }
}

int NestedDepth(CefRefPtr<CefListValue> l) {
  int depth = 0;
  for (; l && l->GetType(0) == VTYPE_LIST; l = l->GetList(0)) ++depth;
  return depth;
}

TEST(ValueCodec, NestingSurvivesUpToTheBoundAndIsCutBeyond) {
  for (int levels : {40, 150}) {
    CefRefPtr<CefListValue> root = CefListValue::Create();
    CefRefPtr<CefListValue> cur = root;
    for (int i = 0; i < levels; ++i) {
      cur->SetList(0, CefListValue::Create());
      cur = cur->GetList(0);
    }
    uint64_t id = 0;
    CefRefPtr<CefListValue> back;
    GVariant* wire = OverTheWire(EncodeMessageParameters(1, *root));
    DecodeMessageParameters(wire, &id, &back);
    g_variant_unref(wire);
    if (levels <= cef_internal::kMaxDepth)
      EXPECT_EQ(levels, NestedDepth(back));
    else
      EXPECT_LE(NestedDepth(back), cef_internal::kMaxDepth + 1);
  }
}

}  // namespace
