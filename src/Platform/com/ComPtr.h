// ComPtr<T>: the owning smart pointer for COM interfaces. It holds one
// reference to the object it points at and releases it when it lets go.
// A ComPtr is used by one thread at a time; the object it points at decides
// its own thread rules.
#pragma once

#include <utility>

#include "com/Unknown.h"

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p` (which may be null).
  ComPtr(T* p) : m_p(p) { AddRefHeld(); }
  ComPtr(const ComPtr& other) : m_p(other.m_p) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  template <typename U>
  ComPtr(const ComPtr<U>& other) : m_p(other.Get()) {
    AddRefHeld();
  }
  ~ComPtr() { ReleaseHeld(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // Releases the held reference and leaves the pointer null.
  void Reset() {
    T* old = m_p;
    m_p = nullptr;
    if (old) old->Release();
  }

  // Takes over a reference the caller already owns (no AddRef).
  void Attach(T* p) {
    Reset();
    m_p = p;
  }

  // Hands the held reference to the caller, who must release it.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  // For out-parameters: releases what is held and returns the slot to fill.
  // The callee stores an owned reference there.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &m_p;
  }
  void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

  // Copies the pointer out with a new reference (an [out] parameter).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return S_OK;
  }

  // Asks the object for interface U. An empty pointer gives E_POINTER.
  template <typename U>
  HRESULT As(ComPtr<U>& out) const {
    if (!m_p) {
      out.Reset();
      return E_POINTER;
    }
    return m_p->QueryInterface(uuidof<U>(), out.ReleaseAndGetVoidAddress());
  }
  template <typename U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    As(out);
    return out;
  }

  void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

 private:
  void AddRefHeld() {
    if (m_p) m_p->AddRef();
  }
  void ReleaseHeld() {
    if (m_p) m_p->Release();
  }

  T* m_p = nullptr;
};

template <typename T, typename U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.Get() == b.Get();
}
template <typename T, typename U>
bool operator!=(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.Get() != b.Get();
}
template <typename T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
  return a.Get() == nullptr;
}
template <typename T>
bool operator!=(const ComPtr<T>& a, std::nullptr_t) {
  return a.Get() != nullptr;
}

// Identity: two interface pointers are the same object when their IUnknowns
// are equal (the COM rule; one object may answer several interface pointers).
bool IsSameComObject(IUnknown* a, IUnknown* b);
