// Script values, contexts and native functions in the renderer (WebKit's web process), over
// the JavaScriptCore GLib interface. Everything here runs on the web process's main thread.
//
// Decided here:
// - Numbers: every number IsDouble; IsInt for integral values in [-2^31, 2^31); IsUInt for
//   integral values in [0, 2^32) (-0 counts as 0). GetIntValue/GetUIntValue convert like the
//   script's ToInt32/ToUint32, so 1.5 reads as 1.
// - A Date is only a date: IsDate true, IsObject and IsString false. Arrays and functions are
//   objects too (IsObject true), as in script. GetStringValue of a date is its ISO 8601 text;
//   of any other non-string, empty.
// - Strings cross JavaScriptCore's interface as UTF-8: an unpaired surrogate in a page string
//   arrives as U+FFFD, with the rest of the string kept; one in a native string reaches the page
//   as U+FFFD too.
// - Creating a value needs a current context: inside a native function's call, or between a
//   context's Enter and Exit (OnContextCreated and OnContextReleased run with their context
//   entered). Without one the Create functions return null.
// - A native function's handler gets the context's global object as `object` (JavaScriptCore's
//   interface does not pass the receiver). When Execute sets `exception`, a plain Error with
//   that text is thrown into the calling script; when it returns false or leaves `retval`
//   null, the call yields undefined.
// - Accessors and interceptors are not offered: CreateObject takes null for both.
// - ExecuteFunction catches what the called script throws (HasException/GetException) and
//   returns null then.
// - A context is created at each "window-object-cleared" of a frame and released at the next one
//   for the same frame, or when the frame or its page goes away.
#ifndef CV_PLATFORM_CEF_V8_H
#define CV_PLATFORM_CEF_V8_H

#include <cstdint>
#include <string>
#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_browser.h"
#include "cef/cef_string.h"

class CefV8Value;
class CefV8Exception;

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

typedef enum {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the running native function, else the innermost entered one; null outside.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // The innermost context entered with Enter, else the current context.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Enter/Exit nest; each Enter needs one Exit. False when the context was released.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
  // Runs script; false with `exception` set when it threw.
  virtual bool Eval(const CefString& code, const CefString& script_url, int start_line,
                    CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) = 0;
};

class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

class CefV8Accessor : public virtual CefBaseRefCounted {};
class CefV8Interceptor : public virtual CefBaseRefCounted {};

class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetMessage() = 0;
  virtual CefString GetScriptResourceName() = 0;
  virtual int GetLineNumber() = 0;
};

class CefV8StackTrace : public virtual CefBaseRefCounted {
 public:
  virtual int GetFrameCount() = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);
  // Not part of the object model the program uses; for converting whole value trees at once.
  // The value that JSON text `json` describes, made in one step; null without a current context
  // or when the text is not JSON (a pending exception of the caller stays pending).
  static CefRefPtr<CefV8Value> CreateFromJson(const std::string& json);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsDate() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsArrayBuffer() = 0;
  virtual bool IsFunction() = 0;
  // The same script value (identity for objects, equal value for primitives).
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;

  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;

  virtual bool HasValue(const CefString& key) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  // Undefined for a missing property; null when this is not an object.
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  // attribute: V8_PROPERTY_ATTRIBUTE_* bits (READONLY: not writable; DONTENUM: not enumerable;
  // DONTDELETE: not configurable). False when this is not an object.
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  // Own enumerable property names, in the script's order.
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  virtual int GetArrayLength() = 0;
  virtual CefString GetFunctionName() = 0;
  // `object` null: no receiver. Null result when the function threw (see HasException).
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) = 0;
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                           CefRefPtr<CefV8Value> object,
                                                           const CefV8ValueList& arguments) = 0;
};

inline CefRefPtr<CefV8Value> cef_v8value_create_function(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  return CefV8Value::CreateFunction(name, handler);
}
inline CefRefPtr<CefV8Value> cef_v8value_create_string(const CefString& value) {
  return CefV8Value::CreateString(value);
}
inline CefRefPtr<CefV8Context> cef_v8context_get_current_context() { return CefV8Context::GetCurrentContext(); }

#endif  // CV_PLATFORM_CEF_V8_H
