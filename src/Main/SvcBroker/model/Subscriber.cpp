/*
 * Writes a subscriber as labelled lines closed by a blank one; it does not flush the stream.
 */
#include "model/Subscriber.h"

void CSubscriber::Dump(std::ostream& out) const {
  out << "************* CSubscriberItem *************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Subscriber ID:  " << SUBSCRIBER_ID << '\n';
  out << "Loop ID:  " << LOOP_ID << '\n';
  out << "Subscriber Name: " << SUBSCRIBER_NAME << '\n';
  out << "Joining Date: " << JOINING_DATE << '\n';
  out << '\n';
}
