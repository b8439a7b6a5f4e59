// CObjectArray: the base of every item array. It holds item pointers at
// positions 0 to count - 1 and, when it owns its items (every array of the
// program does), destroys them when they leave it. The block starts with room
// for 10 items, grows by 5 when full, and never holds more than 16380 items.
// One thread at a time.
#pragma once

#include "model/PersistentObject.h"

class CObjectArray : public CPersistentObject {
 public:
  static constexpr int kInitialCapacity = 10;
  static constexpr int kGrowStep = 5;
  static constexpr int kMaxCapacity = 16380;

  CObjectArray();
  ~CObjectArray() override;

  // CPersistentObject
  CObjectArray* CreateInstance() const override;
  // Resets every item in position order; the items stay.
  void Reset() override;
  // Destroys this array's items, then holds a clone of every item of
  // `source` (an array), in order, with its capacity, grow step and owns flag.
  // Assigning an array to itself changes nothing. Raises
  // _com_error(E_INVALIDARG), and changes nothing, for a source that is not
  // an array or holds another item class.
  void Assign(const CPersistentObject& source) override;
  // An array of this array's item class with the same number of items, each
  // equal to the one at the same position.
  bool Equals(const CPersistentObject& other) const override;

  // Resizes the block to `capacity`, clamped to [count, 16380].
  virtual void SetCapacity(int capacity);
  // Frees one item the array drops.
  virtual void DestroyElement(CPersistentObject* item);
  // A new default item of the array's item class (the caller owns it); none
  // here.
  virtual CPersistentObject* CreateElement() const;

  // The item at `position`, which the caller keeps within 0 .. count - 1; it
  // stays owned by the array.
  CPersistentObject* GetAt(int position) const { return m_items[position]; }
  // Appends `item` and returns its position. The array owns the item from
  // here on: when the array is full at 16380 items it stores nothing,
  // destroys the item (when it owns its items) and returns -1.
  int Add(CPersistentObject* item);
  // Destroys every item in position order; the capacity stays.
  void Clear();

  int GetCount() const { return m_count; }
  int GetCapacity() const { return m_capacity; }
  int GetGrowStep() const { return m_growStep; }
  bool OwnsItems() const { return m_ownsItems; }

 protected:
  // True when every item `other` may hold is of this array's item class, so
  // that its items may be cloned into this array and compared with this
  // array's. Each typed level narrows it to arrays of its own class, as an
  // item takes values only from items of its class; here any array.
  virtual bool AcceptsItemsOf(const CObjectArray& other) const;

  // The capacity that appending items one by one until `count` would reach.
  int CapacityFor(int count) const;

  CPersistentObject** m_items = nullptr;  // null while the capacity is 0
  int m_count = 0;
  int m_capacity = 0;
  int m_growStep = kGrowStep;
  bool m_ownsItems = true;
};
