/*
 * Lists the entry's own fields for the log, without the base fields.
 */
#include "model/ContactItem.h"

void CContactItem::Dump(std::ostream& out) const {
  out << "*********** CContactItem ************\n";
  out << "Local ID: " << LOCAL_ID << '\n';
  out << "Name: " << NAME << '\n';
  out << "EMail: " << EMAIL << '\n';
}
