// CDataArray_t: the part every typed item array shares, written once. A typed
// array class derives from CDataArray_t<itself, its item class> and declares
// nothing else; its factory, its item factory, the typed GetAt and the rule
// that it takes items only from arrays of its own item class come from here.
// The record form is its base's. One thread at a time.
#pragma once

#include "model/DataObjectArray.h"

// `Item` derives from CDataObject; `Derived` is the only array of `Item`.
template <typename Derived, typename Item>
class CDataArray_t : public CDataObjectArray {
 public:
  // CPersistentObject
  // A new empty array of the derived class. Typed as a data object array:
  // the derived class is not complete where this override is declared.
  CDataObjectArray* CreateInstance() const override { return new Derived(); }
  // CObjectArray
  Item* CreateElement() const override { return new Item(); }

  // The item at `position` (0 .. count - 1), still owned by the array.
  Item* GetAt(int position) const { return static_cast<Item*>(CObjectArray::GetAt(position)); }

 protected:
  CDataArray_t() = default;

  // CObjectArray: only an array of the derived class holds `Item`s.
  bool AcceptsItemsOf(const CObjectArray& other) const override {
    return dynamic_cast<const Derived*>(&other) != nullptr;
  }
};
