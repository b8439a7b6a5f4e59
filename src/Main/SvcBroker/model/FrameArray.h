// CFrameArray: an array of CFrameItem (the frames of a loop), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataArray.h"
#include "model/FrameItem.h"

class CFrameArray : public CDataArray_t<CFrameArray, CFrameItem> {};
