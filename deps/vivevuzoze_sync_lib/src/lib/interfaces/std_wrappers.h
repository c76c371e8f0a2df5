// The interface types over standard containers. The string adapters either own their string
// (`std::string`, `std::string const`) or refer to a caller's string (`std::string&`,
// `std::string const&`), which must outlive them and which `release` never frees.
//
// In both vector adapters element pointer i is always the address of element i: operations
// that keep the element storage in place only adjust the pointer list's length, and any that
// moves the storage (growth, resize) rebuilds the whole pointer list.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interfaces/interfaces.h"

namespace com::corvelant::interfaces {

namespace detail {
template <class T, class Self>
concept not_self = !std::is_same_v<std::remove_cvref_t<T>, Self>;
[[noreturn]] inline void invalid_position() { throw std::out_of_range("invalid string position"); }
}  // namespace detail

template <class S>
class Std_Wrapper_Const_String final : public IConst_String {
  static_assert(std::is_same_v<S, std::string const> || std::is_same_v<S, std::string const&>);

 public:
  template <detail::not_self<Std_Wrapper_Const_String> T>
  explicit Std_Wrapper_Const_String(T&& s) : value_(std::forward<T>(s)) {}
  Std_Wrapper_Const_String(const char* p, uint64_t n) requires(!std::is_reference_v<S>) : value_(p, n) {}
  Std_Wrapper_Const_String(const Std_Wrapper_Const_String& other) : IConst_String(), value_(other.value_) {}

  void release() override { delete this; }
  const char* c_str() const override { return value_.c_str(); }
  const char* data() const override { return value_.data(); }
  uint64_t size() const override { return value_.size(); }
  const std::string& str() const { return value_; }

 private:
  S value_;
};

template <class S>
class Std_Wrapper_String final : public IString {
  static_assert(std::is_same_v<S, std::string> || std::is_same_v<S, std::string&>);

 public:
  Std_Wrapper_String() requires(!std::is_reference_v<S>) = default;
  template <detail::not_self<Std_Wrapper_String> T>
  explicit Std_Wrapper_String(T&& s) : value_(std::forward<T>(s)) {}
  Std_Wrapper_String(const char* p, uint64_t n) requires(!std::is_reference_v<S>) : value_(p, n) {}

  void release() override { delete this; }
  const char* c_str() const override { return value_.c_str(); }
  const char* data() const override { return value_.data(); }
  uint64_t size() const override { return value_.size(); }
  char* data() override { return value_.data(); }
  IString& append(const char* p, uint64_t n) override {
    value_.append(p, n);
    return *this;
  }
  IString& assign(const char* p, uint64_t n) override {
    value_.assign(p, n);
    return *this;
  }
  void push_back(char c) override { value_.push_back(c); }
  IString& insert(uint64_t index, const char* p, uint64_t n) override {
    if (index > value_.size()) detail::invalid_position();
    value_.insert(index, p, n);
    return *this;
  }
  IString& replace(uint64_t index, uint64_t count, const IConst_String& source, uint64_t source_index,
                   uint64_t source_length) override {
    if (source_index > source.size()) throw std::out_of_range("subpos out of range");
    source_length = std::min(source_length, source.size() - source_index);
    return replace(index, count, source.data() + source_index, source_length);
  }
  IString& replace(uint64_t index, uint64_t count, const IConst_String& source) override {
    return replace(index, count, source.data(), source.size());
  }
  IString& replace(uint64_t index, uint64_t count, const char* p, uint64_t n) override {
    if (index > value_.size()) detail::invalid_position();
    value_.replace(index, count, p, n);
    return *this;
  }
  IString& erase(uint64_t index, uint64_t count) override {
    if (index > value_.size()) detail::invalid_position();
    value_.erase(index, count);
    return *this;
  }
  void resize(uint64_t size, char fill) override { value_.resize(size, fill); }
  void clear() override { value_.clear(); }
  // Through the other object's own operations, so each side touches only its own storage.
  void swap(IString& other) override {
    std::string copy(other.data(), other.size());
    other.assign(value_.data(), value_.size());
    value_ = std::move(copy);
  }
  void pop_back() override {
    if (!value_.empty()) value_.pop_back();
  }
  const std::string& str() const { return value_; }

 private:
  S value_;
};

// A read-only list over elements of type W (which implements I).
template <class I, class W>
class Std_Wrapper_IConst_Vector final : public IConst_Vector<const I*> {
 public:
  using P = const I*;
  Std_Wrapper_IConst_Vector() = default;
  // Each value constructs one element (for string lists: an owning copy of each string).
  template <class Range>
  explicit Std_Wrapper_IConst_Vector(const Range& values) {
    elements_.reserve(std::size(values));
    for (const auto& v : values) elements_.emplace_back(v);
    rebuild();
  }
  Std_Wrapper_IConst_Vector(const Std_Wrapper_IConst_Vector& other) : elements_(other.elements_) { rebuild(); }
  Std_Wrapper_IConst_Vector& operator=(const Std_Wrapper_IConst_Vector&) = delete;

  template <class... Args>
  void emplace_back(Args&&... args) {
    const auto capacity = elements_.capacity();
    elements_.emplace_back(std::forward<Args>(args)...);
    if (elements_.capacity() != capacity) {
      rebuild();
    } else {
      pointers_.push_back(&elements_.back());
    }
  }

  void release() override { delete this; }
  const P& at(uint64_t index) const override { return pointers_.at(index); }
  const P* begin() const override { return pointers_.data(); }
  const P* data() const override { return pointers_.data(); }
  const P* end() const override { return pointers_.data() + pointers_.size(); }
  uint64_t size() const override { return pointers_.size(); }

