/*
 * Implements the CefV8 context, value and exception interfaces on JavaScriptCore's GLib API.
 * Values are wrappers that hold a reference to a JSCValue, and contexts are wrappers found through
 * a registry keyed by JSCContext. Two stacks, one of native calls in progress and one of
 * explicitly entered contexts, decide which context is current; the static Create functions need
 * one and return null without it. JavaScriptCore leaves a script error pending on its context, so
 * code that runs script takes the error off, and several helpers set aside and restore an error
 * that was pending before them.
 */
#include "v8_impl.h"

#include <cmath>
#include <map>
#include <vector>

namespace cef_internal {
namespace {

// Main thread only, like everything in the web process's script world.
std::map<JSCContext*, V8ContextImpl*>& Registry() {
  // The pointers are not owned: a wrapper adds itself when constructed and Invalidate removes it.
  // The map is never destroyed, so wrappers that go away during process exit can still reach it.
  static auto* registry = new std::map<JSCContext*, V8ContextImpl*>();
  return *registry;
}
// Holds references, so an entered context's wrapper stays alive until its Exit.
std::vector<CefRefPtr<V8ContextImpl>>& EnteredStack() {
  static auto* stack = new std::vector<CefRefPtr<V8ContextImpl>>();
  return *stack;
}
// One entry for each native function call in progress, innermost last.
std::vector<CefRefPtr<V8ContextImpl>>& CallStack() {
  static auto* stack = new std::vector<CefRefPtr<V8ContextImpl>>();
  return *stack;
}

// A running native call takes precedence over an entered context. Only the top of each stack is
// looked at: if the last entered context has been invalidated, an older one beneath it is not
// used.
CefRefPtr<V8ContextImpl> Current() {
  if (!CallStack().empty() && CallStack().back()->IsValid()) return CallStack().back();
  if (!EnteredStack().empty() && EnteredStack().back()->IsValid()) return EnteredStack().back();
  return nullptr;
}

// The pointer is borrowed. It stays good while the wrapper on the stack keeps its reference, that
// is until Invalidate.
JSCContext* CurrentJsc() {
  CefRefPtr<V8ContextImpl> c = Current();
  return c ? c->jsc() : nullptr;
}

// Reads everything in the constructor and keeps no reference to the JSCException, so it stays
// usable after the context has dropped the error. Missing texts become empty.
class V8ExceptionImpl : public CefV8Exception {
 public:
  explicit V8ExceptionImpl(JSCException* e)
      : message_(jsc_exception_get_message(e) ? jsc_exception_get_message(e) : ""),
        source_(jsc_exception_get_source_uri(e) ? jsc_exception_get_source_uri(e) : ""),
        line_(static_cast<int>(jsc_exception_get_line_number(e))) {}
  CefString GetMessage() override { return message_; }
  CefString GetScriptResourceName() override { return source_; }
  int GetLineNumber() override { return line_; }

 private:
  CefString message_, source_;
  int line_;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// Takes what the last call left pending on `ctx`.
CefRefPtr<CefV8Exception> TakeException(JSCContext* ctx) {
  JSCException* e = jsc_context_get_exception(ctx);
  if (!e) return nullptr;
  // Wrapped before the clear, because the context owns `e` and clearing may free it.
  CefRefPtr<CefV8Exception> out = new V8ExceptionImpl(e);
  jsc_context_clear_exception(ctx);
  return out;
}

// Owns one reference to its JSCValue. The stored exception belongs to this wrapper, not to the
// script function: a second wrapper of the same function does not see it.
class V8ValueImpl : public CefV8Value {
 public:
  explicit V8ValueImpl(JSCValue* v) : value_(JSC_VALUE(g_object_ref(v))) {}
  ~V8ValueImpl() override { g_object_unref(value_); }

  JSCValue* jsc() const { return value_; }

