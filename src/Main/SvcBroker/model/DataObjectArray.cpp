#include "model/DataObjectArray.h"

#include <memory>

#include "model/RecordFields.h"
#include "model/VariantArray.h"

CDataObjectArray* CDataObjectArray::CreateInstance() const { return new CDataObjectArray(); }

CDataObject* CDataObjectArray::CreateElement() const { return new CDataObject(); }

bool CDataObjectArray::AcceptsItemsOf(const CObjectArray& other) const {
  return dynamic_cast<const CDataObjectArray*>(&other) != nullptr;
}

void CDataObjectArray::ToVariant(VARIANT* out) const {
  if (out == nullptr) _com_issue_error(E_POINTER);
  const ULONG fieldCount = m_count > 0 ? GetAt(0)->FieldCount() : 0;
  CVariantArray record;
  record.CreateOneDim(VT_VARIANT, static_cast<ULONG>(m_count) * fieldCount + 1);
  LONG position = 0;
  RecordField::Put(record, position, static_cast<LONG>(m_count));
  for (int i = 0; i < m_count; ++i) GetAt(i)->WriteToArray(record, position);
  ThrowIfFailed(VariantClear(out));
  *out = record.Detach();
}

void CDataObjectArray::FromVariant(const VARIANT& in) {
  const CVariantArray record(in, CVariantArray::kBorrow);
  if (!record.HoldsVariantArray()) _com_issue_error(DISP_E_TYPEMISMATCH);
  Clear();
  LONG position = 0;
  const LONG count = RecordField::GetValueBits(record, position);
  if (count < 0 || count > kMaxCapacity) _com_issue_error(E_INVALIDARG);
  if (count == 0) return;

  // Every item of one class has the same number of elements, so a count that
  // promises more than the record holds is refused before anything is added.
  using Item = std::unique_ptr<CDataObject, PersistentObjectDestroyer>;
  const ULONG fieldCount = Item(CreateElement())->FieldCount();
  LONG upper = 0;
  ThrowIfFailed(SafeArrayGetUBound(record.Variant().parray, 1, &upper));
  if (static_cast<long long>(count) * fieldCount > upper) _com_issue_error(DISP_E_BADINDEX);

  // One allocation reaching the capacity the appends would reach one by one.
  SetCapacity(CapacityFor(count));
  for (LONG i = 0; i < count; ++i) {
    Item item(CreateElement());
    item->ReadFromArray(record, position);
    if (Add(item.release()) < 0) _com_issue_error(E_OUTOFMEMORY);
  }
}
