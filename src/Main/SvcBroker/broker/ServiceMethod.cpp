/*
 * Runs the body of a coclass method and turns whatever it throws into an HRESULT. RunServiceMethod
 * hands the body a CServiceOutputs, which keeps each result in an entry of its own beside the
 * caller's pointer. A normal return commits the entries; an exception skips the commit, and the
 * destructor frees them. A CServiceException is caught inside, while other exceptions pass on to
 * the outer handlers.
 */
#include "broker/ServiceMethod.h"

#include <new>

#include "base/ProcessLogger.h"
#include "broker/ServiceContext.h"
#include "com/ComError.h"
#include "com/ErrorInfo.h"
#include "com/TextConversion.h"
#include "model/DataObject.h"
#include "model/DataObjectArray.h"

void ReportServiceError(const SServiceClass& serviceClass, const CServiceException& error) {
  // A record that cannot be made leaves the caller with S_FALSE and no
  // description, which is all that can be done.
  try {
    SetErrorRecord(serviceClass.clsid, _bstr_t(std::string_view(serviceClass.source)),
                   _bstr_t(std::string_view(error.GetMessage())), static_cast<DWORD>(error.code));
  } catch (...) {
  }
}

// After a commit the list is empty and nothing is freed. Otherwise each entry is released whatever
// its kind, as clearing an empty VARIANT or freeing a null BSTR does nothing.
CServiceOutputs::~CServiceOutputs() {
  for (Pending& pending : m_pending) {
    VariantClear(&pending.variantValue);
    SysFreeString(pending.textValue);
  }
}

// The reference holds only until the next Add, which may move the entries as the vector grows.
CServiceOutputs::Pending& CServiceOutputs::Add() {
  m_pending.emplace_back();
  return m_pending.back();
}

void CServiceOutputs::Record(VARIANT* destination, const CDataObject& item) {
  if (!destination) _com_issue_error(E_POINTER);
  // The entry exists before the conversion starts, so the destructor clears whatever ToVariant has
  // stored if it throws.
  Pending& pending = Add();
  pending.variant = destination;
  item.ToVariant(&pending.variantValue);
}

void CServiceOutputs::Record(VARIANT* destination, const CDataObjectArray& array) {
  if (!destination) _com_issue_error(E_POINTER);
  Pending& pending = Add();
  pending.variant = destination;
  array.ToVariant(&pending.variantValue);
}

void CServiceOutputs::Text(BSTR* destination, const std::string& text) {
  if (!destination) _com_issue_error(E_POINTER);
  Pending& pending = Add();
  pending.text = destination;
  // Detach passes the string's ownership to the entry.
  pending.textValue = _bstr_t(std::string_view(text)).Detach();
  if (!pending.textValue) throw std::bad_alloc();
}

void CServiceOutputs::Count(ULONG* destination, ULONG count) {
  if (!destination) _com_issue_error(E_POINTER);
  Pending& pending = Add();
  pending.count = destination;
  pending.countValue = count;
}

void CServiceOutputs::Commit() noexcept {
  for (Pending& pending : m_pending) {
    if (pending.variant) {
      VariantClear(pending.variant);
      *pending.variant = pending.variantValue;
      // The plain copy above moved ownership to the caller, so the entry must let go of it.
      pending.variantValue = VARIANT{};
    } else if (pending.text) {
      SysFreeString(*pending.text);
      *pending.text = pending.textValue;
      pending.textValue = nullptr;
    } else {
      *pending.count = pending.countValue;
    }
  }
  m_pending.clear();
}

namespace {

void LogProcessed(const SMethodLog& log, const char* tail) {
  if (log.silent || log.noProcessed) return;
  GetProcessLogger()->Info("Processed %s%s", log.processed ? log.processed : log.name, tail);
}

}  // namespace

HRESULT RunServiceMethod(const SServiceClass& serviceClass, const void* object, const SMethodLog& log,
                         CServiceBody body) noexcept {
  try {
    if (!log.silent) LogServiceCall(log.processing ? log.processing : log.name, object);
    CServiceOutputs outputs;
    // The inner try keeps a service error from reaching the catch-all below, which would turn it
    // into E_UNEXPECTED.
    try {
      body(outputs);
    } catch (const CServiceException& error) {
      ReportServiceError(serviceClass, error);
      if (log.exceptionLine) LogProcessed(log, ", with exception...");
      return S_FALSE;
    }
    outputs.Commit();
    LogProcessed(log, "...");
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

std::string ServiceText(const OLECHAR* text) { return text ? BstrToUtf8(text) : std::string(); }
