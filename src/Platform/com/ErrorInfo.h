// Error information: the record a COM method leaves on its thread when it
// fails, so the caller can read what went wrong (the class's GUID, the
// source, the description and a help context). One record per thread: a
// method builds it with CreateErrorInfo, fills it through ICreateErrorInfo,
// and hands its IErrorInfo to SetErrorInfo; the caller takes it back with
// GetErrorInfo, which also clears it. ISupportErrorInfo tells a caller for
// which interfaces an object leaves such records.
// The records themselves are immutable once set; the per-thread slot is the
// calling thread's own.
#pragma once

#include "com/Bstr.h"
#include "com/ComObject.h"

struct IErrorInfo : IUnknown {
  static constexpr IID iid = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xF9, 0xB4}};

  virtual HRESULT GetGUID(GUID* guid) = 0;
  // The texts come back as new BSTRs the caller frees (null when never set).
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID iid = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xF9, 0xB4}};

  virtual HRESULT SetGUID(REFGUID guid) = 0;
  // The texts are copied; a null text clears the field.
  virtual HRESULT SetSource(LPCOLESTR source) = 0;
  virtual HRESULT SetDescription(LPCOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPCOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr IID iid = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xF9, 0xB4}};

  // S_OK when methods of `riid` leave error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// A new, empty record. E_POINTER for a null out-parameter, E_OUTOFMEMORY
// when it cannot be made.
HRESULT CreateErrorInfo(ICreateErrorInfo** record);

// Replaces the calling thread's record (null clears it). `reserved` must be 0.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* record);

// Hands the calling thread's record to the caller and clears the slot:
// S_OK with the record, S_FALSE (and null) when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** record);

// The whole record in one step, the form COM methods use to report a
// failure: builds it, fills every field and sets it on the calling thread.
HRESULT SetErrorRecord(REFGUID guid, const _bstr_t& source, const _bstr_t& description, DWORD helpContext);

// The fields of a record as its reader sees them, in one step: a field the
// record cannot give stays as it starts (GUID_NULL, null texts, 0).
struct SErrorRecordFields {
  GUID guid = GUID_NULL;
  _bstr_t source;
  _bstr_t description;
  DWORD helpContext = 0;
};
SErrorRecordFields ReadErrorRecordFields(IErrorInfo* record);
