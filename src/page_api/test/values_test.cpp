// Readers of page-call arguments, the dictionary reader and the writers of replies and events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "page_api/value_readers.h"
#include "page_api/value_writers.h"

namespace ui = com::corvelant::client::ui;

namespace {

// One-element lists of each page value kind.
CefRefPtr<CefListValue> list_of(const std::function<void(CefListValue&)>& fill) {
    auto list = CefListValue::Create();
    fill(*list);
    return list;
}
const auto kInt = [](int v) { return [v](CefListValue& l) { l.SetInt(0, v); }; };
const auto kDouble = [](double v) { return [v](CefListValue& l) { l.SetDouble(0, v); }; };
const auto kString = [](const char* v) { return [v](CefListValue& l) { l.SetString(0, v); }; };
const auto kBool = [](bool v) { return [v](CefListValue& l) { l.SetBool(0, v); }; };
const auto kNull = [](CefListValue& l) { l.SetNull(0); };
const auto kMissing = [](CefListValue&) {};

constexpr std::uint64_t kAllBits = std::numeric_limits<std::uint64_t>::max();

TEST(ValueReaders, ScalarsAndTheirFallbacks) {
    struct Case {
        const char* what;
        std::function<void(CefListValue&)> element;
        std::uint16_t u16;
        std::int64_t i64;
        std::uint64_t u64;
        double dbl;
    };
    const Case cases[] = {
        {"int 70000", kInt(70000), 4464, 70000, 70000, 70000.0},
        {"int -1", kInt(-1), 65535, -1, kAllBits, -1.0},
        {"int -5", kInt(-5), 65531, -5, kAllBits - 4, -5.0},
        {"double 3.9", kDouble(3.9), 3, 3, 3, 3.9},
        {"double 65535.9", kDouble(65535.9), 65535, 65535, 65535, 65535.9},
        {"double -1.0", kDouble(-1.0), 65535, -1, kAllBits, -1.0},
        {"double -2.7", kDouble(-2.7), 65534, -2, kAllBits - 1, -2.7},
        {"double 5e9", kDouble(5000000000.0), static_cast<std::uint16_t>(0), 5000000000, 5000000000, 5000000000.0},
        {"double 2^63", kDouble(9223372036854775808.0), 0, std::numeric_limits<std::int64_t>::min(),
         std::uint64_t{1} << 63, 9223372036854775808.0},
        {"double 2^64", kDouble(18446744073709551616.0), 0, std::numeric_limits<std::int64_t>::min(),
         std::uint64_t{1} << 63, 18446744073709551616.0},
        {"double NaN", kDouble(std::nan("")), 0, std::numeric_limits<std::int64_t>::min(), std::uint64_t{1} << 63,
         std::nan("")},
        {"string", kString("12"), 65535, -1, kAllBits, -1.0},
        {"bool", kBool(true), 65535, -1, kAllBits, -1.0},
        {"null", kNull, 65535, -1, kAllBits, -1.0},
        {"missing", kMissing, 65535, -1, kAllBits, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = list_of(c.element);
        EXPECT_EQ(ui::cef_list_get_uint16(*list, 0), c.u16);
        EXPECT_EQ(ui::cef_list_get_int64(*list, 0), c.i64);
        EXPECT_EQ(ui::cef_list_get_uint64(*list, 0), c.u64);
        const double d = ui::cef_list_get_double(*list, 0);
        if (std::isnan(c.dbl))
            EXPECT_TRUE(std::isnan(d));
        else
            EXPECT_EQ(d, c.dbl);
    }
}

TEST(ValueReaders, UntestedReadersAndVectors) {
    auto list = CefListValue::Create();
    list->SetString(0, "h\xC3\xA9llo");
    list->SetInt(1, -2);
    auto numbers = CefListValue::Create();
    numbers->SetInt(0, 1);
    numbers->SetDouble(1, 2.7);
    numbers->SetString(2, "x");
    list->SetList(2, numbers);
    list->SetString(3, "not a list");
    auto maps = CefListValue::Create();
    auto dictionary = CefDictionaryValue::Create();
    dictionary->SetInt("a", 1);
    maps->SetDictionary(0, dictionary);
    maps->SetInt(1, 7);
    list->SetList(4, maps);

    EXPECT_EQ(ui::cef_list_get_string(*list, 0), "h\xC3\xA9llo");
    EXPECT_EQ(static_cast<std::uint32_t>(ui::cef_list_get_int(*list, 1)), 4294967294u);
    EXPECT_EQ(ui::cef_list_get_uint16_vector(*list, 2), (std::vector<std::uint16_t>{1, 2, 65535}));
    EXPECT_EQ(ui::cef_list_get_uint64_vector(*list, 2), (std::vector<std::uint64_t>{1, 2, kAllBits}));
    EXPECT_EQ(ui::cef_list_get_uint32_vector(*list, 2), (std::vector<std::uint32_t>{1, 0, 0}));
    EXPECT_TRUE(ui::cef_list_get_string_vector(*list, 3).empty());  // not a list
    EXPECT_TRUE(ui::cef_list_get_uint16_vector(*list, 9).empty());  // missing
    const auto read_maps = ui::cef_list_get_property_map_vector(*list, 4);
    ASSERT_EQ(read_maps.size(), 2u);
    EXPECT_EQ(read_maps[0].at("a"), ui::VariantType(std::int32_t{1}));
    EXPECT_TRUE(read_maps[1].empty());  // an item that is not a dictionary
    EXPECT_TRUE(ui::cef_list_get_property_map(*list, 2).empty());  // a list where a map was expected
}

TEST(ValueReaders, DictionaryToPropertyMap) {
    auto dictionary = CefDictionaryValue::Create();
    dictionary->SetInt("a", 1);
    dictionary->SetDouble("b", 2.5);
    auto c = CefListValue::Create();
    c->SetInt(0, 1);
    c->SetInt(1, 2);
    dictionary->SetList("c", c);
    dictionary->SetList("d", CefListValue::Create());
    auto e = CefListValue::Create();
    e->SetDouble(0, 1.5);
    e->SetInt(1, 2);  // read with the getter of item 0's type
    dictionary->SetList("e", e);
    auto f = CefListValue::Create();
    f->SetString(0, "x");
    f->SetString(1, "y");
    dictionary->SetList("f", f);
    auto g = CefListValue::Create();
    g->SetNull(0);
    dictionary->SetList("g", g);
    auto inner = CefDictionaryValue::Create();
    inner->SetBool("t", true);
    dictionary->SetDictionary("h", inner);
    dictionary->SetNull("i");
    dictionary->SetBinary("j", CefBinaryValue::Create("ab", 2));

    const auto map = ui::cef_dictionary_to_property_map(*dictionary);
    ASSERT_EQ(map.size(), 10u);
    ui::PropertyMap nested;
    nested["t"] = true;
    const std::pair<const char*, ui::VariantType> expected[] = {
        {"a", std::int32_t{1}},
        {"b", 2.5},
        {"c", std::vector<std::int32_t>{1, 2}},
        {"d", {}},
        {"e", std::vector<double>{1.5, 2.0}},
        {"f", std::vector<std::string>{"x", "y"}},
        {"g", {}},
        {"h", nested},
        {"i", {}},
        {"j", {}},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(map.at(key), value) << key;
}

TEST(ValueWriters, EveryAlternativeInADictionary) {
    ui::PropertyMap nested;
    nested["deep"] = ui::PropertyMap{{"deeper", ui::PropertyMap{{"x", std::int32_t{1}}}}};
    ui::PropertyMap map = {
        {"none", {}},
        {"bool", true},
        {"u16", std::uint16_t{65535}},
        {"i32", std::int32_t{-3}},
        {"u32", std::uint32_t{4294967295u}},
        {"i64", std::int64_t{-5}},
        {"u64", std::uint64_t{1} << 63},
        {"double", 0.25},
        {"string", "t"},
        {"map", nested},
        {"bools", std::vector<bool>{true, false, true}},
        {"i32s", std::vector<std::int32_t>{-1}},
        {"u32s", std::vector<std::uint32_t>{4294967295u}},
        {"i64s", std::vector<std::int64_t>{-7}},
        {"u64s", std::vector<std::uint64_t>{std::uint64_t{1} << 63}},
        {"doubles", std::vector<double>{1.5, -2.0}},
        {"strings", std::vector<std::string>{"a", ""}},
        {"maps", std::vector<ui::PropertyMap>{ui::PropertyMap{}}},
    };
    auto list = CefListValue::Create();
    ui::cef_list_set_property_map(*list, 0, map);
    auto d = list->GetDictionary(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetSize(), map.size());
    EXPECT_EQ(d->GetType("none"), VTYPE_NULL);
    EXPECT_TRUE(d->GetBool("bool"));
    EXPECT_EQ(d->GetInt("u16"), 65535);
    EXPECT_EQ(d->GetInt("i32"), -3);
    EXPECT_EQ(d->GetInt("u32"), -1);
    EXPECT_EQ(d->GetDouble("i64"), -5.0);
    EXPECT_EQ(d->GetDouble("u64"), 9223372036854775808.0);
    EXPECT_EQ(d->GetDouble("double"), 0.25);
    EXPECT_EQ(d->GetString("string").ToString(), "t");
    EXPECT_EQ(d->GetDictionary("map")->GetDictionary("deep")->GetDictionary("deeper")->GetInt("x"), 1);
    auto bools = d->GetList("bools");
    ASSERT_EQ(bools->GetSize(), 3u);
    EXPECT_EQ(bools->GetType(1), VTYPE_BOOL);
    EXPECT_FALSE(bools->GetBool(1));
    EXPECT_EQ(d->GetList("i32s")->GetInt(0), -1);
    EXPECT_EQ(d->GetList("u32s")->GetInt(0), -1);
    EXPECT_EQ(d->GetList("i64s")->GetDouble(0), -7.0);
    EXPECT_EQ(d->GetList("u64s")->GetDouble(0), 9223372036854775808.0);
    auto doubles = d->GetList("doubles");
    ASSERT_TRUE(doubles);
    EXPECT_EQ(doubles->GetType(0), VTYPE_DOUBLE);
    EXPECT_EQ(doubles->GetDouble(1), -2.0);
    EXPECT_EQ(d->GetList("strings")->GetString(1).ToString(), "");
    EXPECT_EQ(d->GetList("maps")->GetDictionary(0)->GetSize(), 0u);
}

// A map the caller keeps (an event's) is read in place: the same dictionary as from a copy, and
// the map unchanged.
TEST(ValueWriters, AKeptMapWritesWhatItsCopyWrites) {
    const std::string long_text(64, 'x');
    ui::PropertyMap record = {{"name", ui::VariantType::from_string(long_text)},
                              {"order", std::uint32_t{4294967295u}},
                              {"ids", std::vector<std::uint64_t>{std::uint64_t{1} << 63}},
                              {"tags", std::vector<std::string>{long_text, ""}},
                              {"none", {}}};
    const ui::PropertyMap kept = {{"records", std::vector<ui::PropertyMap>{record, ui::PropertyMap{}, record}},
                                  {"folder", ui::PropertyMap{{"inner", record}}},
                                  {"text", ui::VariantType::from_string(long_text)},
                                  {"flag", true}};
    const ui::PropertyMap before = kept;
    auto list = CefListValue::Create();
    ui::cef_list_set_value(*list, 0, kept);
    ui::cef_list_set_value(*list, 1, ui::PropertyMap(kept));
    EXPECT_TRUE(kept == before);
    ASSERT_TRUE(list->GetDictionary(0));
    EXPECT_TRUE(list->GetDictionary(0)->IsEqual(list->GetDictionary(1)));
    EXPECT_EQ(list->GetDictionary(0)->GetList("records")->GetDictionary(2)->GetString("name").ToString(), long_text);
}

TEST(ValueWriters, ScalarsVectorsAndEmptyContainers) {
    auto list = CefListValue::Create();
    ui::cef_list_set_value(*list, 0, std::uint32_t{2147483648u});
    ui::cef_list_set_value(*list, 1, 0.1f);
    ui::CefListValue_set_uint64(*list, 2, (std::uint64_t{1} << 53) + 1);
    ui::cef_list_set_string(*list, 3, "");
    ui::cef_list_set_string_vector(*list, 4, {});
    ui::cef_list_set_property_map(*list, 5, {});
    ui::cef_list_set_uint64_vector(*list, 6, {std::uint64_t{1} << 63, 5});
    ui::cef_list_set_property_map_vector(*list, 7, {ui::PropertyMap{{"k", "v"}, {"t\xC3\xA9", "\xE2\x82\xAC 5"}}});
    ui::cef_list_set_string(*list, 8, "caf\xC3\xA9");
    EXPECT_EQ(list->GetInt(0), -2147483647 - 1);
    EXPECT_EQ(list->GetDouble(1), static_cast<double>(0.1f));
    EXPECT_EQ(list->GetDouble(2), 9007199254740992.0);  // rounded beyond 2^53
    EXPECT_EQ(list->GetType(3), VTYPE_STRING);
    EXPECT_EQ(list->GetList(4)->GetSize(), 0u);
    EXPECT_EQ(list->GetDictionary(5)->GetSize(), 0u);
    EXPECT_EQ(list->GetList(6)->GetDouble(0), 9223372036854775808.0);
    EXPECT_EQ(list->GetList(6)->GetDouble(1), 5.0);
    EXPECT_EQ(list->GetList(7)->GetDictionary(0)->GetString("k").ToString(), "v");
    EXPECT_EQ(list->GetList(7)->GetDictionary(0)->GetString("t\xC3\xA9").ToString(), "\xE2\x82\xAC 5");
    EXPECT_EQ(list->GetString(8).ToString16(), u"caf\u00E9");
}

TEST(ValueWriters, ANestedMapWithManyKeysKeepsItsOwnKey) {
    // More distinct keys below one entry than the writer keeps converted at a time.
    ui::PropertyMap inner;
    for (int i = 0; i < 2000; ++i) inner["key number " + std::to_string(i)] = std::int32_t{i};
    ui::PropertyMap outer = {{"outer entry", inner}};
    auto list = CefListValue::Create();
    ui::cef_list_set_property_map(*list, 0, outer);
    auto written = list->GetDictionary(0)->GetDictionary("outer entry");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->GetSize(), 2000u);
    EXPECT_EQ(written->GetInt("key number 1999"), 1999);
}

TEST(ValueWriters, DictionaryRoundTripKeepsPageValues) {
    auto page = CefDictionaryValue::Create();
    page->SetInt("n", 7);
    page->SetString("s", "x");
    auto items = CefListValue::Create();
    items->SetDouble(0, 0.5);
    page->SetList("l", items);
    const auto map = ui::cef_dictionary_to_property_map(*page);
    auto list = CefListValue::Create();
    ui::cef_list_set_property_map(*list, 0, map);
    EXPECT_TRUE(list->GetDictionary(0)->IsEqual(page));
}

}  // namespace

namespace com::corvelant::client::ui {
namespace {

TEST(PageValues, FromStringAlwaysHoldsTheStringAlternative) {
    for (const std::string& text : {std::string(), std::string("true"), std::string("42"), std::string("a\0b", 3)}) {
        const VariantType value = VariantType::from_string(text);
        ASSERT_EQ(value.index(), 8u);
        EXPECT_EQ(std::get<std::string>(value), text);
    }
}

TEST(PageValues, AssignCStringReplacesAnyAlternativeWithTheText) {
    VariantType value = std::uint64_t{7};
    value.assign_c_string("caf\xc3\xa9");
    ASSERT_EQ(value.index(), 8u);
    EXPECT_EQ(std::get<std::string>(value), "caf\xc3\xa9");
    value.assign_c_string(nullptr);
    ASSERT_EQ(value.index(), 8u);
    EXPECT_EQ(std::get<std::string>(value), "");
}

}  // namespace
}  // namespace com::corvelant::client::ui
