/*
 * Runs each address book operation as one SQL statement on ZB_TAB_CONTACT. The list is read
 * through DatabaseCall, the three writes through LoggedCall. A write whose row count is 0, such as
 * an update with an unknown LOCAL_ID, logs an error and returns normally.
 */
#include "stores/AddressBookImpl.h"

#include "base/ProcessLogger.h"
#include "stores/StoreSupport.h"

using namespace stores;

namespace {

const char kSelectAll[] = "SELECT * FROM ZB_TAB_CONTACT";
const char kInsert[] = "INSERT INTO ZB_TAB_CONTACT(NAME, EMAIL) VALUES (?,?)";
const char kUpdate[] = "UPDATE ZB_TAB_CONTACT SET NAME = ?, EMAIL = ? WHERE LOCAL_ID = ?";
const char kDelete[] = "DELETE FROM ZB_TAB_CONTACT WHERE LOCAL_ID = ?";

// Columns are read by position, counted from 1. As kSelectAll uses *, the table must keep the
// order LOCAL_ID, NAME, EMAIL.
void ReadContact(const ResultSet& row, CContactItem& contact) {
  contact.LOCAL_ID = static_cast<ULONG>(row.getInt(1));
  contact.NAME = row.getString(2);
  contact.EMAIL = row.getString(3);
}

}  // namespace

CAddressBookImpl::~CAddressBookImpl() = default;

void CAddressBookImpl::GetAllContacts(const std::shared_ptr<CContactArray>& contacts) {
  DatabaseCall([&] { QueryList<CContactItem>(*contacts, ReadContact, kSelectAll); });
}

void CAddressBookImpl::CreateContact(const std::shared_ptr<CContactItem>& contact) {
  LoggedCall([&] {
    std::shared_ptr<Connection> connection = GetConnection();
    // Prepared on a connection held here, unlike the other writes, because the new row id must be
    // asked of the connection that did the insert.
    if (Prepare(*connection, kInsert, contact->NAME, contact->EMAIL)->execute() == 0) {
      GetProcessLogger()->Error("Failed to create local Address Item, Object %s", DumpText(*contact).c_str());
      return;
    }
    contact->LOCAL_ID = static_cast<ULONG>(connection->getLastInsertRowId());
  });
}

void CAddressBookImpl::UpdateContact(const std::shared_ptr<CContactItem>& contact) {
  LoggedCall([&] {
    if (Execute(kUpdate, contact->NAME, contact->EMAIL, contact->LOCAL_ID) == 0) {
      GetProcessLogger()->Error("Failed to update local Address Item, Object %s", DumpText(*contact).c_str());
    }
  });
}

void CAddressBookImpl::RemoveContact(ULONG contactId) {
  LoggedCall([&] {
    if (Execute(kDelete, contactId) == 0) {
      GetProcessLogger()->Error("Failed to delete local Address Item, AddressId: %d", static_cast<int>(contactId));
    }
  });
}