  bool IsValid() override { return true; }
  bool IsUndefined() override { return jsc_value_is_undefined(value_); }
  bool IsNull() override { return jsc_value_is_null(value_); }
  bool IsBool() override { return jsc_value_is_boolean(value_); }
  // Script numbers are doubles, so this asks whether the value is whole and in range: 3.0 is an
  // int, 3.5 and 2147483648 are not.
  bool IsInt() override {
    if (!jsc_value_is_number(value_)) return false;
    double d = jsc_value_to_double(value_);
    return std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d < 2147483648.0;
  }
  // Overlaps with IsInt: 5 is both, -1 only an int, 4294967295 only an unsigned int.
  bool IsUInt() override {
    if (!jsc_value_is_number(value_)) return false;
    double d = jsc_value_to_double(value_);
    return std::isfinite(d) && d == std::floor(d) && d >= 0.0 && d < 4294967296.0;
  }
  bool IsDouble() override { return jsc_value_is_number(value_); }
  bool IsDate() override {
    return jsc_value_is_object(value_) && jsc_value_object_is_instance_of(value_, "Date");
  }
  bool IsString() override { return jsc_value_is_string(value_); }
  // Dates are left out, while arrays and functions still count as objects.
  bool IsObject() override { return jsc_value_is_object(value_) && !IsDate(); }
  bool IsArray() override { return jsc_value_is_array(value_); }
  bool IsArrayBuffer() override { return jsc_value_is_array_buffer(value_); }
  bool IsFunction() override { return jsc_value_is_function(value_); }
  bool IsSame(CefRefPtr<CefV8Value> that) override {
    JSCValue* other = UnwrapValue(that);
    if (!other) return false;
    // Two wrappers of one JSCValue match here even for NaN, which strict equality below would call
    // different from itself.
    if (other == value_) return true;
    // Strict equality through script: identity for objects, value for primitives.
    JSCContext* ctx = jsc_value_get_context(value_);
    JSCValue* eq = jsc_context_evaluate(ctx, "(function(a,b){return a===b;})", -1);
    JSCValue* r = jsc_value_function_call(eq, JSC_TYPE_VALUE, value_, JSC_TYPE_VALUE, other, G_TYPE_NONE);
    bool same = r && jsc_value_to_boolean(r);
    if (r) g_object_unref(r);
    g_object_unref(eq);
    return same;
  }

  // No truthiness: the number 1 gives false, as it is not a boolean.
  bool GetBoolValue() override { return IsBool() && jsc_value_to_boolean(value_); }
  int32_t GetIntValue() override { return jsc_value_is_number(value_) ? jsc_value_to_int32(value_) : 0; }
  uint32_t GetUIntValue() override {
    if (!jsc_value_is_number(value_)) return 0;
    // ToUint32: modulo 2^32 of the integral part.
    double d = jsc_value_to_double(value_);
    if (!std::isfinite(d)) return 0;
    // fmod keeps the sign, hence the correction: -1 becomes -1 + 4294967296 = 4294967295, and
    // 4294967301.7 becomes 5.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
  }
  double GetDoubleValue() override { return jsc_value_is_number(value_) ? jsc_value_to_double(value_) : 0.0; }
  // Converts only strings and dates. A date gives its ISO text, or an empty string if it is
  // invalid; a number gives an empty string rather than its digits.
  CefString GetStringValue() override {
    if (IsDate()) {
      JSCValue* iso = jsc_value_object_invoke_method(value_, "toISOString", G_TYPE_NONE);
      CefString out;
      if (iso && jsc_value_is_string(iso)) out = ToCefString(iso);
      if (iso) g_object_unref(iso);
      jsc_context_clear_exception(jsc_value_get_context(value_));  // invalid dates throw
      return out;
    }
    return IsString() ? ToCefString(value_) : CefString();
  }

  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

