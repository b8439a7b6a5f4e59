/*
 * The factories return new heap objects: an empty array, a default contact.
 */
#include "model/ContactArray.h"

CContactArray* CContactArray::CreateInstance() const { return new CContactArray(); }

CContactItem* CContactArray::CreateElement() const { return new CContactItem(); }
