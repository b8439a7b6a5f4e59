/*
 * Returns a new CFrameArray or a default CFrameItem from the heap on each call.
 */
#include "model/FrameArray.h"

CFrameArray* CFrameArray::CreateInstance() const { return new CFrameArray(); }

CFrameItem* CFrameArray::CreateElement() const { return new CFrameItem(); }
