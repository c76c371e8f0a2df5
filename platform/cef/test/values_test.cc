#include <gtest/gtest.h>

#include "cef/cef_process_message.h"
#include "cef/cef_values.h"

namespace {

TEST(CefListValue, GettersOnMissingOrWronglyTypedElementsGiveEmptyValues) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetString(0, "text");
  l->SetInt(1, 7);
  const size_t kMissing = 5;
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
  l->SetBool(5, true);
  ASSERT_EQ(6u, l->GetSize());
  EXPECT_EQ(VTYPE_NULL, l->GetType(4));
  EXPECT_TRUE(l->GetBool(5));
  l->SetSize(1);
  EXPECT_EQ(1u, l->GetSize());
  EXPECT_FALSE(l->Remove(1));
  EXPECT_TRUE(l->Remove(0));
  EXPECT_EQ(0u, l->GetSize());
}

TEST(CefListValue, RemoveShiftsLaterEntries) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  for (int i = 0; i < 4; ++i) l->SetInt(i, i * 10);
  ASSERT_TRUE(l->Remove(0));
  ASSERT_TRUE(l->Remove(0));
  ASSERT_EQ(2u, l->GetSize());
  EXPECT_EQ(20, l->GetInt(0));
  EXPECT_EQ(30, l->GetInt(1));
}

TEST(CefListValue, NestedValuesAreAdoptedOnceThenCopied) {
  CefRefPtr<CefListValue> child = CefListValue::Create();
  child->SetInt(0, 1);
  CefRefPtr<CefListValue> a = CefListValue::Create();
  a->SetList(0, child);
  EXPECT_TRUE(child->IsOwned());
  EXPECT_TRUE(a->GetList(0)->IsSame(child));
  a->GetList(0)->SetInt(1, 2);  // a getter hands out the stored value
  EXPECT_EQ(2u, a->GetList(0)->GetSize());

  CefRefPtr<CefListValue> b = CefListValue::Create();
  b->SetList(0, child);  // owned by `a`: `b` gets its own copy
  EXPECT_FALSE(b->GetList(0)->IsSame(child));
  EXPECT_TRUE(b->GetList(0)->IsEqual(child));
  child->SetInt(0, 99);
  EXPECT_EQ(1, b->GetList(0)->GetInt(0));

  a->SetNull(0);  // replaced: the child is free again
  EXPECT_FALSE(child->IsOwned());
}

TEST(CefListValue, InsertingAContainerIntoItselfStoresACopy) {
  CefRefPtr<CefListValue> root = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  root->SetDictionary(0, inner);
  inner->SetList("loop", root);  // would be a cycle if adopted
  CefRefPtr<CefListValue> stored = inner->GetList("loop");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->IsSame(root));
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
  EXPECT_EQ(VTYPE_NULL, d->GetType("c"));
  EXPECT_EQ(VTYPE_INVALID, d->GetType("zz"));
  EXPECT_EQ(0, d->GetInt("b"));
  EXPECT_TRUE(d->Remove("a"));
  EXPECT_FALSE(d->Remove("a"));
  EXPECT_FALSE(d->HasKey("a"));
}

TEST(CefDictionaryValue, CopyCanLeaveOutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetList("empty_list", CefListValue::Create());
  d->SetDictionary("empty_dict", CefDictionaryValue::Create());
  d->SetInt("n", 1);
  EXPECT_EQ(3u, d->Copy(false)->GetSize());
  EXPECT_EQ(1u, d->Copy(true)->GetSize());
}

TEST(CefBinaryValue, PartialReads) {
  const char data[] = "abcdef";
  CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(data, 6);
  char out[4] = {};
  EXPECT_EQ(3u, b->GetData(out, 3, 4 - 1));
  EXPECT_EQ(std::string("def"), std::string(out, 3));
  EXPECT_EQ(0u, b->GetData(out, 3, 6));
  EXPECT_EQ(nullptr, CefBinaryValue::Create(nullptr, 3).get());
}

TEST(CefProcessMessage, CopyIsIndependent) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("CVClient.connect");
  m->GetArgumentList()->SetInt(0, 5);
  CefRefPtr<CefProcessMessage> c = m->Copy();
  c->GetArgumentList()->Remove(0);
  EXPECT_EQ(CefString("CVClient.connect"), c->GetName());
  EXPECT_EQ(1u, m->GetArgumentList()->GetSize());
}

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
    CefRefPtr<CefBaseRefCounted> base = std::move(b);
    EXPECT_EQ(nullptr, b.get());
    a = nullptr;
    EXPECT_EQ(0, deletions);
  }
  EXPECT_EQ(1, deletions);
}

}  // namespace
