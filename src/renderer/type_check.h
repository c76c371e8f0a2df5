// Argument checks of page calls: one checker per parameter list, which tests the number of script
// arguments and then each argument's kind against its declared parameter, from the last position
// to the first, and says which positions carry persistent callbacks or 64-bit numbers.
// Main thread of the web process (the checks test script values).
#ifndef CV_RENDERER_TYPE_CHECK_H
#define CV_RENDERER_TYPE_CHECK_H

#include <string>
#include <vector>

#include "cef/cef_v8.h"

namespace cv_renderer {

// The kind of a declared parameter, as far as the page call is concerned.
enum class ParamKind {
  kInt,
  kUInt,
  kUInt16,
  kInt64,
  kUInt64,
  kDouble,
  kBool,
  kString,
  kPropertyMap,
  kStringList,
  kUInt16List,
  kUIntList,
  kUInt64List,
  kPropertyMapList,
  kCallback,
  kPersistentCallback,
};

// One declared parameter: its kind and the text that names its native type in a refusal.
struct ParamSpec {
  ParamKind kind;
  std::string expected;
};

// The name of a script value's kind in a refusal: "Function", "int", "string", "double", "array",
// "object", "null", "undefined", "bool", "date" or "unknown" (first test that holds).
std::string scriptTypeName(CefRefPtr<CefV8Value> value);

// Whether `value` is acceptable for a parameter of `kind`. Numbers are accepted for every numeric
// kind whatever their value; list elements and object members are not examined.
bool accepts(ParamKind kind, CefRefPtr<CefV8Value> value);

// The fixed "expected" text of a kind whose native name does not depend on more than the kind.
// Callbacks are named by their reply values and so carry their own text (see ParamSpec).
std::string expectedTypeName(ParamKind kind);

class TypeCheckBindingBase {
 public:
  virtual ~TypeCheckBindingBase() = default;
  // Empty when the arguments fit, else the refusal text.
  virtual std::string check(const CefV8ValueList& arguments) const = 0;
  // One flag per declared parameter: true where it is a persistent callback.
  virtual std::vector<bool> persistentCallbackMask() const = 0;
  // One flag per declared parameter: true where it is a 64-bit integer, whose numbers must not
  // travel as a 32-bit int unless they fit one.
  virtual std::vector<bool> wideNumberMask() const = 0;
  // One flag per declared parameter: true where it is a list of 64-bit integers.
  virtual std::vector<bool> wideListMask() const = 0;
};

// The checker of one parameter list.
class TypeCheckBinding final : public TypeCheckBindingBase {
 public:
  explicit TypeCheckBinding(std::vector<ParamSpec> params) : params_(std::move(params)) {}

  std::string check(const CefV8ValueList& arguments) const override;
  std::vector<bool> persistentCallbackMask() const override;
  std::vector<bool> wideNumberMask() const override;
  std::vector<bool> wideListMask() const override;

  const std::vector<ParamSpec>& params() const { return params_; }

  // The refusal at one position, empty when the argument is acceptable.
  std::string checkArgument(size_t position, CefRefPtr<CefV8Value> value) const;

 private:
  std::vector<ParamSpec> params_;
};

}  // namespace cv_renderer

#endif  // CV_RENDERER_TYPE_CHECK_H
