#include "type_check.h"

#include <gtest/gtest.h>

#include "script_context_for_tests.h"

namespace cv_renderer {
namespace {

ParamSpec P(ParamKind k) { return {k, expectedTypeName(k)}; }

class TypeCheckTest : public ::testing::Test {
 protected:
  CefV8ValueList Args(const std::string& array_script) {
    CefRefPtr<CefV8Value> array = script_.Eval(array_script);
    CefV8ValueList out;
    for (int i = 0; i < array->GetArrayLength(); ++i) out.push_back(array->GetValue(i));
    return out;
  }
  cef_testing::ScriptContextForTests script_{nullptr, nullptr};
};

TEST_F(TypeCheckTest, ScriptTypeNamesTakeTheFirstTestThatHolds) {
  struct Case {
    const char* script;
    const char* name;
  } cases[] = {
      {"(function () {})", "Function"}, {"7", "int"},        {"3000000000", "int"},   {"-1", "int"},
      {"'s'", "string"},                {"2.5", "double"},   {"5000000000", "double"}, {"NaN", "double"},
      {"[1]", "array"},                 {"({})", "object"},  {"null", "null"},        {"undefined", "undefined"},
      {"true", "bool"},                 {"new Date(0)", "date"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, scriptTypeName(script_.Eval(c.script))) << c.script;
}

TEST_F(TypeCheckTest, CountThenTypesFromTheLastPosition) {
  using K = ParamKind;
  struct Case {
    std::vector<ParamSpec> params;
    const char* args;
    std::string expected;
  } cases[] = {
      {{}, "[]", ""},
      {{}, "[1]", "Too many arguments"},
      {{P(K::kUInt)}, "[]", "Not enough arguments"},
      {{P(K::kUInt)}, "[true]", "Argument 0 has wrong type bool, expected unsigned int"},
      {{P(K::kInt)}, "[null]", "Argument 0 has wrong type null, expected int"},
      {{P(K::kInt)}, "[2.5]", ""},
      {{P(K::kUInt64), P(K::kUInt16), P(K::kDouble), P(K::kBool)}, "[1, 2, 0.5, 's']",
       "Argument 3 has wrong type string, expected bool"},
      {{P(K::kUInt64), P(K::kUInt16), P(K::kDouble), P(K::kBool)}, "['s', 2, 0.5, 's']",
       "Argument 3 has wrong type string, expected bool"},
      {{P(K::kUInt64), P(K::kUInt16), P(K::kDouble), P(K::kBool)}, "['s', 2, 0.5, true]",
       "Argument 0 has wrong type string, expected unsigned __int64"},
      {{P(K::kInt64), P(K::kUInt16), P(K::kUInt)}, "[-1.5, 70000, -3]", ""},
      {{P(K::kInt64)}, "[new Date(0)]", "Argument 0 has wrong type date, expected __int64"},
      {{P(K::kBool)}, "[3000000000]", "Argument 0 has wrong type int, expected bool"},
      {{P(K::kString)}, "[undefined]", "Argument 0 has wrong type undefined, expected std::string"},
      {{P(K::kString)}, "[function () {}]", "Argument 0 has wrong type Function, expected std::string"},
      {{P(K::kStringList), P(K::kCallback)}, "[[1, 2], function () {}]", ""},
      {{P(K::kUInt64List)}, "[{}]", "Argument 0 has wrong type object, expected std::vector<unsigned __int64>"},
      {{P(K::kPropertyMap)}, "[[1]]", ""},
      {{P(K::kPropertyMap)}, "['x']", "Argument 0 has wrong type string, expected PropertyMap"},
      {{P(K::kCallback)}, "[null]", "Argument 0 has wrong type null, expected Callback<>"},
      {{{K::kCallback, "Callback<unsigned int>"}}, "[null]",
       "Argument 0 has wrong type null, expected Callback<unsigned int>"},
  };
  for (const auto& c : cases) {
    TypeCheckBinding checker(c.params);
    EXPECT_EQ(c.expected, checker.check(Args(c.args))) << c.args;
  }
}

TEST_F(TypeCheckTest, MasksMarkPersistentCallbacksAndWideNumbers) {
  using K = ParamKind;
  TypeCheckBinding download({P(K::kUInt64), P(K::kString), P(K::kString), P(K::kCallback),
                             P(K::kPersistentCallback)});
  EXPECT_EQ((std::vector<bool>{false, false, false, false, true}), download.persistentCallbackMask());
  EXPECT_EQ((std::vector<bool>{true, false, false, false, false}), download.wideNumberMask());
  TypeCheckBinding whisper({P(K::kUInt64), P(K::kUInt64List), P(K::kUInt16List), P(K::kCallback)});
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), whisper.wideListMask());
  EXPECT_TRUE(TypeCheckBinding({}).persistentCallbackMask().empty());
}

}  // namespace
}  // namespace cv_renderer
