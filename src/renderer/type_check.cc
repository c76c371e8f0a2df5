#include "type_check.h"

namespace cv_renderer {

std::string scriptTypeName(CefRefPtr<CefV8Value> v) {
  if (!v) return "unknown";
  if (v->IsFunction()) return "Function";
  if (v->IsInt() || v->IsUInt()) return "int";
  if (v->IsString()) return "string";
  if (v->IsDouble()) return "double";
  if (v->IsArray()) return "array";
  if (v->IsObject()) return "object";
  if (v->IsNull()) return "null";
  if (v->IsUndefined()) return "undefined";
  if (v->IsBool()) return "bool";
  if (v->IsDate()) return "date";
  return "unknown";
}

bool accepts(ParamKind kind, CefRefPtr<CefV8Value> v) {
  if (!v) return false;
  switch (kind) {
    case ParamKind::kInt:
    case ParamKind::kUInt:
    case ParamKind::kUInt16:
    case ParamKind::kInt64:
    case ParamKind::kUInt64:
    case ParamKind::kDouble:
      return v->IsInt() || v->IsUInt() || v->IsDouble();
    case ParamKind::kBool:
      return v->IsBool();
    case ParamKind::kString:
      return v->IsString();
    case ParamKind::kPropertyMap:
      return v->IsObject();
    case ParamKind::kStringList:
    case ParamKind::kUInt16List:
    case ParamKind::kUIntList:
    case ParamKind::kUInt64List:
    case ParamKind::kPropertyMapList:
      return v->IsArray();
    case ParamKind::kCallback:
    case ParamKind::kPersistentCallback:
      return v->IsFunction();
  }
  return false;
}

// The numeric and bool texts are those pages already know; the others name our native types.
std::string expectedTypeName(ParamKind kind) {
  switch (kind) {
    case ParamKind::kInt: return "int";
    case ParamKind::kUInt: return "unsigned int";
    case ParamKind::kUInt16: return "unsigned short";
    case ParamKind::kInt64: return "__int64";
    case ParamKind::kUInt64: return "unsigned __int64";
    case ParamKind::kDouble: return "double";
    case ParamKind::kBool: return "bool";
    case ParamKind::kString: return "std::string";
    case ParamKind::kPropertyMap: return "PropertyMap";
    case ParamKind::kStringList: return "std::vector<std::string>";
    case ParamKind::kUInt16List: return "std::vector<unsigned short>";
    case ParamKind::kUIntList: return "std::vector<unsigned int>";
    case ParamKind::kUInt64List: return "std::vector<unsigned __int64>";
    case ParamKind::kPropertyMapList: return "std::vector<PropertyMap>";
    case ParamKind::kCallback: return "Callback<>";
    case ParamKind::kPersistentCallback: return "PersistentCallback<>";
  }
  return "unknown";
}

std::string TypeCheckBinding::checkArgument(size_t position, CefRefPtr<CefV8Value> value) const {
  const ParamSpec& p = params_[position];
  if (accepts(p.kind, value)) return {};
  return "Argument " + std::to_string(position) + " has wrong type " + scriptTypeName(value) + ", expected " +
         p.expected;
}

std::string TypeCheckBinding::check(const CefV8ValueList& arguments) const {
  if (arguments.size() < params_.size()) return "Not enough arguments";
  if (arguments.size() > params_.size()) return "Too many arguments";
  // From the last position down: with several wrong arguments the highest one is named.
  for (size_t i = params_.size(); i-- > 0;) {
    std::string refusal = checkArgument(i, arguments[i]);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

std::vector<bool> TypeCheckBinding::persistentCallbackMask() const {
  std::vector<bool> mask;
  for (const ParamSpec& p : params_) mask.push_back(p.kind == ParamKind::kPersistentCallback);
  return mask;
}

std::vector<bool> TypeCheckBinding::wideNumberMask() const {
  std::vector<bool> mask;
  for (const ParamSpec& p : params_) mask.push_back(p.kind == ParamKind::kInt64 || p.kind == ParamKind::kUInt64);
  return mask;
}

std::vector<bool> TypeCheckBinding::wideListMask() const {
  std::vector<bool> mask;
  for (const ParamSpec& p : params_) mask.push_back(p.kind == ParamKind::kUInt64List);
  return mask;
}

}  // namespace cv_renderer
