// CAddressBookImpl: the user's address book in ZB_TAB_CONTACT. It never
// talks to the service and fires no event. A write that changes no row is
// logged and not reported.
//
// Failures are the SQLite code and text of a database failure, as
// CServiceException.
//
// No state: construct one anywhere. Any thread, each call on that thread's
// connection.
#pragma once

#include <memory>

#include "model/ContactArray.h"
#include "model/ContactItem.h"
#include "win32/WinTypes.h"

class CAddressBookImpl {
 public:
  CAddressBookImpl() = default;
  virtual ~CAddressBookImpl();

  // Appends every contact in the order the rows come.
  void GetAllContacts(const std::shared_ptr<CContactArray>& contacts);
  // Stores `contact` and sets its LOCAL_ID; when nothing was stored the id
  // is left as it was.
  void CreateContact(const std::shared_ptr<CContactItem>& contact);
  void UpdateContact(const std::shared_ptr<CContactItem>& contact);
  void RemoveContact(ULONG contactId);
};
