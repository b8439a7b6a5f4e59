// IAddressBook: the custom interface of CoAddressBook, the user's contacts.
// Methods in slot order after IUnknown's. Called on the server's COM thread.
#pragma once

#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

struct IAddressBook : IUnknown {
  static constexpr IID iid = IID_IAddressBook;

  virtual HRESULT GetAllContacts(VARIANT* pvarContactsArray) = 0;
  virtual HRESULT CreateContact(VARIANT* pvarContact) = 0;  // [in, out]
  virtual HRESULT UpdateContact(VARIANT* pvarContact) = 0;
  virtual HRESULT RemoveContact(ULONG nContactId) = 0;
};