  bool HasValue(const CefString& key) override {
    return jsc_value_is_object(value_) && jsc_value_object_has_property(value_, key.ToString().c_str());
  }
  bool DeleteValue(const CefString& key) override {
    return jsc_value_is_object(value_) && jsc_value_object_delete_property(value_, key.ToString().c_str());
  }
  // Null when this value is not an object; a missing property comes back as a wrapped undefined
  // instead.
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    if (!jsc_value_is_object(value_)) return nullptr;
    JSCValue* v = jsc_value_object_get_property(value_, key.ToString().c_str());
    return Adopt(v);
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    if (!jsc_value_is_object(value_) || index < 0) return nullptr;
    JSCValue* v = jsc_value_object_get_property_at_index(value_, static_cast<guint>(index));
    return Adopt(v);
  }
  // Defines an own data property rather than assigning, so a setter on the prototype chain does
  // not run.
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) override {
    JSCValue* v = UnwrapValue(value);
    if (!jsc_value_is_object(value_) || !v) return false;
    int flags = 0;
    // The attributes say what is forbidden and the flags what is allowed, so each test is
    // inverted. With no attribute all three flags are set; READONLY alone leaves enumerable and
    // configurable.
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= JSC_VALUE_PROPERTY_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
    jsc_value_object_define_property_data(value_, key.ToString().c_str(), static_cast<JSCValuePropertyFlags>(flags), v);
    // Taking the error also clears it, so a refused definition shows up only as false and not as
    // an exception in the script.
    return !TakeException(jsc_value_get_context(value_));
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    JSCValue* v = UnwrapValue(value);
    if (!jsc_value_is_object(value_) || !v || index < 0) return false;
    // A plain assignment, unlike the named form, and so without attributes.
    jsc_value_object_set_property_at_index(value_, static_cast<guint>(index), v);
    return !TakeException(jsc_value_get_context(value_));
  }
  bool GetKeys(std::vector<CefString>& keys) override {
    keys.clear();
    if (!jsc_value_is_object(value_)) return false;
    gchar** names = jsc_value_object_enumerate_properties(value_);
    // `names` is null when there are no enumerable properties, which counts as success with an
    // empty list.
    for (gchar** n = names; n && *n; ++n) keys.emplace_back(std::string_view(*n));
    g_strfreev(names);
    return true;
  }
  int GetArrayLength() override {
    if (!jsc_value_is_array(value_)) return 0;
    JSCValue* len = jsc_value_object_get_property(value_, "length");
    int n = len ? jsc_value_to_int32(len) : 0;
    if (len) g_object_unref(len);
    return n;
  }
  CefString GetFunctionName() override {
    if (!IsFunction()) return CefString();
    CefRefPtr<CefV8Value> name = GetValue("name");
    return name ? name->GetStringValue() : CefString();
  }
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override {
    return Call(object, arguments);
  }
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override {
    // `context` only becomes the entered one for the duration of the call; the function itself
    // still runs in the context its value belongs to. Enter fails on an invalidated context, and
    // then nothing is called and no Exit is due.
    if (!context || !context->Enter()) return nullptr;
    CefRefPtr<CefV8Value> r = Call(object, arguments);
    context->Exit();
    return r;
  }

 private:
  // JavaScriptCore's conversion to UTF-8 stops at an unpaired surrogate, so a string goes
  // through the script's own well-formed conversion (each lone surrogate becomes U+FFFD) first.
  static CefString ToCefString(JSCValue* v) {
    JSCValue* whole = WellFormed(v);
    gchar* s = jsc_value_to_string(whole ? whole : v);
    if (whole) g_object_unref(whole);
    CefString out(s ? std::string_view(s) : std::string_view());
    g_free(s);
    return out;
  }
  // A new reference to the well-formed copy of string `v`, or null (then `v` is used as it is).
  static JSCValue* WellFormed(JSCValue* v) {
    if (!jsc_value_is_string(v)) return nullptr;
    JSCContext* ctx = jsc_value_get_context(v);
    // The conversion function is kept by the context's wrapper, never on the JavaScriptCore
    // context itself: a value holds its context, so a context holding a value of its own would
    // never be freed, and with it the whole document of a page that was reloaded.
    V8ContextImpl* impl = V8ContextImpl::Find(ctx);
    // Without a wrapper there is nowhere to keep the function, so it is built for this one call.
    JSCValue* convert = impl ? impl->well_formed() : nullptr;
    // A pending exception of the caller must survive this call.
    JSCException* outer = jsc_context_get_exception(ctx);
    // Clearing drops the context's reference, so the error needs one of ours to be thrown again
    // below.
    if (outer) g_object_ref(outer);
    jsc_context_clear_exception(ctx);
    JSCValue* made = nullptr;
    if (!convert) {
      // The pattern serves engines without toWellFormed. It matches a high surrogate with no low
      // one after it, or a low one with no high one before it; a proper pair is left alone.
      made = jsc_context_evaluate(
          ctx,
          "(function (s) { return typeof s.toWellFormed === 'function' ? s.toWellFormed() : "
          "s.replace(/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g, "
          "'\\uFFFD'); })",
          -1);
      // If the evaluation gave no function, `convert` stays null and the caller falls back to the
      // unconverted string.
      if (made && !jsc_value_is_function(made)) g_clear_object(&made);
      if (made && impl) impl->set_well_formed(made);
      convert = made;
    }
    JSCValue* out = convert ? jsc_value_function_call(convert, JSC_TYPE_VALUE, v, G_TYPE_NONE) : nullptr;
    if (made) g_object_unref(made);  // the wrapper, when there is one, took its own reference
    // Errors of the conversion itself are dropped before the caller's is put back.
    jsc_context_clear_exception(ctx);
    if (outer) {
      jsc_context_throw_exception(ctx, outer);
      g_object_unref(outer);
    }
    if (out && !jsc_value_is_string(out)) g_clear_object(&out);
    return out;
  }
  // For results that arrive with a reference of their own: the wrapper takes another, so the first
  // is released. Use WrapValue for borrowed values.
  static CefRefPtr<CefV8Value> Adopt(JSCValue* v) {
    if (!v) return nullptr;
    CefRefPtr<CefV8Value> out = new V8ValueImpl(v);
    g_object_unref(v);
    return out;
  }

