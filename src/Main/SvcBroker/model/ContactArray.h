// CContactArray: an array of CContactItem (the address book), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/ContactItem.h"
#include "model/DataArray.h"

class CContactArray : public CDataArray_t<CContactArray, CContactItem> {};
