#include "v8_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script_context_for_tests.h"

namespace cv_renderer {
namespace {

// A compact text of a list value, to compare whole conversions in one line.
std::string Show(CefRefPtr<CefListValue> l);
std::string Show(CefRefPtr<CefDictionaryValue> d) {
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  std::string out = "{";
  for (const CefString& k : keys) {
    if (out.size() > 1) out += ",";
    out += k.ToString() + ":";
    switch (d->GetType(k)) {
      case VTYPE_NULL: out += "null"; break;
      case VTYPE_BOOL: out += d->GetBool(k) ? "true" : "false"; break;
      case VTYPE_INT: out += "i" + std::to_string(d->GetInt(k)); break;
      case VTYPE_DOUBLE: out += "d" + std::to_string(d->GetDouble(k)); break;
      case VTYPE_STRING: out += "'" + d->GetString(k).ToString() + "'"; break;
      case VTYPE_LIST: out += Show(d->GetList(k)); break;
      case VTYPE_DICTIONARY: out += Show(d->GetDictionary(k)); break;
      default: out += "?";
    }
  }
  return out + "}";
}
std::string Show(CefRefPtr<CefListValue> l) {
  std::string out = "[";
  for (size_t i = 0; i < l->GetSize(); ++i) {
    if (i) out += ",";
    switch (l->GetType(i)) {
      case VTYPE_NULL: out += "null"; break;
      case VTYPE_BOOL: out += l->GetBool(i) ? "true" : "false"; break;
      case VTYPE_INT: out += "i" + std::to_string(l->GetInt(i)); break;
      case VTYPE_DOUBLE: out += "d" + std::to_string(l->GetDouble(i)); break;
      case VTYPE_STRING: out += "'" + l->GetString(i).ToString() + "'"; break;
      case VTYPE_LIST: out += Show(l->GetList(i)); break;
      case VTYPE_DICTIONARY: out += Show(l->GetDictionary(i)); break;
      default: out += "?";
    }
  }
  return out + "]";
}

class V8ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(script_.context()->Enter()); }
  void TearDown() override { script_.context()->Exit(); }
  CefV8ValueList Args(const std::string& array_script) {
    CefRefPtr<CefV8Value> array = script_.Eval(array_script);
    CefV8ValueList out;
    for (int i = 0; i < array->GetArrayLength(); ++i) out.push_back(array->GetValue(i));
    return out;
  }
  cef_testing::ScriptContextForTests script_{nullptr, nullptr};
};

TEST_F(V8ConverterTest, ArgumentsBecomeListValues) {
  struct Case {
    const char* args;
    const char* list;
  } cases[] = {
      {"[]", "[]"},
      {"[true, 5, 2.5, 's', null, undefined]", "[true,i5,d2.500000,'s',null,null]"},
      {"[3000000000, 5000000000, -1]", "[i-1294967296,d5000000000.000000,i-1]"},
      {"[[3000000000]]", "[[i-1294967296]]"},
      {"[new Date(0), [new Date(0)], {d: new Date(0)}]",
       "[null,['1970-01-01T00:00:00.000Z'],{d:'1970-01-01T00:00:00.000Z'}]"},
      {"[[1, [2, 'x'], {p: true}]]", "[[i1,[i2,'x'],{p:true}]]"},
      {"[{n: 2, u: undefined}, [undefined]]", "[{n:d2.000000},[null]]"},
      {"[[], {}]", "[[],{}]"},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    EXPECT_FALSE(V8Converter::argumentsToList(Args(c.args), list).has_value()) << c.args;
    EXPECT_EQ(c.list, Show(list)) << c.args;
  }
}

TEST_F(V8ConverterTest, WidePositionsSendLargeNumbersWhole) {
  V8Converter::WidePositions wide{{true, false, true}, {false, true, false}};
  CefRefPtr<CefListValue> list = CefListValue::Create();
  ASSERT_FALSE(V8Converter::argumentsToList(Args("[3000000000, [3000000000, 5000000000, 7, 1.5], 5000000000]"),
                                            list, wide));
  EXPECT_EQ("[d3000000000.000000,[d3000000000.000000,d5000000000.000000,i7,d1.500000],d5000000000.000000]",
            Show(list));
  // Small numbers stay ints at wide positions; other positions keep their 32-bit reading.
  list = CefListValue::Create();
  ASSERT_FALSE(V8Converter::argumentsToList(Args("[12, [3000000000], 3000000000]"), list, {{true}, {}}));
  EXPECT_EQ("[i12,[i-1294967296],i-1294967296]", Show(list));
}

TEST_F(V8ConverterTest, NestingAndSizeAreBoundedAndCyclesAreRefused) {
  using V8Converter::Refusal;
  using V8Converter::Refused;
  struct Case {
    const char* args;
    std::optional<Refused> refused;
  } cases[] = {
      {"(function () { var a = 1; for (var i = 0; i < 64; ++i) a = [a]; return [0, a]; })()", std::nullopt},
      {"(function () { var a = 1; for (var i = 0; i < 65; ++i) a = [a]; return [0, a]; })()",
       Refused{1, Refusal::kTooDeep}},
      {"(function () { var o = {}; for (var i = 0; i < 65; ++i) o = {o: o}; return [o]; })()",
       Refused{0, Refusal::kTooDeep}},
      {"(function () { var o = {}; o.self = o; return [1, 'x', o]; })()", Refused{2, Refusal::kTooDeep}},
      {"(function () { var a = []; a.push(a); return [a]; })()", Refused{0, Refusal::kTooDeep}},
      {"(function () { var a = [], o = {a: a}; a.push(o); return [true, a]; })()", Refused{1, Refusal::kTooDeep}},
      // A sparse array of a billion elements is refused before anything is sized for it.
      {"(function () { var a = []; a.length = 1000000000; return ['x', a]; })()", Refused{1, Refusal::kTooLarge}},
      {"(function () { var a = []; a.length = 1000001; return [[a]]; })()", Refused{0, Refusal::kTooLarge}},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    EXPECT_EQ(c.refused, V8Converter::argumentsToList(Args(c.args), list)) << c.args;
  }
}

