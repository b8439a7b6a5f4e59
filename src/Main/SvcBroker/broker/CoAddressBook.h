// CoAddressBook: the player's door to the address book, each method a thin
// shell around CAddressBookImpl. A singleton; the COM thread only.
#pragma once

#include "broker/AddressBookInterface.h"
#include "broker/ServiceCoClass.h"
#include "stores/AddressBookImpl.h"

class CoAddressBook : public CServiceCoClass<CoAddressBook, IAddressBook> {
 public:
  static const SServiceClass kClass;

  HRESULT GetAllContacts(VARIANT* pvarContactsArray) override;
  HRESULT CreateContact(VARIANT* pvarContact) override;
  HRESULT UpdateContact(VARIANT* pvarContact) override;
  HRESULT RemoveContact(ULONG nContactId) override;

 private:
  CAddressBookImpl m_store;
};
