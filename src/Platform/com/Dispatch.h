// Dispatch by id: IDispatch for automation objects (the player's own object
// is reached this way), CDispatchObject to implement one from a table of
// named methods, and InvokeByDispId to call one. There are no type
// libraries: GetTypeInfo answers E_NOTIMPL.
// A dispatch object is used on its COM thread; the table is fixed before the
// object is handed out.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "com/Variant.h"

using DISPID = LONG;
using LCID = DWORD;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments travel last first: rgvarg[0] is the last argument.
struct DISPPARAMS {
  VARIANTARG* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

struct EXCEPINFO {
  WORD wCode = 0;
  WORD wReserved = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  DWORD dwHelpContext = 0;
  void* pvReserved = nullptr;
  void* pfnDeferredFillIn = nullptr;
  SCODE scode = 0;
};

struct IDispatch : IUnknown {
  static constexpr IID iid = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) = 0;
  // DISP_E_UNKNOWNNAME when a name is not known (its id is DISPID_UNKNOWN).
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
  // DISP_E_MEMBERNOTFOUND for an unknown id or a call kind it does not take;
  // DISP_E_BADPARAMCOUNT for a wrong argument count; DISP_E_EXCEPTION (with
  // `exception` filled) when the method failed with an exception.
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) = 0;
};

// Frees the texts of an EXCEPINFO and zeroes it.
void ClearExcepInfo(EXCEPINFO* exception);

// A dispatch object built from a table of methods.
class CDispatchObject : public ComObject<CDispatchObject, IDispatch> {
 public:
  // `arguments` are in call order (first argument first); `result` may be
  // null when the caller wants none. A _com_error becomes its HRESULT; any
  // other exception becomes DISP_E_EXCEPTION.
  using Method = std::function<HRESULT(const std::vector<VARIANT*>& arguments, VARIANT* result)>;

  // `name` is matched without regard to case; `argumentCount` -1 takes any
  // count. Call before the object is handed out.
  void AddMethod(const std::string& name, DISPID id, int argumentCount, Method method);

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;

 private:
  struct Entry {
    int argumentCount;
    Method method;
  };
  static std::string Key(const std::string& name);

  std::map<std::string, DISPID> m_ids;
  std::map<DISPID, Entry> m_methods;
};

// Calls method `id` of `target` with `arguments` in call order. `result` may
// be null.
HRESULT InvokeByDispId(IDispatch* target, DISPID id, const std::vector<_variant_t>& arguments,
                       VARIANT* result = nullptr, EXCEPINFO* exception = nullptr);
// Looks `name` up first.
HRESULT InvokeByName(IDispatch* target, const std::string& name, const std::vector<_variant_t>& arguments,
                     VARIANT* result = nullptr, EXCEPINFO* exception = nullptr);
