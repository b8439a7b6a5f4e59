/*
 * Runs each contact call as a lambda on the store, inside a helper that is given the method's name
 * and turns the outcome into an HRESULT.
 */
#include "broker/CoAddressBook.h"

const SServiceClass CoAddressBook::kClass = {CLSID_CoAddressBook, "CoAddressBook"};

HRESULT CoAddressBook::GetAllContacts(VARIANT* pvarContactsArray) {
  return QueryRecord<CContactArray>({"GetAllContacts"}, pvarContactsArray,
                                    [&](const auto& contacts) { m_store.GetAllContacts(contacts); });
}

HRESULT CoAddressBook::CreateContact(VARIANT* pvarContact) {
  return WriteBack<CContactItem>({"CreateContact"}, pvarContact,
                                 [&](const auto& contact) { m_store.CreateContact(contact); });
}

HRESULT CoAddressBook::UpdateContact(VARIANT* pvarContact) {
  // The record is read inside the lambda, so a failure to convert it arises within Run, before the
  // store is reached.
  return Run({"UpdateContact"},
             [&](CServiceOutputs&) { m_store.UpdateContact(ReadServiceRecord<CContactItem>(pvarContact)); });
}

HRESULT CoAddressBook::RemoveContact(ULONG nContactId) {
  return Run({"RemoveContact"}, [&](CServiceOutputs&) { m_store.RemoveContact(nContactId); });
}
