// Reference counting of every object the browser layer hands out or takes in.
//
// Objects derive from CefBaseRefCounted and are held by CefRefPtr. Counts are atomic, so a
// reference may be taken and dropped on any thread; the object is deleted by the Release that
// brings its count to zero, on the thread that made it. A class that must die on the UI thread
// uses IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD: a last Release elsewhere posts the deletion
// there (or deletes at once when no UI thread runs any more, so nothing leaks at shutdown).
#ifndef CV_PLATFORM_CEF_BASE_H
#define CV_PLATFORM_CEF_BASE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this call deleted the object.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The atomic count behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 private:
  mutable std::atomic<int> count_{0};
};

namespace cef_internal {
// Runs `deleter` on the UI thread: at once when called there or when no UI thread runs.
void DeleteOnUiThread(std::function<void()> deleter);
}  // namespace cef_internal

// The four counting operations over a CefRefCount member; `destroy` deletes `self`.
#define CEF_REFCOUNTING_WITH(ClassName, destroy)                                   \
 public:                                                                           \
  void AddRef() const override { ref_count_.AddRef(); }                            \
  bool Release() const override {                                                  \
    if (!ref_count_.Release()) return false;                                       \
    const ClassName* self = static_cast<const ClassName*>(this);                   \
    destroy;                                                                       \
    return true;                                                                   \
  }                                                                                \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }               \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                   \
 private:                                                                          \
  CefRefCount ref_count_

#define IMPLEMENT_REFCOUNTING(ClassName) CEF_REFCOUNTING_WITH(ClassName, delete self)
#define IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(ClassName) \
  CEF_REFCOUNTING_WITH(ClassName, cef_internal::DeleteOnUiThread([self] { delete self; }))

// Counted handle; a default or null handle holds nothing.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  template <class U>
  CefRefPtr(CefRefPtr<U>&& o) noexcept : ptr_(o.release_unowned()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(T* p) {
    CefRefPtr tmp(p);
    swap(tmp);
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& o) { return *this = o.ptr_; }
  CefRefPtr& operator=(CefRefPtr&& o) noexcept {
    CefRefPtr tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  template <class U>
  CefRefPtr& operator=(const CefRefPtr<U>& o) {
    return *this = o.get();
  }
  CefRefPtr& operator=(std::nullptr_t) {
    CefRefPtr tmp;
    swap(tmp);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  operator T*() const { return ptr_; }
  void swap(CefRefPtr& o) noexcept { std::swap(ptr_, o.ptr_); }
  void reset() { *this = nullptr; }

  // Gives up the reference without releasing it; used by the converting move only.
  T* release_unowned() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

#endif  // CV_PLATFORM_CEF_BASE_H
