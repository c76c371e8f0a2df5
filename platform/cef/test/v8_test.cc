/*
 * Runs small scripts in a real JavaScriptCore context and checks what the CefV8 wrappers report
 * about them. The fixture creates and enters a fresh context for each test, because values can
 * only be created while a context is entered. Data crosses in both directions: native getters read
 * script results, while native values, functions and parsed JSON are placed on the global object
 * for scripts to inspect. Exceptions are followed across the same border.
 */
#include <gtest/gtest.h>

#include "full_unwind.h"
#include "v8_impl.h"

namespace {

using cef_internal::V8ContextImpl;

class V8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    jsc_ = jsc_context_new();
    context_ = new V8ContextImpl(jsc_, nullptr, nullptr);
    ASSERT_TRUE(context_->Enter());
  }
  // Undoes SetUp in reverse: leave, invalidate, drop the wrapper, then release the reference that
  // jsc_context_new gave. Exit runs once here, so a test that leaves context_ must enter it again
  // before it ends.
  void TearDown() override {
    context_->Exit();
    context_->Invalidate();
    context_ = nullptr;
    g_object_unref(jsc_);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The exception's
  // message, if there is one, goes into the failure text.
  CefRefPtr<CefV8Value> Eval(const std::string& code) {
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    EXPECT_TRUE(context_->Eval(code, "test.js", 1, r, e)) << (e ? e->GetMessage().ToString() : "");
    return r;
  }
  JSCContext* jsc_ = nullptr;
  CefRefPtr<V8ContextImpl> context_;
};

