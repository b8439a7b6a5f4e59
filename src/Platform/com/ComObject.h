// ComObject<Derived, Interfaces...>: the base for implementing a COM object
// in C++. It supplies IUnknown once for every listed interface: a
// thread-safe reference count, destruction at the last Release, and
// QueryInterface over the interface list (IUnknown answers with the first
// interface's pointer, so identity holds).
//
//   class CThing : public ComObject<CThing, IThing, ISupportErrorInfo> {
//    public:
//     explicit CThing(int seed);
//     ... IThing and ISupportErrorInfo methods ...
//   };
//   ComPtr<CThing> thing = CThing::CreateObject(42);
//
// An interface derived from another interface (IMyDispatch from IDispatch)
// answers only its own IID unless Derived overrides QueryExtraInterface.
// Objects are created with CreateObject (or `new` followed by an AddRef
// taken by a ComPtr) and never deleted directly.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "com/ComPtr.h"

// Number of COM objects built on ComObject that are alive in this process,
// on every thread. Tests use it to prove that nothing leaked; a server could
// use it to tell when its last object went away.
long GetLiveComObjectCount();

namespace comdetail {
void AdjustLiveComObjectCount(long delta);

template <typename... Interfaces>
struct FirstOf;
template <typename First, typename... Rest>
struct FirstOf<First, Rest...> {
  using type = First;
};
}  // namespace comdetail

template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

 public:
  using PrimaryInterface = typename comdetail::FirstOf<Interfaces...>::type;

  ComObject() { comdetail::AdjustLiveComObjectCount(1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Builds a new object holding one reference, owned by the result.
  // Constructor exceptions (std::bad_alloc included) reach the caller.
  template <typename... Args>
  static ComPtr<Derived> CreateObject(Args&&... args) {
    ComPtr<Derived> object;
    object.Attach(new Derived(std::forward<Args>(args)...));
    object->m_refs.store(1, std::memory_order_relaxed);
    return object;
  }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == uuidof<IUnknown>()) {
      *object = GetUnknown();
    } else if (!(FindInterface<Interfaces>(riid, object) || ...)) {
      HRESULT hr = static_cast<Derived*>(this)->QueryExtraInterface(riid, object);
      if (FAILED(hr) || !*object) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      return S_OK;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // The object's identity pointer (no reference is taken).
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<PrimaryInterface*>(this)); }

  // Hook for interfaces outside the list (a base interface such as IDispatch
  // reached through a derived one). On success it stores the pointer after
  // taking a reference itself.
  HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

 protected:
  // Only the last Release destroys the object.
  virtual ~ComObject() { comdetail::AdjustLiveComObjectCount(-1); }

 private:
  template <typename I>
  bool FindInterface(REFIID riid, void** object) {
    if (riid != uuidof<I>()) return false;
    *object = static_cast<I*>(this);
    return true;
  }

  // Starts at 0 for objects made with `new` and handed to a ComPtr;
  // CreateObject sets it to its single reference.
  std::atomic<ULONG> m_refs{0};
};