TEST_F(V8ConverterTest, ListValuesBecomeScriptValues) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetBool(0, false);
  list->SetInt(1, 7);
  list->SetDouble(2, 1.5);
  list->SetString(3, "s");
  list->SetBinary(4, CefBinaryValue::Create("ab", 2));
  list->SetNull(5);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  inner->SetString(1, "two");
  dict->SetList("l", inner);
  list->SetDictionary(6, dict);
  CefV8ValueList values;
  V8Converter::listToArguments(list, values);
  ASSERT_EQ(7u, values.size());
  script_.context()->GetGlobal()->SetValue("got", CefV8Value::CreateArray(0), V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> got = script_.context()->GetGlobal()->GetValue("got");
  for (size_t i = 0; i < values.size(); ++i) got->SetValue(static_cast<int>(i), values[i]);
  EXPECT_EQ("[false,7,1.5,\"s\",null,null,{\"l\":[1,\"two\"]}]",
            script_.Eval("JSON.stringify(got)")->GetStringValue().ToString());
  values.clear();
  V8Converter::listToArguments(CefListValue::Create(), values);
  EXPECT_TRUE(values.empty());
}

// Whole dictionaries and lists reach the script in one step; what the page sees is what the
// value-by-value conversion makes (a tree with NaN or an infinity still takes that way).
TEST_F(V8ConverterTest, WholeTreesKeepEveryValueKeyOrderAndText) {
  auto tree = [](bool with_nan) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("text", std::string("q\"b\\s/\n\t\x01 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    d->SetString("lone", CefString(std::u16string(u"a\xD800z")));
    d->SetString(CefString(std::u16string(u"k\xDC00")), "lone key");
    d->SetString(std::string("cut\0off", 7), "after");  // a property name ends at its NUL
    d->SetString("cut", "before");
    d->SetString("", "empty key");
    d->SetInt("int", -2147483647 - 1);
    d->SetDouble("neg0", -0.0);
    d->SetDouble("tiny", 5e-324);
    d->SetDouble("big", 1.7976931348623157e308);
    d->SetDouble("tenth", 0.1);
    d->SetBinary("bin", CefBinaryValue::Create("ab", 2));
    d->SetNull("nul");
    d->SetBool("no", false);
    d->SetDictionary("empty", CefDictionaryValue::Create());
    CefRefPtr<CefListValue> l = CefListValue::Create();
    l->SetSize(3);  // [null, [], true]
    l->SetList(1, CefListValue::Create());
    l->SetBool(2, true);
    if (with_nan) l->SetDouble(3, std::nan(""));
    d->SetList("list", l);
    return d;
  };
  const std::string expected =
      "{:\"empty key\"|big:1.7976931348623157e+308|bin:null|cut:\"after\"|empty:{}|int:-2147483648|"
      "k\\ufffd:\"lone key\"|list:[null,[],true]|lone:\"a\\ufffdz\"|neg0:-0|no:false|nul:null|"
      "tenth:0.1|text:\"q\\\"b\\\\s/\\n\\t\\u0001 \\u00e9\\u20ac\\ud83d\\ude00\"|tiny:5e-324}";
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetDictionary(0, tree(false));
  list->SetDictionary(1, tree(true));
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetDictionary(0, tree(false));
  inner->SetDouble(1, -std::numeric_limits<double>::infinity());
  list->SetList(2, inner);
  CefV8ValueList values;
  V8Converter::listToArguments(list, values);
  ASSERT_EQ(3u, values.size());
  CefRefPtr<CefV8Value> global = script_.context()->GetGlobal();
  global->SetValue("whole", values[0], V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue("byValue", values[1], V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue("mixed", values[2], V8_PROPERTY_ATTRIBUTE_NONE);
  // Every number exactly (-0 too), every text unit by unit, keys in order, plain data properties.
  script_.Eval(R"(
    var unit = function (s) {
      return '"' + Array.from({length: s.length}, function (_, i) {
        var c = s.charCodeAt(i);
        if (c === 0x22 || c === 0x5c) return '\\' + s[i];
        if (c === 10) return '\\n';
        if (c === 9) return '\\t';
        return c >= 0x20 && c < 0x7f ? s[i] : '\\u' + c.toString(16).padStart(4, '0');
      }).join('') + '"';
    };
    var show = function (v) {
      if (v === null) return 'null';
      if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
      if (typeof v === 'string') return unit(v);
      if (Array.isArray(v)) return '[' + v.map(show).join(',') + ']';
      if (typeof v === 'object') return '{' + Object.keys(v).map(function (k) {
        var p = Object.getOwnPropertyDescriptor(v, k);
        var plain = p.writable && p.enumerable && p.configurable ? '' : '!';
        return plain + unit(k).slice(1, -1) + ':' + show(v[k]);
      }).join('|') + '}';
      return String(v);
    };)");
  EXPECT_EQ(expected, script_.Eval("show(whole)")->GetStringValue().ToString());
  std::string with_nan = expected;
  with_nan.replace(with_nan.find("[null,[],true]"), 14, "[null,[],true,NaN]");
  EXPECT_EQ(with_nan, script_.Eval("show(byValue)")->GetStringValue().ToString());
  EXPECT_EQ("[" + expected + ",-Infinity]", script_.Eval("show(mixed)")->GetStringValue().ToString());
}

}  // namespace
}  // namespace cv_renderer
