// CPersistentObject: the polymorphic root of every data item and item array.
// It gives each object a factory of its own class, cloning, resetting to
// defaults, assignment, comparison and self-destruction. Objects carry no
// locks: one thread at a time; an object that goes to another thread goes as
// a clone.
#pragma once

#include <memory>

class CPersistentObject {
 public:
  CPersistentObject() = default;
  // Objects are copied with Assign or Clone, which keep the class.
  CPersistentObject(const CPersistentObject&) = delete;
  CPersistentObject& operator=(const CPersistentObject&) = delete;
  virtual ~CPersistentObject() = default;

  // A new default object of this object's own class; the caller owns it.
  virtual CPersistentObject* CreateInstance() const;
  // CreateInstance, then Assign from this object; the caller owns it.
  virtual CPersistentObject* Clone() const;
  // Back to the defaults of the class.
  virtual void Reset();
  // Copies every field of `source`, which is of this object's class.
  virtual void Assign(const CPersistentObject& source);
  // True when `other` holds the same values; the root has none, so any two
  // roots are equal.
  virtual bool Equals(const CPersistentObject& other) const;
  // Deletes the object; the way an owner holding a plain pointer frees it.
  virtual void Destroy();
};

// A deleter for smart pointers that own a persistent object.
struct PersistentObjectDestroyer {
  void operator()(CPersistentObject* object) const {
    if (object != nullptr) object->Destroy();
  }
};

// A shared copy of `item`, of its own class (every item class has Assign):
// how a caller's item becomes the one copy that several owners hold.
template <class Item>
std::shared_ptr<Item> SharedCopy(const Item& item) {
  auto copy = std::make_shared<Item>();
  copy->Assign(item);
  return copy;
}
