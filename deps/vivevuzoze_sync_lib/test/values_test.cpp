#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/std_wrappers.h"
#include "values/values.h"

using namespace com::corvelant::sync;
namespace account = com::corvelant::account;
using com::corvelant::interfaces::Std_Wrapper_Const_String;
using com::corvelant::interfaces::Std_Wrapper_String;

// (function, input) -> text, number, or the out-of-range text it throws.
TEST(ValueTypes, TextsAndWireMappings) {
  struct Case {
    const char* function;
    int64_t input;
    std::function<std::string(int64_t)> call;
    std::string expected;  // "!text" expects std::out_of_range with that text
  };
  auto text = [](auto f) {
    return [f](int64_t v) { return std::string(f(v)); };
  };
  auto num = [](auto f) {
    return [f](int64_t v) { return std::to_string(static_cast<int64_t>(f(v))); };
  };
  auto aerr = text([](int64_t v) { return account::account_error_to_string(account::Account_Error(v)); });
  auto ierr = text([](int64_t v) { return item_error_to_string(Item_Error(v)); });
  auto itype = text([](int64_t v) { return item_type_to_string(Item_Type(v)); });
  auto stype = text([](int64_t v) { return sync_error_type_to_string(Sync_Error_Type(v)); });
  auto ecom = num([](int64_t v) { return account::error_common_from_proto(uint32_t(v)); });
  auto merr = num([](int64_t v) { return account::management_error_from_proto(uint32_t(v)); });
  auto sfrom = num([](int64_t v) { return sync_error_type_from_proto(uint32_t(v)); });
  auto to_class = num([](int64_t v) { return item_type_to_item_class(Item_Type(v)); });
  auto from_class = num([](int64_t v) { return item_type_from_item_class(uint32_t(v)); });
  auto from_limit = num([](int64_t v) { return item_type_from_limit_id(uint64_t(v)); });
  const std::vector<Case> cases = {
      {"account_error_to_string", 0, aerr, "no_error"},
      {"account_error_to_string", 9, aerr, "request_triggered"},
      {"account_error_to_string", 10, aerr, "!invalid Account_Error"},
      {"account_error_to_string", -1, aerr, "!invalid Account_Error"},
      {"item_error_to_string", 8, ierr, "min_one_item_error_occured"},
      {"item_error_to_string", 15, ierr, "deactivated"},
      {"item_error_to_string", 16, ierr, "!invalid Item_Error"},
      {"item_type_to_string", 6, itype, "item_folder"},
      {"item_type_to_string", 7, itype, "unknown"},
      {"item_type_to_string", 8, itype, "!invalid Item_Type"},
      {"sync_error_type_to_string", 11, stype, "connection_refused_now_blocked"},
      {"sync_error_type_to_string", 12, stype, "unknown"},
      {"sync_error_type_to_string", 13, stype, "!invalid Sync_Error_Type"},
      {"sync_error_type_from_proto", 100, sfrom, "0"},
      {"sync_error_type_from_proto", 303, sfrom, "7"},
      {"sync_error_type_from_proto", 304, sfrom, "8"},
      {"sync_error_type_from_proto", 200, sfrom, "12"},
      {"sync_error_type_from_proto", 0, sfrom, "12"},
      {"error_common_from_proto", 100, ecom, "0"},
      {"error_common_from_proto", 104, ecom, "4"},
      {"error_common_from_proto", 200, ecom, "5"},
      {"error_common_from_proto", 204, ecom, "9"},
      {"error_common_from_proto", 205, ecom, "12"},
      {"error_common_from_proto", 0, ecom, "12"},
      {"management_error_from_proto", 100, merr, "1"},
      {"management_error_from_proto", 101, merr, "3"},
      {"management_error_from_proto", 102, merr, "7"},
      {"management_error_from_proto", 103, merr, "1"},
      {"management_error_from_proto", 104, merr, "6"},
      {"management_error_from_proto", 105, merr, "1"},
      {"management_error_from_proto", 106, merr, "11"},
      {"management_error_from_proto", 107, merr, "12"},
      {"management_error_from_proto", 108, merr, "14"},
      {"management_error_from_proto", 109, merr, "20"},
      {"management_error_from_proto", 110, merr, "20"},
      {"management_error_from_proto", 111, merr, "15"},
      {"management_error_from_proto", 112, merr, "1"},
      {"management_error_from_proto", 123, merr, "20"},
      {"management_error_from_proto", 0, merr, "20"},
      {"item_type_to_item_class", 6, to_class, "6"},
      {"item_type_to_item_class", 7, to_class, "!invalid item_type"},
      {"item_type_to_item_class", -1, to_class, "!invalid item_type"},
      {"item_type_from_item_class", 4, from_class, "4"},
      {"item_type_from_item_class", 7, from_class, "7"},
      {"item_type_from_item_class", 4294967295, from_class, "7"},
      {"item_type_from_limit_id", 65536, from_limit, "0"},
      {"item_type_from_limit_id", 65536 + 5, from_limit, "5"},
      {"item_type_from_limit_id", 9, from_limit, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + "(" + std::to_string(c.input) + ")");
    if (c.expected[0] == '!') {
      try {
        c.call(c.input);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_EQ(e.what(), c.expected.substr(1));
      }
    } else {
      EXPECT_EQ(c.call(c.input), c.expected);
    }
  }
}

