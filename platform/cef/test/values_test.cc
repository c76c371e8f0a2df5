/*
 * Pins the behaviour of the list, dictionary, binary and message values, and of the reference
 * counting beneath them. Containers adopt an unowned child and copy one that already has an owner;
 * getters hand out the stored child, so edits through them last. Reading a missing or wrongly
 * typed entry gives an empty result instead of an error. Much of the file checks that text and
 * dictionary keys survive their inner byte form unchanged, including unpaired surrogates and NULs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cef/cef_process_message.h"
#include "cef/cef_values.h"

namespace {

TEST(CefListValue, GettersOnMissingOrWronglyTypedElementsGiveEmptyValues) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetString(0, "text");
  l->SetInt(1, 7);
  const size_t kMissing = 5;
  // Index 0 exists but holds a string, and index 5 is past the end. Both must read the same way.
  for (size_t i : {size_t{0}, kMissing}) {
    EXPECT_FALSE(l->GetBool(i));
    EXPECT_EQ(0, l->GetInt(i));
    EXPECT_EQ(0.0, l->GetDouble(i));
    EXPECT_EQ(nullptr, l->GetList(i).get());
    EXPECT_EQ(nullptr, l->GetDictionary(i).get());
    EXPECT_EQ(nullptr, l->GetBinary(i).get());
  }
  EXPECT_TRUE(l->GetString(1).empty());
  EXPECT_EQ(VTYPE_INVALID, l->GetType(kMissing));
  EXPECT_EQ(7.0, l->GetDouble(1));  // an int reads as a double
  EXPECT_EQ(2u, l->GetSize());      // reading never grows the list
}

TEST(CefListValue, SizeChangesAndSettersPastTheEndFillWithNull) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetSize(3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(VTYPE_NULL, l->GetType(i));
  // Setting index 5 on a list of three grows it to six, with entries 3 and 4 filled with null.
  l->SetBool(5, true);
  ASSERT_EQ(6u, l->GetSize());
  EXPECT_EQ(VTYPE_NULL, l->GetType(4));
  EXPECT_TRUE(l->GetBool(5));
  l->SetSize(1);
  EXPECT_EQ(1u, l->GetSize());
  // After shrinking to one entry, index 1 is past the end, so nothing is removed.
  EXPECT_FALSE(l->Remove(1));
  EXPECT_TRUE(l->Remove(0));
  EXPECT_EQ(0u, l->GetSize());
}

TEST(CefListValue, RemoveShiftsLaterEntries) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  for (int i = 0; i < 4; ++i) l->SetInt(i, i * 10);
  ASSERT_TRUE(l->Remove(0));
  // Removing index 0 twice from 0, 10, 20, 30 leaves 20, 30, because later entries move down after
  // each call.
  ASSERT_TRUE(l->Remove(0));
  ASSERT_EQ(2u, l->GetSize());
  EXPECT_EQ(20, l->GetInt(0));
  EXPECT_EQ(30, l->GetInt(1));
}

TEST(CefListValue, NestedValuesAreAdoptedOnceThenCopied) {
  CefRefPtr<CefListValue> child = CefListValue::Create();
  child->SetInt(0, 1);
  CefRefPtr<CefListValue> a = CefListValue::Create();
  // The child has no owner yet, so the list stores this very object and becomes its owner.
  a->SetList(0, child);
  EXPECT_TRUE(child->IsOwned());
  EXPECT_TRUE(a->GetList(0)->IsSame(child));
  a->GetList(0)->SetInt(1, 2);  // a getter hands out the stored value
  EXPECT_EQ(2u, a->GetList(0)->GetSize());

  CefRefPtr<CefListValue> b = CefListValue::Create();
  b->SetList(0, child);  // owned by `a`: `b` gets its own copy
  EXPECT_FALSE(b->GetList(0)->IsSame(child));
  EXPECT_TRUE(b->GetList(0)->IsEqual(child));
  // This changes the entry seen through `a`, which holds the child itself, while the copy in `b`
  // keeps 1.
  child->SetInt(0, 99);
  EXPECT_EQ(1, b->GetList(0)->GetInt(0));

  a->SetNull(0);  // replaced: the child is free again
  EXPECT_FALSE(child->IsOwned());
}

TEST(CefListValue, InsertingAContainerIntoItselfStoresACopy) {
  CefRefPtr<CefListValue> root = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  // The root now owns inner, so adopting root into inner would close a ring of references that
  // could never reach a count of zero. The copy avoids that.
  root->SetDictionary(0, inner);
  inner->SetList("loop", root);  // would be a cycle if adopted
  CefRefPtr<CefListValue> stored = inner->GetList("loop");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->IsSame(root));
  // The direct form of the same case: a list put into itself also has to be copied.
  root->SetList(1, root);
  EXPECT_FALSE(root->GetList(1)->IsSame(root));
}

TEST(CefListValue, CopyIsDeepAndEqual) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetNull(0);
  l->SetBool(1, true);
  l->SetDouble(2, 1.5);
  l->SetString(3, "x");
  const unsigned char bytes[] = {0, 1, 2};
  l->SetBinary(4, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("k", 3);
  l->SetDictionary(5, d);
  CefRefPtr<CefListValue> c = l->Copy();
  EXPECT_TRUE(c->IsEqual(l));
  // Changing the copy's nested dictionary must leave the source at 3, which a shallow copy would
  // fail.
  c->GetDictionary(5)->SetInt("k", 4);
  EXPECT_EQ(3, l->GetDictionary(5)->GetInt("k"));
  EXPECT_FALSE(c->IsEqual(l));
}

TEST(CefDictionaryValue, KeysSortedAndTypedAccess) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("b", "two");
  d->SetInt("a", 1);
  d->SetNull("c");
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ(CefString("a"), keys[0]);
  EXPECT_EQ(CefString("c"), keys[2]);
  // A key set to null exists and has type null, while an absent key has type invalid.
  EXPECT_EQ(VTYPE_NULL, d->GetType("c"));
  EXPECT_EQ(VTYPE_INVALID, d->GetType("zz"));
  // "b" holds the string "two". Reading it as an int gives 0, with no attempt to parse the text.
  EXPECT_EQ(0, d->GetInt("b"));
  EXPECT_TRUE(d->Remove("a"));
  EXPECT_FALSE(d->Remove("a"));
  EXPECT_FALSE(d->HasKey("a"));
}

// Text is held in a byte form: UTF-8 handed over as std::string must read back as a CefString
// made from it would (invalid parts replaced, not taken over raw), and UTF-16 with unpaired
// surrogates must come back unit for unit.
TEST(CefValues, TextReadsBackAsGiven) {
  // These cover a stray byte, a surrogate encoded as UTF-8 (not valid UTF-8), a sequence cut short
  // and a NUL in the middle. The length 10 is needed because a C string would end at that NUL.
  const std::string utf8[] = {"plain", "\xE2\x82\xAC text", "bad \xFF byte", "\xED\xA0\x80 encoded surrogate",
                              std::string("nul\0inside", 10), "cut \xE2\x82", ""};
  CefRefPtr<CefListValue> l = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  for (const auto& text : utf8) {
    l->SetString(0, std::string(text));
    d->SetString("k", std::string(text));
    // Compares UTF-16 units with what CefString itself makes of the same bytes, so the two
    // conversions must replace invalid parts alike.
    EXPECT_EQ(CefString(text).ToString16(), l->GetString(0).ToString16()) << text;
    EXPECT_EQ(CefString(text).ToString16(), d->GetString("k").ToString16()) << text;
  }
  // In order: a lone low surrogate between letters, a lone high one, and a valid pair.
  const std::u16string utf16[] = {std::u16string{u'a', char16_t(0xDC00), u'b'},
                                  std::u16string{char16_t(0xD800)},
                                  std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}};
  for (const auto& text : utf16) {
    l->SetString(0, CefString(text));
    d->SetString("k", CefString(text));
    EXPECT_EQ(text, l->GetString(0).ToString16());
    EXPECT_EQ(text, d->GetString("k").ToString16());
  }
  // An unpaired surrogate and its replacement character are different texts.
  l->SetString(0, CefString(std::u16string{char16_t(0xD800)}));
  l->SetString(1, CefString(std::u16string{char16_t(0xFFFD)}));
  EXPECT_FALSE(l->IsEqual(CefListValue::Create()));
  EXPECT_FALSE(l->GetString(0) == l->GetString(1));
  CefRefPtr<CefListValue> other = l->Copy();
  // The copy now holds U+FFFD where the source holds the lone surrogate. Equality must not treat
  // them alike, as it would if the byte form replaced surrogates.
  other->SetString(0, CefString(std::u16string{char16_t(0xFFFD)}));
  EXPECT_FALSE(other->IsEqual(l));
}

// Keys are held in a byte form; every UTF-16 key, paired or not, must stay its own key and come
// back unchanged, in UTF-16 code-unit order (which differs from code-point order past U+FFFF).
TEST(CefDictionaryValue, EveryUtf16KeyStaysDistinctAndComesBackInUnitOrder) {
  const std::u16string keys16[] = {
      u"b",
      std::u16string(1, char16_t(0xD800)),                    // unpaired high surrogate
      std::u16string(1, char16_t(0xDBFF)),                    // another one
      std::u16string{char16_t(0xDC00), u'a'},                 // unpaired low surrogate first
      std::u16string{char16_t(0xD800), char16_t(0xDC00)},     // U+10000, a pair
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},     // a reversed pair: two unpaired
      std::u16string(1, char16_t(0xE000)),
      std::u16string(1, char16_t(0xFFFD)),
      u"\u20AC",
      u"",
      std::u16string{u'a', char16_t(0), u'b'},                // an embedded NUL
  };
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  int n = 0;
  // Each key gets its position in the table, counted from 1, as its value. If two keys fell
  // together, the size would be too small and the earlier value overwritten.
  for (const auto& k : keys16) d->SetInt(CefString(k), ++n);
  ASSERT_EQ(std::size(keys16), d->GetSize());
  n = 0;
  for (const auto& k : keys16) EXPECT_EQ(++n, d->GetInt(CefString(k))) << n;

  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  std::vector<std::u16string> expected(std::begin(keys16), std::end(keys16));
  // std::u16string compares by code unit, which gives the required order. For example, U+10000
  // starts with the unit D800 and so sorts before U+E000, although its code point is higher.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(expected[i], keys[i].ToString16()) << i;

  // UTF-8 keys reach the same entries; invalid UTF-8 reads as its replacement, as a CefString would.
  EXPECT_EQ(9, d->GetInt("\xE2\x82\xAC"));
  EXPECT_EQ(5, d->GetInt(std::string("\xF0\x90\x80\x80")));
  // The invalid byte reads as U+FFFD, which is already a key, so this replaces its value and the
  // size stays the same.
  d->SetInt("\xFF", 40);
  EXPECT_EQ(40, d->GetInt(CefString(std::u16string(1, char16_t(0xFFFD)))));
  EXPECT_EQ(std::size(keys16), d->GetSize());
}

// Past a few entries lookups go through an index: it must follow every set, replace and remove.
TEST(CefDictionaryValue, ManyKeysSetReplacedAndRemoved) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  const int kKeys = 1000;
  for (int i = 0; i < kKeys; ++i) d->SetInt("k" + std::to_string(i), i);
  // The index modulo 3 decides each key's fate: 0 is replaced by a string, 1 is removed, and 2
  // keeps its number. The replacements also change the type of an existing entry.
  for (int i = 0; i < kKeys; i += 3) d->SetString("k" + std::to_string(i), "replaced");
  for (int i = 1; i < kKeys; i += 3) EXPECT_TRUE(d->Remove("k" + std::to_string(i)));
  EXPECT_FALSE(d->Remove("k1"));
  // The removed indexes are 1, 4, up to 997, which is (1000 + 1) / 3 = 333 keys, so 667 remain.
  ASSERT_EQ(size_t{kKeys - (kKeys + 1) / 3}, d->GetSize());
  for (int i = 0; i < kKeys; ++i) {
    const std::string k = "k" + std::to_string(i);
    switch (i % 3) {
      case 0: EXPECT_EQ(CefString("replaced"), d->GetString(k)) << k; break;
      case 1: EXPECT_FALSE(d->HasKey(k)) << k; break;
      default: EXPECT_EQ(i, d->GetInt(k)) << k; break;
    }
  }
  d->SetInt("k1", -1);  // a removed key can come back
  EXPECT_EQ(-1, d->GetInt("k1"));

  // Equality and copies do not depend on the order keys were set in.
  CefRefPtr<CefDictionaryValue> reversed = CefDictionaryValue::Create();
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  // Inserts the keys in descending order, the opposite of what GetKeys returns, and uses the type
  // to pick the matching setter.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    if (d->GetType(*k) == VTYPE_STRING) reversed->SetString(*k, d->GetString(*k));
    else reversed->SetInt(*k, d->GetInt(*k));
  }
  EXPECT_TRUE(reversed->IsEqual(d));
  EXPECT_TRUE(d->Copy()->IsEqual(reversed));
  // "k2" was never replaced or removed and still holds 2, so this one changed number must break
  // equality.
  reversed->SetInt("k2", 0);
  EXPECT_FALSE(reversed->IsEqual(d));
  EXPECT_TRUE(d->Clear());
  EXPECT_FALSE(d->HasKey("k2"));
  // Setting a key again after Clear shows that no stale entry is left in the way.
  d->SetInt("k2", 2);
  EXPECT_EQ(2, d->GetInt("k2"));
}

TEST(CefDictionaryValue, CopyCanLeaveOutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetList("empty_list", CefListValue::Create());
  d->SetDictionary("empty_dict", CefDictionaryValue::Create());
  d->SetInt("n", 1);
  EXPECT_EQ(3u, d->Copy(false)->GetSize());
  // With true, the empty list and the empty dictionary are left out and only "n" remains.
  EXPECT_EQ(1u, d->Copy(true)->GetSize());
}

TEST(CefBinaryValue, PartialReads) {
  const char data[] = "abcdef";
  CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(data, 6);
  char out[4] = {};
  // Asks for three bytes from offset 3 of six, which gives "def". Offset 6 is the end of the data,
  // so the next read copies nothing.
  EXPECT_EQ(3u, b->GetData(out, 3, 4 - 1));
  EXPECT_EQ(std::string("def"), std::string(out, 3));
  EXPECT_EQ(0u, b->GetData(out, 3, 6));
  // A null source with a nonzero size gives no object at all.
  EXPECT_EQ(nullptr, CefBinaryValue::Create(nullptr, 3).get());
}

TEST(CefProcessMessage, CopyIsIndependent) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("CVClient.connect");
  // GetArgumentList returns the message's own list, so this entry stays in m and would vanish if
  // the copy shared the list.
  m->GetArgumentList()->SetInt(0, 5);
  CefRefPtr<CefProcessMessage> c = m->Copy();
  c->GetArgumentList()->Remove(0);
  EXPECT_EQ(CefString("CVClient.connect"), c->GetName());
  EXPECT_EQ(1u, m->GetArgumentList()->GetSize());
}

// Reports its destruction through a caller's counter, which must outlive the object, so that
// deletion can be checked once the object is gone.
struct Counted : public CefBaseRefCounted {
  explicit Counted(int* deletions) : deletions_(deletions) {}
  ~Counted() override { ++*deletions_; }
  int* deletions_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(CefRefPtr, CountsAndDeletesOnce) {
  int deletions = 0;
  {
    CefRefPtr<Counted> a = new Counted(&deletions);
    EXPECT_TRUE(a->HasOneRef());
    CefRefPtr<Counted> b = a;
    EXPECT_FALSE(a->HasOneRef());
    EXPECT_TRUE(a->HasAtLeastOneRef());
    // Moving into a pointer to the base type hands over b's reference and leaves b null. Once a is
    // cleared, base holds the last reference, and the object is deleted through it when the block
    // ends.
    CefRefPtr<CefBaseRefCounted> base = std::move(b);
    EXPECT_EQ(nullptr, b.get());
    a = nullptr;
    EXPECT_EQ(0, deletions);
  }
  EXPECT_EQ(1, deletions);
}

}  // namespace
