// IUnknown: reference counting and interface lookup, the base of every COM
// interface of the program. Each interface names its IID as a static member
// `iid`, so `uuidof<I>()` stands in for the compiler extension.
#pragma once

#include "com/Guid.h"
#include "com/HResult.h"

struct IUnknown {
  static constexpr IID iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects are destroyed by their last Release, never through this base.
  ~IUnknown() = default;
};

template <typename Interface>
constexpr const IID& uuidof() {
  return Interface::iid;
}
