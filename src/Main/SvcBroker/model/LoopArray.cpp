/*
 * Returns a new CLoopArray or a default CLoopItem from the heap on each call.
 */
#include "model/LoopArray.h"

CLoopArray* CLoopArray::CreateInstance() const { return new CLoopArray(); }

CLoopItem* CLoopArray::CreateElement() const { return new CLoopItem(); }
