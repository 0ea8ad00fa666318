#pragma once
// Reference counting in the shape the shell is written against: objects
// derive from CefBaseRefCounted and are held by CefRefPtr, which may be made
// from a raw pointer returned by new.
#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
 public:
  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference (the object is gone then, or on
  // its way to the thread where it ends).
  bool Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Destroy();
      return true;
    }
    return false;
  }
  bool HasOneRef() const { return refs_.load(std::memory_order_acquire) == 1; }

 protected:
  CefBaseRefCounted() = default;
  virtual ~CefBaseRefCounted() = default;
  // Ends the object once nobody holds it: at once, on the releasing thread,
  // unless a class says otherwise (CefDeleteOnUiThread, cef_task.h).
  virtual void Destroy() const { delete this; }
  CefBaseRefCounted(const CefBaseRefCounted&) = delete;
  CefBaseRefCounted& operator=(const CefBaseRefCounted&) = delete;

 private:
  mutable std::atomic<int> refs_{0};
};

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CefRefPtr() {
    if (p_) p_->Release();
  }
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const CefRefPtr& o) const { return p_ == o.p_; }
  bool operator!=(const CefRefPtr& o) const { return p_ != o.p_; }
  bool operator<(const CefRefPtr& o) const { return p_ < o.p_; }

 private:
  T* p_ = nullptr;
};
