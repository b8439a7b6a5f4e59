/*
 * Supplies the factories for the array and its elements.
 */
#include "model/StringObjectArray.h"

CStringObjectArray* CStringObjectArray::CreateInstance() const { return new CStringObjectArray(); }

CStringObject* CStringObjectArray::CreateElement() const { return new CStringObject(); }
