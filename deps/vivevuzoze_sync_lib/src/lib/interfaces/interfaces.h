// The abstract string, list and map types through which the UI glue, the account manager and the
// sync library pass data, so that each side allocates and frees only its own objects. The order
// of the virtual operations is the contract both sides are built against: never reorder them.
//
// Sizes and indexes are unsigned 64-bit; texts are byte strings that may hold NUL bytes. A
// "position" is a pointer into a vector's array of element pointers and is invalidated by any
// change of the vector. `release` ends an object created on the heap; an object on the stack is
// never released.
#pragma once

#include <cstdint>

namespace com::corvelant::interfaces {

class IConst_String {
 public:
  virtual void release() = 0;
  virtual const char* c_str() const = 0;  // NUL-terminated
  virtual const char* data() const = 0;   // the same pointer as c_str
  virtual uint64_t size() const = 0;      // bytes, without the terminating NUL
  virtual ~IConst_String() = default;
};

// Index errors throw std::out_of_range "invalid string position" (insert, replace, erase) or
// "subpos out of range" (the source index of the five-argument replace); counts beyond the end
// are cut to the end.
class IString : public IConst_String {
 public:
  using IConst_String::data;
  virtual char* data() = 0;
  virtual IString& append(const char* p, uint64_t n) = 0;
  virtual IString& assign(const char* p, uint64_t n) = 0;
  virtual void push_back(char c) = 0;
  virtual IString& insert(uint64_t index, const char* p, uint64_t n) = 0;
  virtual IString& replace(uint64_t index, uint64_t count, const IConst_String& source, uint64_t source_index,
                           uint64_t source_length) = 0;
  virtual IString& replace(uint64_t index, uint64_t count, const IConst_String& source) = 0;
  virtual IString& replace(uint64_t index, uint64_t count, const char* p, uint64_t n) = 0;
  virtual IString& erase(uint64_t index, uint64_t count) = 0;
  virtual void resize(uint64_t size, char fill) = 0;
  virtual void clear() = 0;
  virtual void swap(IString& other) = 0;
  virtual void pop_back() = 0;  // nothing on an empty string
};

// A read-only list of element pointers; P is `T const*`.
template <class P>
class IConst_Vector {
 public:
  virtual void release() = 0;
  virtual const P& at(uint64_t index) const = 0;  // std::out_of_range beyond the size
  virtual const P* begin() const = 0;
  virtual const P* data() const = 0;
  virtual const P* end() const = 0;
  virtual uint64_t size() const = 0;
  virtual ~IConst_Vector() = default;
};

// A mutable list of strings; P is `IString* const`. Not derived from IConst_Vector, though its
// first six operations mirror it.
template <class P>
class IVector {
 public:
  virtual void release() = 0;
  virtual P& at(uint64_t index) = 0;  // std::out_of_range beyond the size
  virtual P* begin() = 0;
  virtual P* data() = 0;
  virtual P* last() = 0;  // the last element pointer; nullptr when empty
  virtual uint64_t size() const = 0;
  virtual void clear() = 0;
  virtual P* insert(P* position, const IConst_String& value) = 0;
  virtual P* erase(P* first, P* last) = 0;
  virtual P* erase(P* position) = 0;
  virtual void push_back(const IConst_String& value) = 0;
  virtual void pop_back() = 0;  // nothing on an empty vector
  virtual void resize(uint64_t count) = 0;
  virtual ~IVector() = default;
};

template <class K, class V>
class IMap_Iterator_Impl {
 public:
  virtual void release() = 0;
  virtual const K* key() const = 0;  // nullptr at the end position
  virtual V* value() = 0;            // nullptr at the end position
  virtual void next() = 0;           // stays at the end position
  virtual void previous() = 0;       // stays at the first entry
  virtual IMap_Iterator_Impl* clone() const = 0;
  virtual bool equals(const IMap_Iterator_Impl& other) const = 0;
  virtual ~IMap_Iterator_Impl() = default;
};

// An ordered map. Every iterator it returns is a new heap object the caller releases.
template <class K, class V>
class IMap {
 public:
  using Iterator = IMap_Iterator_Impl<K, V>;
  virtual ~IMap() = default;
  virtual uint64_t size() const = 0;
  virtual void clear() = 0;
  virtual Iterator* begin() = 0;
  virtual Iterator* insert(const K& key, const V& value) = 0;  // an existing entry keeps its value
  virtual Iterator* find(const K& key) = 0;                     // the end position when absent
  virtual Iterator* begin() const = 0;
  virtual Iterator* end() const = 0;
  virtual bool empty() const = 0;
  virtual IMap& assign(const IMap& other) = 0;
};

}  // namespace com::corvelant::interfaces