  // Null means failure; HasException then tells a script error from a value that is not a
  // function, as the stored exception is reset before that check.
  CefRefPtr<CefV8Value> Call(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) {
    exception_ = nullptr;
    if (!IsFunction()) return nullptr;
    JSCContext* ctx = jsc_value_get_context(value_);
    // A pending exception from the caller must not be mistaken for this call's.
    JSCException* outer = jsc_context_get_exception(ctx);
    if (outer) g_object_ref(outer);
    jsc_context_clear_exception(ctx);
    std::vector<JSCValue*> args;
    // Only the undefined values made here need releasing; the other arguments are borrowed from
    // their wrappers.
    std::vector<JSCValue*> owned;
    for (const auto& a : arguments) {
      JSCValue* v = UnwrapValue(a);
      // A null argument is passed as undefined, so the later ones keep their positions.
      if (!v) owned.push_back(v = jsc_value_new_undefined(ctx));
      args.push_back(v);
    }
    JSCValue* result;
    if (object && UnwrapValue(object)) {
      // Function.prototype.call with the receiver first.
      std::vector<JSCValue*> call_args;
      call_args.push_back(UnwrapValue(object));
      call_args.insert(call_args.end(), args.begin(), args.end());
      // With arguments 1 and 2 this passes object, 1, 2, three values in all.
      result = jsc_value_object_invoke_methodv(value_, "call", static_cast<guint>(call_args.size()), call_args.data());
    } else {
      result = jsc_value_function_callv(value_, static_cast<guint>(args.size()), args.data());
    }
    for (JSCValue* v : owned) g_object_unref(v);
    // Must come before the caller's error is restored, or that one would be reported as this
    // call's.
    exception_ = TakeException(ctx);
    if (outer) {
      jsc_context_throw_exception(ctx, outer);
      g_object_unref(outer);
    }
    if (exception_) {
      // A result can come back even from a call that threw; it is not passed on.
      if (result) g_object_unref(result);
      return nullptr;
    }
    return Adopt(result);
  }

