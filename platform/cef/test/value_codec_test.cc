/*
 * Tests the binary form in which list values travel in messages between processes. The helpers
 * encode a list together with a frame id into a GVariant, serialise it, rebuild it from the raw
 * bytes and decode it. Other tests call the byte-level encoder and decoder directly, to compare
 * encodings or feed in damaged input. Together they check that values come back equal and that
 * malformed or too deeply nested data is refused.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value_codec.h"

namespace {

using cef_internal::DecodeMessageParameters;
using cef_internal::EncodeMessageParameters;

// Serialises and reads back as an untrusted peer's bytes, as the user-message channel does.
GVariant* OverTheWire(GVariant* v) {
  // Takes over the floating reference of a newly built variant, so the caller must not release v.
  // The result carries a full reference, which the caller must release.
  g_variant_ref_sink(v);
  GBytes* bytes = g_variant_get_data_as_bytes(v);
  // FALSE makes GLib check the data instead of assuming it is in normal form. The type string is
  // borrowed from v, so v is released only afterwards.
  GVariant* back = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(v), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(v);
  return back;
}

CefRefPtr<CefListValue> RoundTrip(const CefListValue& list, uint64_t frame_id = 7) {
  GVariant* wire = OverTheWire(EncodeMessageParameters(frame_id, list));
  // Starts at 0 so that, with the default frame id of 7, a decoder that never writes the id is
  // noticed.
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
  // The int minimum is written as a subtraction because 2147483648 does not fit in an int literal.
  l->SetInt(2, -2147483647 - 1);
  // 2^53 + 1 has no exact double, so the literal is already rounded to 9007199254740992. The test
  // is that this stored double comes back equal.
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
  // A key holding null must stay present, and not turn into a missing key, whose type would be
  // VTYPE_INVALID.
  EXPECT_EQ(VTYPE_NULL, back->GetDictionary(7)->GetType("nothing"));
}

// Equal dictionaries encode to equal bytes, whatever order their keys were set in.
TEST(ValueCodec, DictionaryBytesDoNotDependOnTheOrderKeysWereSet) {
  const std::vector<std::u16string> keys = {u"z", u"a", u"\u20AC", std::u16string{char16_t(0xD800), char16_t(0xDC00)},
                                            std::u16string(1, char16_t(0xDC01)), u"m"};
  auto encode = [&](bool reverse) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    for (size_t i = 0; i < keys.size(); ++i) {
      // The value is the key's index in the table, not the insertion step. With six keys, the
      // first reverse step sets keys[5] to 5, so both runs build the same pairs.
      size_t at = reverse ? keys.size() - 1 - i : i;
      d->SetInt(CefString(keys[at]), static_cast<int>(at));
    }
    CefRefPtr<CefListValue> l = CefListValue::Create();
    l->SetDictionary(0, d);
    return cef_internal::EncodeListBytes(*l);
  };
  const std::string forward = encode(false);
  EXPECT_EQ(forward, encode(true));
  CefRefPtr<CefListValue> back =
      cef_internal::DecodeListBytes(reinterpret_cast<const uint8_t*>(forward.data()), forward.size());
  ASSERT_TRUE(back);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(static_cast<int>(i), back->GetDictionary(0)->GetInt(CefString(keys[i])));
}

TEST(ValueCodec, LargeListRoundTrips) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  for (int i = 0; i < 100000; ++i) l->SetInt(i, i);
  CefRefPtr<CefListValue> back = RoundTrip(*l, 0);
  ASSERT_EQ(100000u, back->GetSize());
  EXPECT_EQ(99999, back->GetInt(99999));
}

TEST(ValueCodec, MalformedInputIsRefused) {
  uint64_t id = 0;
  CefRefPtr<CefListValue> out;
  GVariant* wrong = g_variant_ref_sink(g_variant_new_string("x"));
  EXPECT_FALSE(DecodeMessageParameters(wrong, &id, &out));
  g_variant_unref(wrong);

  CefRefPtr<CefListValue> l = CefListValue::Create();
  // A string, a nested list and a double give the prefixes below different kinds of places to be
  // cut.
  l->SetString(0, "abc");
  l->SetList(1, CefListValue::Create());
  l->GetList(1)->SetDouble(0, 2.5);
  std::string good = cef_internal::EncodeListBytes(*l);
  auto decode = [](const std::string& b) {
    return cef_internal::DecodeListBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  };
  ASSERT_TRUE(decode(good));
  // Every cut-off prefix, and trailing bytes, are refused.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decode(good.substr(0, n))) << n;
  // Adding a char appends a real zero byte, whereas adding the literal "\0" would append nothing.
  EXPECT_FALSE(decode(good + '\0'));
  // A count that promises more than the bytes hold is refused before anything is allocated.
  std::string huge("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode(huge));
  // The explicit length 4 keeps the zero bytes, since a plain C string would end at the first one.
  // What follows is a tag the decoder does not know.
  std::string unknown_tag = std::string("\x01\x00\x00\x00", 4) + "\x09";
  EXPECT_FALSE(decode(unknown_tag));
  // Random bytes.
  for (int seed = 0; seed < 500; ++seed) {
    // Fixed seeds make a failing input repeatable. Lengths run from 1 to 64, and the result is
    // ignored because the point is only that decoding returns.
    GRand* r = g_rand_new_with_seed(seed);
    std::string junk(1 + seed % 64, '\0');
    for (auto& c : junk) c = static_cast<char>(g_rand_int(r));
    g_rand_free(r);
    decode(junk);
  }
}

// Follows element 0 down and counts the lists below the root. An empty list or a null pointer ends
// the walk, so a failed decode gives 0 instead of a crash.
int NestedDepth(CefRefPtr<CefListValue> l) {
  int depth = 0;
  for (; l && l->GetType(0) == VTYPE_LIST; l = l->GetList(0)) ++depth;
  return depth;
}

TEST(ValueCodec, NestingUpToTheBoundSurvivesDeeperIsRefused) {
  for (int levels : {40, 150}) {
    CefRefPtr<CefListValue> root = CefListValue::Create();
    CefRefPtr<CefListValue> cur = root;
    for (int i = 0; i < levels; ++i) {
      // SetList stores this new, unowned list itself, so GetList returns the stored one and the
      // next round nests inside it.
      cur->SetList(0, CefListValue::Create());
      cur = cur->GetList(0);
    }
    uint64_t id = 0;
    CefRefPtr<CefListValue> back;
    GVariant* wire = OverTheWire(EncodeMessageParameters(1, *root));
    bool ok = DecodeMessageParameters(wire, &id, &back);
    g_variant_unref(wire);
    // The expectation follows kMaxDepth, so changing the bound does not by itself break the test.
    if (levels <= cef_internal::kMaxDepth)
      EXPECT_EQ(levels, NestedDepth(back));
    else
      EXPECT_FALSE(ok);  // too deep: the whole message is refused
  }
}

}  // namespace
