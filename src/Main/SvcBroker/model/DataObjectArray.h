// CDataObjectArray: an item array that crosses the COM boundary in the record
// form: a VARIANT holding a one-dimensional SAFEARRAY of VARIANT, lower bound
// 0, whose element 0 is the item count (VT_I4) and whose following elements
// are the items' record elements back to back (count x FieldCount + 1
// elements; an empty array is the single element 0). Records come from other
// processes and are read as untrusted input. One thread at a time.
#pragma once

#include "com/Variant.h"
#include "model/DataObject.h"
#include "model/ObjectArray.h"

class CDataObjectArray : public CObjectArray {
 public:
  CDataObjectArray() = default;

  // CPersistentObject
  CDataObjectArray* CreateInstance() const override;
  // CObjectArray: a bare data object.
  CDataObject* CreateElement() const override;

  // The record form into `out`, whose previous value is cleared. The record
  // is sized once before anything is written. Raises _com_error on failure.
  void ToVariant(VARIANT* out) const;
  // Destroys the current items, then loads one new item per record. Raises
  // _com_error and stores no further item when the VARIANT is not a SAFEARRAY
  // of VARIANT (DISP_E_TYPEMISMATCH), when the count is negative or above
  // 16380 (E_INVALIDARG), when the count promises more items than the record
  // holds (DISP_E_BADINDEX: nothing is added), or when an element has the
  // wrong type (the item being read is not added).
  void FromVariant(const VARIANT& in);

  // The item at `position` (0 .. count - 1), still owned by the array.
  CDataObject* GetAt(int position) const { return static_cast<CDataObject*>(CObjectArray::GetAt(position)); }

 protected:
  // CObjectArray: only a data object array holds data objects alone.
  bool AcceptsItemsOf(const CObjectArray& other) const override;
};