// Number kinds go by value: 2147483648 is one above the int32 maximum, so it is uint and double
// but not int, and 4294967296 is one above the uint32 maximum, so it is only a double. -0 still
// counts as int and uint. A Date does not report itself as an object, but an array does.
TEST_F(V8Test, NumberAndKindTests) {
  struct Case {
    const char* script;
    bool is_int, is_uint, is_double, is_object, is_date, is_string;
  } cases[] = {
      {"7", true, true, true, false, false, false},
      {"-1", true, false, true, false, false, false},
      {"1.5", false, false, true, false, false, false},
      {"2147483647", true, true, true, false, false, false},
      {"2147483648", false, true, true, false, false, false},
      {"4294967295", false, true, true, false, false, false},
      {"4294967296", false, false, true, false, false, false},
      {"-0", true, true, true, false, false, false},
      {"NaN", false, false, true, false, false, false},
      {"Infinity", false, false, true, false, false, false},
      {"new Date(0)", false, false, false, false, true, false},
      {"({a:1})", false, false, false, true, false, false},
      {"[1,2]", false, false, false, true, false, false},
      {"'s'", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefV8Value> v = Eval(c.script);
    ASSERT_TRUE(v) << c.script;
    EXPECT_EQ(c.is_int, v->IsInt()) << c.script;
    EXPECT_EQ(c.is_uint, v->IsUInt()) << c.script;
    EXPECT_EQ(c.is_double, v->IsDouble()) << c.script;
    EXPECT_EQ(c.is_object, v->IsObject()) << c.script;
    EXPECT_EQ(c.is_date, v->IsDate()) << c.script;
    EXPECT_EQ(c.is_string, v->IsString()) << c.script;
  }
  EXPECT_EQ(4294967295u, Eval("4294967295")->GetUIntValue());
  // The fraction is cut off, not rounded: 1.9 gives 1.
  EXPECT_EQ(1, Eval("1.9")->GetIntValue());
  // A Date reads as its ISO text in UTC, so the result does not depend on the machine's time zone.
  EXPECT_EQ(CefString("1970-01-01T00:00:00.000Z"), Eval("new Date(0)")->GetStringValue());
  EXPECT_TRUE(Eval("new ArrayBuffer(4)")->IsArrayBuffer());
}

TEST_F(V8Test, ObjectsArraysAndKeys) {
  CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(2);
  ASSERT_TRUE(arr);
  arr->SetValue(0, CefV8Value::CreateInt(5));
  arr->SetValue(1, CefV8Value::CreateString("x\xE2\x82\xAC"));
  EXPECT_EQ(2, arr->GetArrayLength());
  EXPECT_EQ(CefString("x\xE2\x82\xAC"), arr->GetValue(1)->GetStringValue());

  CefRefPtr<CefV8Value> obj = Eval("({b: 1, a: [true, null]})");
  std::vector<CefString> keys;
  ASSERT_TRUE(obj->GetKeys(keys));
  ASSERT_EQ(2u, keys.size());
  // Keys come in the order the script created them, not sorted, so "b" is first.
  EXPECT_EQ(CefString("b"), keys[0]);
  EXPECT_TRUE(obj->GetValue("a")->GetValue(1)->IsNull());
  // A missing property gives a value that is undefined, not a null pointer.
  EXPECT_TRUE(obj->GetValue("missing")->IsUndefined());
  // A number cannot hold properties, so the call reports failure.
  EXPECT_FALSE(CefV8Value::CreateInt(1)->SetValue("k", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
}

TEST_F(V8Test, ValuesFromJsonKeepTheCallersPendingException) {
  CefRefPtr<CefV8Value> whole = CefV8Value::CreateFromJson(R"({"b": [1, -0, "x\u0000y"], "a": {}})");
  ASSERT_TRUE(whole);
  context_->GetGlobal()->SetValue("whole", whole, V8_PROPERTY_ATTRIBUTE_NONE);
  // Shows that parsing keeps key order, the sign of -0 (Object.is tells it from 0) and the NUL in
  // the middle of the string, which makes its length 3.
  EXPECT_EQ(CefString("b,a|true|3"),
            Eval("Object.keys(whole) + '|' + Object.is(whole.b[1], -0) + '|' + whole.b[2].length")->GetStringValue());

  // Leaves an exception pending. The parses below, both failing and succeeding, must neither
  // replace nor clear it.
  jsc_context_throw(jsc_, "outer");
  EXPECT_FALSE(CefV8Value::CreateFromJson("{\"a\": "));
  // NaN is a valid script expression but not JSON, so this tells a JSON parser from script
  // evaluation.
  EXPECT_FALSE(CefV8Value::CreateFromJson("NaN"));
  EXPECT_TRUE(CefV8Value::CreateFromJson("[]"));
  JSCException* pending = jsc_context_get_exception(jsc_);
  ASSERT_NE(nullptr, pending);
  EXPECT_STREQ("outer", jsc_exception_get_message(pending));
  jsc_context_clear_exception(jsc_);
  // With nothing pending beforehand, a failed parse must not leave its own error in the context.
  EXPECT_FALSE(CefV8Value::CreateFromJson("{]"));
  EXPECT_EQ(nullptr, jsc_context_get_exception(jsc_));
}

TEST_F(V8Test, ReadOnlyPropertiesIgnoreAssignment) {
  CefRefPtr<CefV8Value> global = context_->GetGlobal();
  ASSERT_TRUE(global->SetValue("os", CefV8Value::CreateString("linux"), V8_PROPERTY_ATTRIBUTE_READONLY));
  ASSERT_TRUE(global->SetValue("free", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
  // Sloppy-mode code ignores a write to a read-only property without throwing, so this Eval
  // succeeds. "free" is the control: it shows that the same script can change an ordinary
  // property.
  Eval("os = 'changed'; free = 2;");
  EXPECT_EQ(CefString("linux"), Eval("os")->GetStringValue());
  EXPECT_EQ(2, Eval("free")->GetIntValue());
}

// Covers the three outcomes of a native call: true with an exception text throws, false gives
// undefined, and true with retval returns that value.
class RecordingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    // Recorded before the arguments are checked, so rejected calls are seen too.
    last_name = name;
    in_context = CefV8Context::GetCurrentContext() != nullptr;
    if (arguments.size() != 1 || !arguments[0]->IsString()) {
      exception = "Invalid argument, expected string";
      return true;
    }
    if (arguments[0]->GetStringValue() == CefString("unhandled")) return false;
    // Above the int32 maximum of 2147483647, so a signed conversion on the way to the page would
    // show.
    retval = CefV8Value::CreateUInt(4000000000u);
    return true;
  }
  CefString last_name;
  bool in_context = false;
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

TEST_F(V8Test, NativeFunctionReturnsValuesAndThrowsPlainErrors) {
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("CVClient.test", handler.get());
  ASSERT_TRUE(context_->GetGlobal()->SetValue("f", fn, V8_PROPERTY_ATTRIBUTE_READONLY));
  EXPECT_EQ(4000000000u, Eval("f('ok')")->GetUIntValue());
  EXPECT_EQ(CefString("CVClient.test"), handler->last_name);
  EXPECT_TRUE(handler->in_context);
  EXPECT_TRUE(Eval("f('unhandled')")->IsUndefined());
  // The script catches the error itself, which proves that it is a real Error of the page with the
  // handler's text unchanged as its message.
  CefRefPtr<CefV8Value> caught =
      Eval("(function(){ try { f(1); return 'no throw'; } catch (e) {"
           " return (e instanceof Error) + '|' + e.name + '|' + e.message; } })()");
  EXPECT_EQ(CefString("true|Error|Invalid argument, expected string"), caught->GetStringValue());
}

TEST_F(V8Test, ExecuteFunctionReportsThrowsAndPassesArguments) {
  CefRefPtr<CefV8Value> add = Eval("(function(a, b) { return a + b; })");
  CefRefPtr<CefV8Value> r = add->ExecuteFunction(nullptr, {CefV8Value::CreateInt(2), CefV8Value::CreateDouble(0.5)});
  ASSERT_TRUE(r);
  EXPECT_EQ(2.5, r->GetDoubleValue());
  CefRefPtr<CefV8Value> thrower = Eval("(function() { throw new TypeError('bad'); })");
  // A throw gives a null result and stays on the function value, where HasException and
  // GetException find it.
  EXPECT_EQ(nullptr, thrower->ExecuteFunction(nullptr, {}).get());
  ASSERT_TRUE(thrower->HasException());
  EXPECT_NE(std::string::npos, thrower->GetException()->GetMessage().ToString().find("bad"));
  CefRefPtr<CefV8Value> self = Eval("(function() { return this.tag; })");
  CefRefPtr<CefV8Value> receiver = Eval("({tag: 'me'})");
  // The first argument becomes "this" in the script.
  EXPECT_EQ(CefString("me"), self->ExecuteFunction(receiver, {})->GetStringValue());
}

TEST_F(V8Test, CreationNeedsACurrentContextAndContextsNest) {
  // Takes back the Enter from SetUp, so that no context is current.
  context_->Exit();
  EXPECT_EQ(nullptr, CefV8Value::CreateInt(1).get());
  EXPECT_EQ(nullptr, CefV8Context::GetCurrentContext().get());
  JSCContext* other_jsc = jsc_context_new();
  CefRefPtr<CefV8Context> other = new V8ContextImpl(other_jsc, nullptr, nullptr);
  // Also restores the entered state that TearDown expects. The second context is stacked on top,
  // and leaving it must uncover this one.
  context_->Enter();
  other->Enter();
  EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(other));
  other->Exit();
  EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(context_.get()));
  static_cast<V8ContextImpl*>(other.get())->Invalidate();
  EXPECT_FALSE(other->Enter());
  g_object_unref(other_jsc);
}

TEST_F(V8Test, UnpairedSurrogatesBecomeReplacementCharactersBothWays) {
  // A reversed pair counts as two lone surrogates and gives two replacement characters, while a
  // proper pair becomes one four-byte sequence. The first expected text is split into two literals
  // because "b" is a hex digit and would be read as part of the \xBD escape.
  struct Case {
    const char* script;    // a page string
    const char* expected;  // its UTF-8 text on the native side
  } cases[] = {
      {"'a\\uD800b'", "a\xEF\xBF\xBD" "b"},
      {"'\\uDC00x'", "\xEF\xBF\xBDx"},
      {"'x\\uD83D'", "x\xEF\xBF\xBD"},
      {"'\\uDE00\\uD83D'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"'\\uD83D\\uDE00!'", "\xF0\x9F\x98\x80!"},
      {"'plain'", "plain"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefV8Value> v = Eval(c.script);
    ASSERT_TRUE(v && v->IsString()) << c.script;
    EXPECT_EQ(c.expected, v->GetStringValue().ToString()) << c.script;
  }
  // A native string with a lone surrogate reaches the page with U+FFFD in its place.
  CefRefPtr<CefV8Value> lone = CefV8Value::CreateString(CefString(std::u16string(u"n\xD800m")));
  context_->GetGlobal()->SetValue("lone", lone, V8_PROPERTY_ATTRIBUTE_NONE);
  // Array.from walks by code point, so the output shows one hex number per character.
  EXPECT_EQ("6e fffd 6d", Eval("Array.from(lone).map(function (c) { return c.codePointAt(0).toString(16); })"
                               ".join(' ')")->GetStringValue().ToString());
}

}  // namespace