  JSCValue* value_;
  CefRefPtr<CefV8Exception> exception_;
  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

// Native function: the handler and its name travel as the closure's user data.
struct FunctionData {
  CefRefPtr<CefV8Handler> handler;
  CefString name;
};

// Runs when JavaScriptCore lets go of the function, which ends the function's hold on the handler.
void FreeFunctionData(gpointer data) { delete static_cast<FunctionData*>(data); }

// Entry point for script calls to functions made by CreateFunction. It makes the calling context
// current, runs the handler and returns a new reference, which JavaScriptCore takes over.
JSCValue* CallNative(GPtrArray* args, gpointer user_data) {
  auto* data = static_cast<FunctionData*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  V8ContextImpl* impl = V8ContextImpl::Find(ctx);
  CefRefPtr<V8ContextImpl> keep;
  if (!impl) {
    // A context nobody announced (e.g. a released frame's script still running): wrap it for the
    // call so values can be made, but nothing is registered.
    keep = new V8ContextImpl(ctx, nullptr, nullptr);
  } else {
    // Keeps the wrapper alive even if the handler causes its last other reference to be released.
    keep = impl;
  }
  // From here to the pop the handler can create values, since Current finds this context.
  CallStack().push_back(keep);
  CefV8ValueList arguments;
  for (guint i = 0; args && i < args->len; ++i) arguments.push_back(WrapValue(JSC_VALUE(g_ptr_array_index(args, i))));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  // The handler's object is the context's global object, whatever receiver the script used.
  JSCValue* global = jsc_context_get_global_object(ctx);
  CefRefPtr<CefV8Value> object = WrapValue(global);
  g_object_unref(global);
  bool handled = data->handler->Execute(data->name, object, arguments, retval, exception);
  CallStack().pop_back();
  // The constructor put the temporary wrapper in the registry, where nested calls could find it.
  // This takes it out and drops the context, even if the handler kept a reference to the wrapper.
  if (!impl) keep->Invalidate();
  // The exception counts only when the handler reports the call as handled. If it returns false,
  // both its exception and its return value are ignored and the script gets undefined.
  if (handled && !exception.empty()) {
    jsc_context_throw(ctx, exception.ToString().c_str());
    return jsc_value_new_undefined(ctx);
  }
  JSCValue* r = handled ? UnwrapValue(retval) : nullptr;
  // `retval` releases its reference on return, so the script needs one of its own.
  return r ? JSC_VALUE(g_object_ref(r)) : jsc_value_new_undefined(ctx);
}

}  // namespace

V8ContextImpl::V8ContextImpl(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : context_(JSC_CONTEXT(g_object_ref(context))), browser_(browser), frame_(frame) {
  // A later wrapper of the same context replaces an earlier one in the registry.
  Registry()[context_] = this;
}

V8ContextImpl::~V8ContextImpl() { Invalidate(); }

// Takes its own reference; the caller keeps, and must release, the one it has.
void V8ContextImpl::set_well_formed(JSCValue* convert) {
  if (well_formed_) g_object_unref(well_formed_);
  well_formed_ = convert ? JSC_VALUE(g_object_ref(convert)) : nullptr;
}

void V8ContextImpl::Invalidate() {
  // Goes first because the function value holds the context. The rest runs once: a second call,
  // such as the destructor's after an explicit one, returns at the null check.
  g_clear_object(&well_formed_);
  if (!context_) return;
  auto it = Registry().find(context_);
  // The entry may belong to a newer wrapper of the same context, which must stay registered.
  if (it != Registry().end() && it->second == this) Registry().erase(it);
  g_object_unref(context_);
  context_ = nullptr;
}

V8ContextImpl* V8ContextImpl::Find(JSCContext* context) {
  auto it = Registry().find(context);
  return it == Registry().end() ? nullptr : it->second;
}

CefRefPtr<CefV8Value> V8ContextImpl::GetGlobal() {
  if (!context_) return nullptr;
  JSCValue* g = jsc_context_get_global_object(context_);
  CefRefPtr<CefV8Value> out = WrapValue(g);
  g_object_unref(g);
  return out;
}

// A context can be entered more than once; each success needs its own Exit, or the stack keeps the
// wrapper alive.
bool V8ContextImpl::Enter() {
  if (!context_) return false;
  EnteredStack().push_back(this);
  return true;
}

// Removes the innermost entry of this context, which need not be the top: with A, B, A entered,
// Exit on B leaves A, A. False when it was not entered. It works on an invalidated context too, so
// pairs still balance.
bool V8ContextImpl::Exit() {
  auto& stack = EnteredStack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->get() == this) {
      // The base of a reverse iterator points one past its element, hence the step. The erase may
      // release the last reference to this object, so no member is used after it.
      stack.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

// Does not enter the context. On a script error it returns false with `exception` set and `retval`
// null; on an invalidated context both stay null.
bool V8ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                         CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
  retval = nullptr;
  exception = nullptr;
  if (!context_) return false;
  std::string src = code.ToString(), url = script_url.ToString();
  // Lines count from 1, so a start line of 0 or less is raised to 1.
  JSCValue* r = jsc_context_evaluate_with_source_uri(context_, src.c_str(), static_cast<gssize>(src.size()),
                                                     url.c_str(), static_cast<guint>(std::max(start_line, 1)));
  exception = TakeException(context_);
  if (exception) {
    if (r) g_object_unref(r);
    return false;
  }
  retval = WrapValue(r);
  if (r) g_object_unref(r);
  return true;
}

// Adds a reference and leaves the caller's alone. Each call makes a new wrapper, so compare values
// with IsSame and not by wrapper pointer.
CefRefPtr<CefV8Value> WrapValue(JSCValue* value) {
  if (!value) return nullptr;
  return new V8ValueImpl(value);
}

// The result is borrowed and lives as long as the wrapper holds it. Null for a null value or one
// of another implementation.
JSCValue* UnwrapValue(CefRefPtr<CefV8Value> value) {
  auto* impl = dynamic_cast<V8ValueImpl*>(value.get());
  return impl ? impl->jsc() : nullptr;
}

}  // namespace cef_internal

using namespace cef_internal;

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return Current(); }

