#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/std_wrappers.h"

using namespace com::corvelant::interfaces;

namespace {
using Owned = Std_Wrapper_String<std::string>;
using Ref = Std_Wrapper_String<std::string&>;
using CRef = Std_Wrapper_Const_String<std::string const&>;

std::string text(const IConst_String& s) { return std::string(s.data(), s.size()); }
}  // namespace

// Each edit through IString on an owning adapter, with its result or its out-of-range text.
TEST(InterfaceString, EditsAndIndexErrors) {
  const std::string src = "XYZ";
  struct Case {
    const char* name;
    std::function<void(IString&)> edit;
    const char* result;  // nullptr: throws
    const char* error;
  };
  const std::vector<Case> cases = {
      {"append", [](IString& s) { s.append("de", 2); }, "abcde", nullptr},
      {"assign with NUL", [](IString& s) { s.assign("x\0y", 3); }, nullptr, nullptr},
      {"insert at end", [](IString& s) { s.insert(3, "!", 1); }, "abc!", nullptr},
      {"insert beyond", [](IString& s) { s.insert(4, "!", 1); }, nullptr, "invalid string position"},
      {"replace count cut", [](IString& s) { s.replace(1, 99, "Q", 1); }, "aQ", nullptr},
      {"replace beyond", [](IString& s) { s.replace(4, 1, "Q", 1); }, nullptr, "invalid string position"},
      {"replace from source", [&](IString& s) { s.replace(0, 1, CRef(src), 1, 99); }, "YZbc", nullptr},
      {"replace source index at its size",
       [&](IString& s) { s.replace(0, 1, CRef(src), 3, 1); }, "bc", nullptr},
      {"replace source index beyond", [&](IString& s) { s.replace(0, 1, CRef(src), 4, 1); }, nullptr,
       "subpos out of range"},
      {"replace whole source", [&](IString& s) { s.replace(1, 1, CRef(src)); }, "aXYZc", nullptr},
      {"erase count cut", [](IString& s) { s.erase(1, 99); }, "a", nullptr},
      {"erase beyond", [](IString& s) { s.erase(4, 1); }, nullptr, "invalid string position"},
      {"resize grows", [](IString& s) { s.resize(5, '.'); }, "abc..", nullptr},
      {"resize cuts", [](IString& s) { s.resize(1, '.'); }, "a", nullptr},
      {"pop_back", [](IString& s) { s.pop_back(); }, "ab", nullptr},
      {"pop_back on empty", [](IString& s) { s.clear(); s.pop_back(); }, "", nullptr},
      {"push_back", [](IString& s) { s.push_back('d'); }, "abcd", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owned s(std::string("abc"));
    if (c.error) {
      try {
        c.edit(s);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_EQ(text(s), "abc");  // a refused edit changes nothing
    } else {
      c.edit(s);
      if (c.result) {
        EXPECT_EQ(text(s), c.result);
      }
      EXPECT_EQ(s.c_str()[s.size()], '\0');
    }
  }
  Owned nul;
  nul.assign("x\0y", 3);
  EXPECT_EQ(nul.size(), 3u);
}

TEST(InterfaceString, SwapBetweenOwningAndReferringAdapters) {
  std::string referenced = "referenced";
  Owned owned(std::string("owned"));
  {
    Ref ref(referenced);
    owned.swap(ref);
    EXPECT_EQ(text(owned), "referenced");
    EXPECT_EQ(referenced, "owned");
    ref.swap(owned);
  }
  EXPECT_EQ(referenced, "referenced");
  auto* heap = new Ref(referenced);
  heap->append("!", 1);
  heap->release();  // frees the adapter only
  EXPECT_EQ(referenced, "referenced!");
}

TEST(InterfaceVector, ElementsStayReadableAfterGrowthInsertEraseAndResize) {
  Std_Wrapper_IVector<IString, Owned> v;
  auto check = [&](const std::vector<std::string>& expected) {
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(text(*v.at(i)), expected[i]) << i;
      EXPECT_EQ(v.begin()[i], v.at(i));
    }
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {  // many reallocations on the way
    const std::string s = "item" + std::to_string(i);
    v.push_back(CRef(s));
    expected.push_back(s);
  }
  check(expected);
  // Inserting at the front moves every element: each pointer must follow.
  for (int i = 0; i < 20; ++i) {
    const std::string s = "front" + std::to_string(i);
    auto* pos = v.insert(v.begin(), CRef(s));
    EXPECT_EQ(text(**pos), s);
    expected.insert(expected.begin(), s);
  }
  check(expected);
  auto* after = v.erase(v.begin() + 5, v.begin() + 10);
  expected.erase(expected.begin() + 5, expected.begin() + 10);
  EXPECT_EQ(text(**after), expected[5]);
  v.erase(v.begin());
  expected.erase(expected.begin());
  check(expected);
  v.resize(70);
  expected.resize(70);
  check(expected);
  v.resize(3);
  expected.resize(3);
  check(expected);
  EXPECT_EQ(v.last(), v.begin() + 2);
  v.pop_back();
  expected.pop_back();
  check(expected);
  EXPECT_THROW(v.at(2), std::out_of_range);
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  v.pop_back();
  EXPECT_EQ(v.last(), nullptr);
}

TEST(InterfaceVector, ConstVectorCopiesStrings) {
  std::vector<std::string> source = {"a", std::string("b\0c", 3), ""};
  Std_Wrapper_IConst_Vector<IConst_String, Std_Wrapper_Const_String<std::string const>> v(source);
  source[0] = "changed";
  for (int i = 0; i < 30; ++i) v.emplace_back(std::string("x") + std::to_string(i));
  ASSERT_EQ(v.size(), 33u);
  EXPECT_EQ(text(*v.at(0)), "a");
  EXPECT_EQ(text(*v.at(1)), std::string("b\0c", 3));
  EXPECT_EQ(text(*v.at(2)), "");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(text(*v.begin()[3 + i]), "x" + std::to_string(i));
  EXPECT_EQ(v.end() - v.begin(), 33);
  EXPECT_EQ(v.data(), v.begin());
}

TEST(InterfaceMap, InsertFindIterateAndAssign) {
  Std_Wrapper_IMap<int, int> m;
  EXPECT_TRUE(m.empty());
  for (auto [k, v] : {std::pair{3, 30}, {1, 10}, {2, 20}}) m.insert(k, v)->release();
  auto* again = m.insert(2, 99);
  EXPECT_EQ(*again->value(), 20);  // the existing entry keeps its value
  *again->value() = 21;
  again->release();

  auto* missing = m.find(7);
  auto* end = m.end();
  EXPECT_TRUE(missing->equals(*end));
  EXPECT_EQ(missing->key(), nullptr);
  missing->release();

  std::vector<std::pair<int, int>> seen;
  auto* it = m.begin();
  while (!it->equals(*end)) {
    seen.emplace_back(*it->key(), *it->value());
    it->next();
  }
  it->next();  // stays at the end
  EXPECT_TRUE(it->equals(*end));
  it->previous();
  EXPECT_EQ(*it->key(), 3);
  auto* copy = it->clone();
  EXPECT_TRUE(copy->equals(*it));
  copy->release();
  it->release();
  end->release();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 10}, {2, 21}, {3, 30}}));

  Std_Wrapper_IMap<int, int> other;
  other.insert(9, 90)->release();
  other.assign(m);
  EXPECT_EQ(other.size(), 3u);
  m.assign(m);
  EXPECT_EQ(m.size(), 3u);
  // Iterators of different maps never compare equal.
  auto* a = m.begin();
  auto* b = other.begin();
  EXPECT_FALSE(a->equals(*b));
  a->release();
  b->release();
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(other.size(), 3u);
}
