// CLoopArray: an array of CLoopItem (loop lists), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataArray.h"
#include "model/LoopItem.h"

class CLoopArray : public CDataArray_t<CLoopArray, CLoopItem> {};
