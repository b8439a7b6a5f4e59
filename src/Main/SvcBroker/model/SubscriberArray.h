// CSubscriberArray: an array of CSubscriber (the members of a loop), in the record form of its
// base. One thread at a time.
#pragma once

#include "model/DataArray.h"
#include "model/Subscriber.h"

class CSubscriberArray : public CDataArray_t<CSubscriberArray, CSubscriber> {};
