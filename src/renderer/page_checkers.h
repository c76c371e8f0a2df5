// The checkers of the page functions, made from the shared table of parameter lists: one
// TypeCheckBinding per page name, its kinds and "expected" texts derived from the native types.
// The numeric and bool texts are the ones pages know; strings, maps, lists and reply handles are
// named by a fixed table of ours (the run-time type names of the compiler are mangled).
#ifndef CV_RENDERER_PAGE_CHECKERS_H
#define CV_RENDERER_PAGE_CHECKERS_H

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "page_api/page_function_table.h"
#include "type_check.h"

namespace cv_renderer::page_checkers {

namespace ui = com::corvelant::client::ui;

template <class T>
struct Native;
template <>
struct Native<int> {
  static constexpr ParamKind kind = ParamKind::kInt;
  static std::string name() { return "int"; }
};
template <>
struct Native<ui::uint32> {
  static constexpr ParamKind kind = ParamKind::kUInt;
  static std::string name() { return "unsigned int"; }
};
template <>
struct Native<ui::uint16> {
  static constexpr ParamKind kind = ParamKind::kUInt16;
  static std::string name() { return "unsigned short"; }
};
template <>
struct Native<ui::int64> {
  static constexpr ParamKind kind = ParamKind::kInt64;
  static std::string name() { return "__int64"; }
};
template <>
struct Native<ui::uint64> {
  static constexpr ParamKind kind = ParamKind::kUInt64;
  static std::string name() { return "unsigned __int64"; }
};
template <>
struct Native<double> {
  static constexpr ParamKind kind = ParamKind::kDouble;
  static std::string name() { return "double"; }
};
template <>
struct Native<float> {  // only as a reply value
  static constexpr ParamKind kind = ParamKind::kDouble;
  static std::string name() { return "float"; }
};
template <>
struct Native<bool> {
  static constexpr ParamKind kind = ParamKind::kBool;
  static std::string name() { return "bool"; }
};
template <>
struct Native<ui::string> {
  static constexpr ParamKind kind = ParamKind::kString;
  static std::string name() { return "std::string"; }
};
template <>
struct Native<const ui::string&> {  // only as a reply value
  static constexpr ParamKind kind = ParamKind::kString;
  static std::string name() { return "const std::string&"; }
};
template <>
struct Native<ui::PropertyMap> {
  static constexpr ParamKind kind = ParamKind::kPropertyMap;
  static std::string name() { return "PropertyMap"; }
};

template <class E>
constexpr ParamKind listKind() {
  if constexpr (std::is_same_v<E, ui::string>) return ParamKind::kStringList;
  else if constexpr (std::is_same_v<E, ui::uint16>) return ParamKind::kUInt16List;
  else if constexpr (std::is_same_v<E, ui::uint32>) return ParamKind::kUIntList;
  else if constexpr (std::is_same_v<E, ui::uint64> || std::is_same_v<E, ui::int64>) return ParamKind::kUInt64List;
  else return ParamKind::kPropertyMapList;
}
template <class E>
struct Native<ui::vector<E>> {
  static constexpr ParamKind kind = listKind<E>();
  static std::string name() { return "std::vector<" + Native<E>::name() + ">"; }
};

template <class... R>
std::string joinNames() {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + Native<R>::name()), ...);
  return out;
}
template <class... R>
struct Native<ui::Callback<R...>> {
  static constexpr ParamKind kind = ParamKind::kCallback;
  static std::string name() { return "Callback<" + joinNames<R...>() + ">"; }
};
template <class... R>
struct Native<ui::PersistentCallback<R...>> {
  static constexpr ParamKind kind = ParamKind::kPersistentCallback;
  static std::string name() { return "PersistentCallback<" + joinNames<R...>() + ">"; }
};

template <class... Params>
std::unique_ptr<TypeCheckBindingBase> make() {
  return std::make_unique<TypeCheckBinding>(std::vector<ParamSpec>{ParamSpec{Native<Params>::kind, Native<Params>::name()}...});
}

}  // namespace cv_renderer::page_checkers

#endif  // CV_RENDERER_PAGE_CHECKERS_H