 private:
  void rebuild() {
    pointers_.clear();
    pointers_.reserve(elements_.size());
    for (auto& e : elements_) pointers_.push_back(&e);
  }
  std::vector<W> elements_;
  std::vector<P> pointers_;
};

template <class I, class W>
class Std_Wrapper_IVector;

template <>
class Std_Wrapper_IVector<IString, Std_Wrapper_String<std::string>> final : public IVector<IString* const> {
 public:
  using P = IString* const;
  using W = Std_Wrapper_String<std::string>;
  Std_Wrapper_IVector() = default;
  Std_Wrapper_IVector(const Std_Wrapper_IVector&) = delete;
  Std_Wrapper_IVector& operator=(const Std_Wrapper_IVector&) = delete;

  void release() override { delete this; }
  P& at(uint64_t index) override { return pointers_.at(index); }
  P* begin() override { return pointers_.data(); }
  P* data() override { return pointers_.data(); }
  P* last() override { return pointers_.empty() ? nullptr : pointers_.data() + pointers_.size() - 1; }
  uint64_t size() const override { return pointers_.size(); }
  void clear() override {
    elements_.clear();
    pointers_.clear();
  }
  P* insert(P* position, const IConst_String& value) override {
    const size_t index = index_of(position);
    const auto capacity = elements_.capacity();
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), W(value.data(), value.size()));
    grown(capacity);
    return pointers_.data() + index;
  }
  P* erase(P* first, P* last) override {
    const size_t from = index_of(first);
    const size_t to = index_of(last);
    if (to < from) throw std::out_of_range("invalid vector range");
    elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(from),
                    elements_.begin() + static_cast<std::ptrdiff_t>(to));
    pointers_.resize(elements_.size());
    return pointers_.data() + from;
  }
  P* erase(P* position) override {
    const size_t index = index_of(position);
    if (index >= elements_.size()) throw std::out_of_range("invalid vector position");
    return erase(position, position + 1);
  }
  void push_back(const IConst_String& value) override {
    const auto capacity = elements_.capacity();
    elements_.emplace_back(value.data(), value.size());
    grown(capacity);
  }
  void pop_back() override {
    if (elements_.empty()) return;
    elements_.pop_back();
    pointers_.pop_back();
  }
  void resize(uint64_t count) override {
    elements_.resize(count);
    rebuild();
  }

 private:
  size_t index_of(P* position) const {
    const auto index = position - pointers_.data();
    if (index < 0 || static_cast<size_t>(index) > pointers_.size()) throw std::out_of_range("invalid vector position");
    return static_cast<size_t>(index);
  }
  void grown(size_t old_capacity) {
    if (elements_.capacity() != old_capacity) {
      rebuild();
    } else {
      pointers_.push_back(&elements_.back());
    }
  }
  void rebuild() {
    pointers_.clear();
    pointers_.reserve(elements_.size());
    for (auto& e : elements_) pointers_.push_back(&e);
  }
  std::vector<W> elements_;
  std::vector<IString*> pointers_;
};

template <class K, class V>
class Std_Wrapper_IMap;

template <class K, class V>
class Std_Wrapper_IMap_Iterator_Impl final : public IMap_Iterator_Impl<K, V> {
 public:
  using Map = std::map<K, V>;
  Std_Wrapper_IMap_Iterator_Impl(Map* map, typename Map::iterator it) : map_(map), it_(it) {}

  void release() override { delete this; }
  const K* key() const override { return it_ == map_->end() ? nullptr : &it_->first; }
  V* value() override { return it_ == map_->end() ? nullptr : &it_->second; }
  void next() override {
    if (it_ != map_->end()) ++it_;
  }
  void previous() override {
    if (it_ != map_->begin()) --it_;
  }
  IMap_Iterator_Impl<K, V>* clone() const override { return new Std_Wrapper_IMap_Iterator_Impl(map_, it_); }
  bool equals(const IMap_Iterator_Impl<K, V>& other) const override {
    auto* o = dynamic_cast<const Std_Wrapper_IMap_Iterator_Impl*>(&other);
    return o != nullptr && o->map_ == map_ && o->it_ == it_;
  }

 private:
  Map* map_;
  typename Map::iterator it_;
};

template <class K, class V>
class Std_Wrapper_IMap final : public IMap<K, V> {
 public:
  using Iterator = IMap_Iterator_Impl<K, V>;
  using Impl = Std_Wrapper_IMap_Iterator_Impl<K, V>;

  uint64_t size() const override { return map_.size(); }
  void clear() override { map_.clear(); }
  Iterator* begin() override { return new Impl(&map_, map_.begin()); }
  Iterator* insert(const K& key, const V& value) override {
    return new Impl(&map_, map_.emplace(key, value).first);
  }
  Iterator* find(const K& key) override { return new Impl(&map_, map_.find(key)); }
  Iterator* begin() const override { return new Impl(&map_, map_.begin()); }
  Iterator* end() const override { return new Impl(&map_, map_.end()); }
  bool empty() const override { return map_.empty(); }
  // Only another Std_Wrapper_IMap can be copied from; any other implementation is refused.
  IMap<K, V>& assign(const IMap<K, V>& other) override {
    auto* o = dynamic_cast<const Std_Wrapper_IMap*>(&other);
    if (o == nullptr) throw std::invalid_argument("assign needs a map of the same kind");
    if (o != this) map_ = o->map_;
    return *this;
  }
  const std::map<K, V>& std_map() const { return map_; }

 private:
  mutable std::map<K, V> map_;
};

}  // namespace com::corvelant::interfaces
