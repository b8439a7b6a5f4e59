/*
 * Keeps one COM error record per thread and builds the records stored there. SetErrorRecord
 * creates a record, fills it through ICreateErrorInfo, asks the same object for IErrorInfo and
 * puts that in the calling thread's slot. GetErrorInfo moves the record out, so a second read on
 * that thread finds nothing until another is set. ReadErrorRecordFields copies a record's contents
 * into a plain structure.
 */
#include "com/ErrorInfo.h"

#include <new>

namespace {

// One error record: written through ICreateErrorInfo, read through IErrorInfo.
class CErrorRecord : public ComObject<CErrorRecord, IErrorInfo, ICreateErrorInfo> {
 public:
  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = m_guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return CopyOut(m_source, source); }
  HRESULT GetDescription(BSTR* description) override { return CopyOut(m_description, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return CopyOut(m_helpFile, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_POINTER;
    *helpContext = m_helpContext;
    return S_OK;
  }

  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID guid) override {
    m_guid = guid;
    return S_OK;
  }
  HRESULT SetSource(LPCOLESTR source) override { return CopyIn(source, m_source); }
  HRESULT SetDescription(LPCOLESTR description) override { return CopyIn(description, m_description); }
  HRESULT SetHelpFile(LPCOLESTR helpFile) override { return CopyIn(helpFile, m_helpFile); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    m_helpContext = helpContext;
    return S_OK;
  }

 private:
  static HRESULT CopyOut(const _bstr_t& value, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A text that was never set comes back as null with S_OK, which keeps it distinct from a
    // failed allocation.
    if (value.IsNull()) return S_OK;
    *out = SysAllocStringLen(value.GetBSTR(), value.length());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT CopyIn(LPCOLESTR text, _bstr_t& field) {
    try {
      // The copy is complete before it is assigned, so if making it throws, the field keeps its
      // old text and the caller gets the error's code.
      field = _bstr_t(text);
      return S_OK;
    } catch (const _com_error& e) {
      return e.Error();
    }
  }

  GUID m_guid = GUID_NULL;
  _bstr_t m_source;
  _bstr_t m_description;
  _bstr_t m_helpFile;
  DWORD m_helpContext = 0;
};

ComPtr<IErrorInfo>& ThreadRecord() {
  thread_local ComPtr<IErrorInfo> record;
  return record;
}

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** record) {
  if (!record) return E_POINTER;
  *record = nullptr;
  try {
    ComPtr<ICreateErrorInfo> created = CErrorRecord::CreateObject();
    *record = created.Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* record) {
  if (reserved != 0) return E_INVALIDARG;
  // The old record is moved aside and released on return, when the new one is already in place.
  // Code run by that release then finds the slot settled. A null `record` just empties the slot.
  ComPtr<IErrorInfo> previous = std::move(ThreadRecord());
  ThreadRecord() = record;
  return S_OK;
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** record) {
  if (!record) return E_POINTER;
  *record = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *record = ThreadRecord().Detach();
  return *record ? S_OK : S_FALSE;
}

HRESULT SetErrorRecord(REFGUID guid, const _bstr_t& source, const _bstr_t& description, DWORD helpContext) {
  ComPtr<ICreateErrorInfo> create;
  HRESULT hr = CreateErrorInfo(create.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  create->SetGUID(guid);
  hr = create->SetSource(source.GetBSTR());
  if (SUCCEEDED(hr)) hr = create->SetDescription(description.GetBSTR());
  if (FAILED(hr)) return hr;
  create->SetHelpContext(helpContext);
  ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
  if (!info) return E_NOINTERFACE;
  return SetErrorInfo(0, info.Get());
}

// `record` must not be null. A text that can't be read leaves its field as the structure
// initialised it.
SErrorRecordFields ReadErrorRecordFields(IErrorInfo* record) {
  SErrorRecordFields fields;
  BSTR text = nullptr;
  record->GetGUID(&fields.guid);
  if (SUCCEEDED(record->GetSource(&text))) fields.source.Attach(text);
  // Attach took ownership of the first string. Clearing the pointer ensures that a getter which
  // succeeds without writing can't make two fields own it.
  text = nullptr;
  if (SUCCEEDED(record->GetDescription(&text))) fields.description.Attach(text);
  record->GetHelpContext(&fields.helpContext);
  return fields;
}
