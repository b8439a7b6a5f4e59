/*
 * Gives the root's default behaviour; Clone relies on the virtual CreateInstance and Assign, so a
 * derived class overriding both is cloned as itself.
 */
#include "model/PersistentObject.h"

CPersistentObject* CPersistentObject::CreateInstance() const { return new CPersistentObject(); }

CPersistentObject* CPersistentObject::Clone() const {
  CPersistentObject* copy = CreateInstance();
  try {
    copy->Assign(*this);
  } catch (...) {
    // The half-filled copy has no other owner yet.
    copy->Destroy();
    throw;
  }
  return copy;
}

void CPersistentObject::Reset() {}

void CPersistentObject::Assign(const CPersistentObject& /*source*/) {}

bool CPersistentObject::Equals(const CPersistentObject& /*other*/) const { return true; }

void CPersistentObject::Destroy() { delete this; }
