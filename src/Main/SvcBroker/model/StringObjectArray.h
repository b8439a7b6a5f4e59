// CStringObjectArray: an array of CStringObject (loop categories and
// invitation recipients), in the record form of its base. One thread at a
// time.
#pragma once

#include "model/DataArray.h"
#include "model/StringObject.h"

class CStringObjectArray : public CDataArray_t<CStringObjectArray, CStringObject> {};