// Looks at the stacks the other way round from Current: in a native function called from B while A
// is entered, this gives A and GetCurrentContext gives B.
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  if (!EnteredStack().empty() && EnteredStack().back()->IsValid()) return EnteredStack().back();
  return Current();
}

bool CefV8Context::InContext() { return Current() != nullptr; }

namespace {
// Makes a value in the current context; null without one.
template <class F>
CefRefPtr<CefV8Value> Make(F make) {
  JSCContext* ctx = CurrentJsc();
  if (!ctx) return nullptr;
  JSCValue* v = make(ctx);
  CefRefPtr<CefV8Value> out = WrapValue(v);
  // `make` returns a reference it owns; the wrapper has taken another, so this one goes.
  if (v) g_object_unref(v);
  return out;
}
}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return Make([](JSCContext* c) { return jsc_value_new_undefined(c); }); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return Make([](JSCContext* c) { return jsc_value_new_null(c); }); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return Make([value](JSCContext* c) { return jsc_value_new_boolean(c, value); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return Make([value](JSCContext* c) { return jsc_value_new_number(c, value); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return Make([value](JSCContext* c) { return jsc_value_new_number(c, value); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return Make([value](JSCContext* c) { return jsc_value_new_number(c, value); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  std::string s = value.ToString();
  return Make([&s](JSCContext* c) {
    // Passed with its length, so a NUL inside the text does not end the string.
    GBytes* bytes = g_bytes_new(s.data(), s.size());
    JSCValue* v = jsc_value_new_string_from_bytes(c, bytes);
    g_bytes_unref(bytes);
    return v;
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor) {
  // Accessors and interceptors are not supported; null tells the caller, where a plain object
  // would silently ignore them.
  if (accessor || interceptor) return nullptr;
  return Make([](JSCContext* c) { return jsc_value_new_object(c, nullptr, nullptr); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  return Make([length](JSCContext* c) {
    JSCValue* a = jsc_value_new_array(c, G_TYPE_NONE);
    if (length > 0) {
      JSCValue* len = jsc_value_new_number(c, length);
      // Sets the length without creating elements: for 3, GetArrayLength gives 3 while GetKeys
      // finds no index. Zero or a negative length gives an empty array.
      jsc_value_object_set_property(a, "length", len);
      g_object_unref(len);
    }
    return a;
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  if (!handler) return nullptr;
  std::string n = name.ToString();
  return Make([&](JSCContext* c) {
    // Allocated inside the callback, so nothing is left over when there is no current context. The
    // function owns it from the next call on.
    auto* data = new FunctionData{handler, name};
    return jsc_value_new_function_variadic(c, n.c_str(), G_CALLBACK(CallNative), data, FreeFunctionData,
                                           JSC_TYPE_VALUE);
  });
}

CefRefPtr<CefV8Value> CefV8Value::CreateFromJson(const std::string& json) {
  return Make([&json](JSCContext* c) {
    // A pending exception of the caller must survive this call; a parse error leaves none.
    JSCException* outer = jsc_context_get_exception(c);
    if (outer) g_object_ref(outer);
    jsc_context_clear_exception(c);
    JSCValue* v = jsc_value_new_from_json(c, json.c_str());
    // Read before the clear, which would erase the sign of a parse error.
    const bool failed = jsc_context_get_exception(c) != nullptr;
    jsc_context_clear_exception(c);
    if (outer) {
      jsc_context_throw_exception(c, outer);
      g_object_unref(outer);
    }
    // A failed parse gives null, so it cannot be confused with the JSON text null, which gives a
    // wrapped null value.
    if (failed && v) g_clear_object(&v);
    return v;
  });
}
