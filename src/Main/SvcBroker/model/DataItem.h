// CDataItem_t: the part every data item class shares, written once. An item
// class derives from CDataItem_t<itself> and declares only its own fields with
// their defaults, Fields() (those fields in record order, as a tuple of
// references) and Dump; its factory, Reset, Assign, Equals, FieldCount and
// record form come from here and all follow Fields(), so the record layout,
// the copy, the comparison and the defaults cannot drift apart. One thread at
// a time.
#pragma once

#include <tuple>
#include <utility>

#include "com/ComError.h"
#include "model/DataObject.h"
#include "model/RecordFields.h"

// `Derived` makes CDataItem_t<Derived> a friend and provides
//   template <typename Self> static auto Fields(Self& self);
// returning std::tie of its own fields in record order.
template <typename Derived>
class CDataItem_t : public CDataObject {
 public:
  // CPersistentObject
  // A new default item of the derived class. Typed as a data object: the
  // derived class is not complete where this override is declared.
  CDataObject* CreateInstance() const override { return new Derived(); }
  // Back to the values of a new item: the member initializers of the derived
  // class are the one place its defaults are written.
  void Reset() override {
    const Derived& defaults = Defaults();
    CDataObject::Assign(defaults);
    Derived::Fields(AsDerived()) = Derived::Fields(defaults);
  }
  // Base fields, then own fields. Raises _com_error(E_INVALIDARG) for a
  // source of another class; assigning an item to itself changes nothing.
  void Assign(const CPersistentObject& source) override {
    if (&source == this) return;
    const auto* from = dynamic_cast<const Derived*>(&source);
    if (from == nullptr) _com_issue_error(E_INVALIDARG);
    CDataObject::Assign(source);
    Derived::Fields(AsDerived()) = Derived::Fields(*from);
  }
  // Own fields only, texts exactly; false for another class.
  bool Equals(const CPersistentObject& other) const override {
    const auto* that = dynamic_cast<const Derived*>(&other);
    return that != nullptr && Derived::Fields(AsDerived()) == Derived::Fields(*that);
  }

  // CDataObject
  ULONG FieldCount() const override {
    return kBaseFieldCount + static_cast<ULONG>(std::tuple_size_v<decltype(Derived::Fields(AsDerived()))>);
  }
  void WriteToArray(CVariantArray& record, LONG& position) const override {
    CDataObject::WriteToArray(record, position);
    RecordField::PutAll(record, position, Derived::Fields(AsDerived()));
  }
  void ReadFromArray(const CVariantArray& record, LONG& position) override {
    CDataObject::ReadFromArray(record, position);
    RecordField::GetAll(record, position, Derived::Fields(AsDerived()));
  }

 protected:
  CDataItem_t() = default;

 private:
  Derived& AsDerived() { return static_cast<Derived&>(*this); }
  const Derived& AsDerived() const { return static_cast<const Derived&>(*this); }

  // A new item, made once and only read, so items on any thread may reset
  // from it. It is never destroyed: an item reset while the process exits
  // still finds it.
  static const Derived& Defaults() {
    static const Derived* const defaults = new Derived();
    return *defaults;
  }
};
