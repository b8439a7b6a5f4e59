/*
 * Resets the base's fields, then empties the text.
 */
#include "model/StringObject.h"

void CStringObject::Reset() {
  CDataObject::Reset();
  Text.clear();
}
