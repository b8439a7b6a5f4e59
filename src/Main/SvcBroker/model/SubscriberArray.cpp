/*
 * Supplies the factories for the array and its elements.
 */
#include "model/SubscriberArray.h"

CSubscriberArray* CSubscriberArray::CreateInstance() const { return new CSubscriberArray(); }

CSubscriber* CSubscriberArray::CreateElement() const { return new CSubscriber(); }