TEST(ValueTypes, UuidParseAndText) {
  const std::string canonical = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  struct Case {
    std::string input;
    bool ok;
    std::string text_after;  // the text form after the parse, starting from all-0xee bytes
  };
  const std::string ee = "eeeeeeee-eeee-eeee-eeee-eeeeeeeeeeee";
  const std::vector<Case> cases = {
      {canonical, true, canonical},
      {"000102030405060708090a0b0c0d0e0f", true, canonical},
      {"000102030405060708090A0B0C0D0E0F", true, canonical},
      {"-0001-0203040506070809--0a0b0c0d0e0f-", true, canonical},
      {"000102030405060708090a0b0c0d0e0", false, ee},     // 31 digits
      {"000102030405060708090a0b0c0d0e0f0", false, ee},   // 33 digits
      {"", false, ee},
      {"0001020304050607zz090a0b0c0d0e0f", false, "00010203-0405-0607-eeee-eeeeeeeeeeee"},
      {"+1010203040506070809a0b0c0d0e0f0", false, ee},
      {" 0010203040506070809a0b0c0d0e0f0", false, ee},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    UUID u;
    uint8_t fill[16];
    std::fill(std::begin(fill), std::end(fill), 0xee);
    u.set_bytes(fill);
    EXPECT_EQ(u.from_string(c.input), c.ok);
    EXPECT_EQ(u.to_string(), c.text_after);
  }
  uint8_t seq[16];
  for (int i = 0; i < 16; ++i) seq[i] = uint8_t(i);
  UUID a(seq), b;
  std::string out;
  Std_Wrapper_String<std::string&> sink(out);
  a.to_text(sink);
  EXPECT_EQ(out, canonical);
  a.format_into(out);
  EXPECT_EQ(out, canonical);
  EXPECT_FALSE(a.equals(b));
  EXPECT_TRUE(b.parse(Std_Wrapper_Const_String<std::string const&>(canonical)));
  EXPECT_TRUE(a.equals(b));
  std::set<std::string> generated;
  for (int i = 0; i < 8; ++i) {
    b.generate();
    generated.insert(b.to_string());
  }
  EXPECT_EQ(generated.size(), 8u);
}

TEST(ValueTypes, CollisionKeepsRemoteLocalAndOptions) {
  Collision c;
  const std::string remote("r\0emote", 7), local = "local";
  c.set(Std_Wrapper_Const_String<std::string const&>(remote), Std_Wrapper_Const_String<std::string const&>(local),
        Collision_Options::use_remote_item, Collision_Options::use_local_item);
  std::string r, l;
  Std_Wrapper_String<std::string&> rs(r), ls(l);
  c.get_remote(rs);
  c.get_local(ls);
  EXPECT_EQ(r, remote);
  EXPECT_EQ(l, local);
  Collision_Options first, second;
  c.get_options(first, second);
  EXPECT_EQ(first, Collision_Options::use_remote_item);
  EXPECT_EQ(second, Collision_Options::use_local_item);
  IConst_Collision* copy = c.clone();
  EXPECT_TRUE(copy->equals(c));
  Collision swapped;
  swapped.set(Std_Wrapper_Const_String<std::string const&>(local), Std_Wrapper_Const_String<std::string const&>(remote),
              Collision_Options::use_remote_item, Collision_Options::use_local_item);
  EXPECT_FALSE(swapped.equals(c));
  Collision options_differ;
  options_differ.set(Std_Wrapper_Const_String<std::string const&>(remote),
                     Std_Wrapper_Const_String<std::string const&>(local), Collision_Options::use_remote_item,
                     Collision_Options::add_item);
  EXPECT_FALSE(options_differ.equals(c));
  copy->release();
}

TEST(ValueTypes, SecondsClockIsInjectable) {
  const int64_t now = current_time_seconds();
  EXPECT_GT(now, 1700000000);
  auto previous = set_time_source([] { return int64_t{42}; });
  EXPECT_EQ(current_time_seconds(), 42);
  set_time_source(previous);
  EXPECT_GE(current_time_seconds(), now);
}
