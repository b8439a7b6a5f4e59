/*
 * Implements IDispatch over a table of named methods and offers helpers that call a dispatch
 * target. AddMethod fills two maps, name to id and id to method; GetIDsOfNames reads the first and
 * Invoke the second, so a call by name goes through both. InvokeByDispId reverses the arguments
 * for the trip and Invoke turns them back, so caller and method both see call order. Exceptions
 * thrown by a method end in Invoke and become an HRESULT.
 */
#include "com/Dispatch.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "com/TextConversion.h"

namespace {

// The IID every Invoke and GetIDsOfNames must be given ("reserved, null").
const IID kNullIid = GUID_NULL;

}  // namespace

void ClearExcepInfo(EXCEPINFO* exception) {
  if (!exception) return;
  // SysFreeString accepts null, so unset texts need no check. Zeroing the structure afterwards
  // keeps a second call from freeing the same texts again.
  SysFreeString(exception->bstrSource);
  SysFreeString(exception->bstrDescription);
  SysFreeString(exception->bstrHelpFile);
  *exception = EXCEPINFO();
}

std::string CDispatchObject::Key(const std::string& name) {
  std::string key = name;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

void CDispatchObject::AddMethod(const std::string& name, DISPID id, int argumentCount, Method method) {
  // Adding an id again replaces its method, while names registered earlier still lead to that id.
  m_ids[Key(name)] = id;
  m_methods[id] = Entry{argumentCount, std::move(method)};
}

HRESULT CDispatchObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CDispatchObject::GetTypeInfo(UINT, LCID, void** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CDispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != kNullIid) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  // The loop goes on after an unknown name so that every id gets written. A null name counts as
  // unknown.
  for (UINT i = 0; i < count; ++i) {
    auto it = names[i] ? m_ids.find(Key(BstrToUtf8(names[i]))) : m_ids.end();
    if (it == m_ids.end()) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    } else {
      ids[i] = it->second;
    }
  }
  return hr;
}

HRESULT CDispatchObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* argumentError) {
  if (riid != kNullIid) return DISP_E_UNKNOWNINTERFACE;
  auto it = m_methods.find(id);
  // A bit test, so a caller that combines DISPATCH_METHOD with DISPATCH_PROPERTYGET is accepted
  // too.
  if (it == m_methods.end() || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none;
  if (!params) params = &none;
  if (params->cNamedArgs > 0) {
    if (argumentError) *argumentError = 0;
    return DISP_E_PARAMNOTFOUND;
  }
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  const Entry& entry = it->second;
  if (entry.argumentCount >= 0 && params->cArgs != static_cast<UINT>(entry.argumentCount)) {
    return DISP_E_BADPARAMCOUNT;
  }
  std::vector<VARIANT*> arguments;
  // Restores call order: with two arguments it takes rgvarg[1], then rgvarg[0]. The pointers lead
  // into the caller's array, so a method that writes to an argument changes the caller's value.
  for (UINT i = params->cArgs; i > 0; --i) arguments.push_back(&params->rgvarg[i - 1]);
  // Frees what the variant held, so a caller must pass an initialised one.
  if (result) VariantClear(result);
  try {
    return entry.method(arguments, result);
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::exception& error) {
    if (exception) {
      // Frees texts left from an earlier call before new ones are stored.
      ClearExcepInfo(exception);
      exception->scode = E_FAIL;
      exception->bstrDescription = Utf8ToBstr(error.what());
    }
    return DISP_E_EXCEPTION;
  } catch (...) {
    // Nothing may cross the dispatch boundary; the caller learns that the
    // method failed.
    if (exception) {
      ClearExcepInfo(exception);
      exception->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
  }
}

HRESULT InvokeByDispId(IDispatch* target, DISPID id, const std::vector<_variant_t>& arguments, VARIANT* result,
                       EXCEPINFO* exception) {
  if (!target) return E_POINTER;
  static_assert(sizeof(_variant_t) == sizeof(VARIANT), "an array of _variant_t is read as VARIANTs");
  // Copies, last first, so the callee may change its arguments freely.
  std::vector<_variant_t> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  UINT argumentError = 0;
  return target->Invoke(id, kNullIid, 0, DISPATCH_METHOD, &params, result, exception, &argumentError);
}

HRESULT InvokeByName(IDispatch* target, const std::string& name, const std::vector<_variant_t>& arguments,
                     VARIANT* result, EXCEPINFO* exception) {
  if (!target) return E_POINTER;
  _bstr_t wide(name);
  // The array points into `wide`, which must therefore live until the lookup is done.
  LPOLESTR names[] = {wide.GetBSTR()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(kNullIid, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  return InvokeByDispId(target, id, arguments, result, exception);
}
