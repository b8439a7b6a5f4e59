// CDataObject: the base of every data item. It adds five fields that carry
// the caller's own data through the service unchanged (no store, column or
// server message reads them), and the record form in which items cross the
// COM boundary: a VARIANT holding a one-dimensional SAFEARRAY of VARIANT,
// lower bound 0, with FieldCount() elements — the base value (VT_I4), the four
// base texts (VT_BSTR), then the item's own fields. The stream form writes the
// same elements to an IStream as persisted VARIANTs. One thread at a time.
#pragma once

#include "com/Bstr.h"
#include "com/Stream.h"
#include "com/Variant.h"
#include "model/PersistentObject.h"
#include "model/VariantArray.h"

class CDataObject : public CPersistentObject {
 public:
  // Base texts start empty (not null). Raises _com_error(E_OUTOFMEMORY) when
  // a BSTR cannot be made.
  CDataObject();
  ~CDataObject() override = default;

  // CPersistentObject
  CDataObject* CreateInstance() const override;
  void Reset() override;
  // Copies the base fields. Raises _com_error(E_INVALIDARG) for a source that
  // is not a data object.
  void Assign(const CPersistentObject& source) override;
  // A bare data object equals nothing, itself included.
  bool Equals(const CPersistentObject& other) const override;

  // Writes the record's elements to `stream`, one persisted VARIANT each.
  // Returns the first failing write's HRESULT, else S_OK; never throws.
  virtual HRESULT WriteToStream(IStream* stream) const;
  // Reads FieldCount() persisted VARIANTs and loads them as FromVariant does.
  // Any failure (the stream ends early, an element of the wrong type) is
  // returned as its HRESULT and leaves the object as it was; never throws.
  virtual HRESULT ReadFromStream(IStream* stream);
  // Elements of the record form: 5 for the base fields, plus the item's own.
  virtual ULONG FieldCount() const;
  // Puts the elements from `position` on and advances it past them; when the
  // position is at or past the end, the array first grows by FieldCount().
  virtual void WriteToArray(CVariantArray& record, LONG& position) const;
  // Reads the elements from `position` on and advances it past them. Raises
  // DISP_E_BADINDEX past the end and DISP_E_TYPEMISMATCH for a text element
  // that is not a BSTR.
  virtual void ReadFromArray(const CVariantArray& record, LONG& position);

  // The record form into `out`, whose previous value is cleared. Raises
  // _com_error on failure.
  void ToVariant(VARIANT* out) const;
  // Resets the item and loads it from a record. VT_EMPTY leaves the defaults.
  // Anything but VT_EMPTY or a SAFEARRAY of VARIANT raises
  // DISP_E_TYPEMISMATCH before the item is touched; a short record raises
  // DISP_E_BADINDEX.
  void FromVariant(const VARIANT& in);

  // Base fields, in declared order. The record holds BaseValue first.
  _bstr_t BaseText1;
  _bstr_t BaseText2;
  _bstr_t BaseText3;
  LONG BaseValue = 0;
  _bstr_t BaseText4;

 protected:
  // The number of base elements at the front of every record.
  static constexpr ULONG kBaseFieldCount = 5;
};
