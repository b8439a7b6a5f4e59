/*
 * Runs the member store, and the contact store beside it, against the fixture's database, and
 * checks rows, log lines and the journal of queued requests and remote calls. Rows come either
 * from CreateSubscriber, which lets the database choose local ids, or from raw SQL where a test
 * needs a known one. Log expectations count lines exactly, because nested calls each log a service
 * failure as it passes. Output arguments start with wrong values, so a call that leaves them
 * untouched is noticed.
 */
#include "stores/SubscriptionListImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stores/AddressBookImpl.h"
#include "stores/StoreFixture_test.h"

namespace {

using zbtest::CLogCapture;
using zbtest::Journal;
using zbtest::ServiceFailureOf;
using Line = CLogCapture::Line;

// LOCAL_ID is not set here, since CreateSubscriber fills it in. The date is fixed, so a stored
// member can be compared whole with what is read back.
std::shared_ptr<CSubscriber> Member(ULONG loopId, ULONG serverId, const std::string& name) {
  auto member = std::make_shared<CSubscriber>();
  member->LOOP_ID = loopId;
  member->SUBSCRIBER_ID = serverId;
  member->SUBSCRIBER_NAME = name;
  member->JOINING_DATE = 1200000000;
  return member;
}

std::shared_ptr<CContactItem> Contact(const std::string& name, const std::string& email) {
  auto contact = std::make_shared<CContactItem>();
  contact->NAME = name;
  contact->EMAIL = email;
  return contact;
}

class MemberStoreTest : public zbtest::StoreFixture {
 protected:
  // A member row with a chosen local id.
  void StoreMember(ULONG loopId, ULONG memberId, ULONG serverId) {
    // Goes around CreateSubscriber because that lets the database choose LOCAL_ID. JOINING_DATE is
    // not given, so these rows suit tests that do not compare whole members.
    Sql("INSERT INTO ZB_TAB_SUBSCRIBER(LOCAL_ID, SUBSCRIBER_ID, LOOP_ID, SUBSCRIBER_NAME) VALUES(" +
        std::to_string(memberId) + ", " + std::to_string(serverId) + ", " + std::to_string(loopId) + ", 'Bob')");
  }

  CSubscriptionListImpl m_members;
  CAddressBookImpl m_contacts;
};

TEST_F(MemberStoreTest, EmptyTablesGiveEmptyListsAndNoMembers) {
  auto members = std::make_shared<CSubscriberArray>();
  m_members.GetAllSubscribersForLoop(1, members);
  EXPECT_EQ(members->GetCount(), 0);
  auto contacts = std::make_shared<CContactArray>();
  m_contacts.GetAllContacts(contacts);
  EXPECT_EQ(contacts->GetCount(), 0);
  // Starts at 7 so that the 0 below must have been written by the call.
  ULONG count = 7;
  m_members.GetSubscriberCount(1, count);
  EXPECT_EQ(count, 0u);
}

TEST_F(MemberStoreTest, MembersAreStoredPerLoopAndReadBackWhole) {
  auto ann = Member(4, 900, "Ann");
  auto bob = Member(4, 901, "Bob");
  m_members.CreateSubscriber(ann);
  // Stored between Ann and Bob, Cy takes local id 2. Loop 4 then owns ids 1 and 3, which shows
  // that local ids run across loops and that the list filters by loop.
  m_members.CreateSubscriber(Member(5, 902, "Cy"));
  m_members.CreateSubscriber(bob);
  EXPECT_EQ(ann->LOCAL_ID, 1u);
  EXPECT_EQ(bob->LOCAL_ID, 3u);

  auto members = std::make_shared<CSubscriberArray>();
  m_members.GetAllSubscribersForLoop(4, members);
  ASSERT_EQ(members->GetCount(), 2);
  EXPECT_TRUE(members->GetAt(0)->Equals(*ann));
  EXPECT_TRUE(members->GetAt(1)->Equals(*bob));
  ULONG count = 0;
  m_members.GetSubscriberCount(4, count);
  EXPECT_EQ(count, 2u);

  // Filled with other values first, so the comparison with Bob shows that the read replaced them.
  auto read = Member(9, 9, "stale");
  m_members.GetSubscriberById(4, 3, read);
  EXPECT_TRUE(read->Equals(*bob));
  ULONG localId = 0;
  m_members.GetLocalSubscriberId(4, 901, localId);
  EXPECT_EQ(localId, 3u);
  // Creating and reading members queues nothing.
  EXPECT_TRUE(journal.empty());
}

TEST_F(MemberStoreTest, AnotherLoopsMemberGives1021) {
  m_members.CreateSubscriber(Member(5, 902, "Cy"));
  auto read = Member(9, 9, "stale");
  // Cy has local id 1 but belongs to loop 5. Asking for id 1 in loop 4 must therefore fail,
  // although a row with that id exists.
  const CServiceException missing = ServiceFailureOf([&] { m_members.GetSubscriberById(4, 1, read); });
  EXPECT_EQ(missing.code, 1021);
  EXPECT_EQ(missing.message, "Invalid Subscriber Id");
  // The first line comes from the lookup that found no row, the second from LoggedCall as the
  // exception passes through it.
  EXPECT_EQ(log.Lines(), (std::vector<Line>{{ILogger::LevelError, "Failed to get Subscriber, SubsId: 1"},
                                            {ILogger::LevelError, "ServiceException: 1021 - Invalid Subscriber Id"}}));

  log.Clear();
  ULONG localId = 0;
  // Service id 902 is stored, again only for loop 5. This lookup uses DatabaseCall, which lets a
  // service failure through without logging it, so the log stays empty.
  EXPECT_EQ(ServiceFailureOf([&] { m_members.GetLocalSubscriberId(4, 902, localId); }).code, 1021);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MemberStoreTest, RemovalQueuesUnderTheLoopAndMemberIdsWithTheServiceIdsAndFiresNothing) {
  // Local and service ids differ for both loop and member (12 and 777, 7 and 555), so a mix-up
  // would show in the key or in the remote call.
  StoreLoopRow(12, 777);
  StoreMember(12, 7, 555);
  m_members.RemoveSubscriber(12, 7, true);
  // The key is built from the local ids 12 and 7, while running the request sends the service ids
  // 777 and 555.
  EXPECT_EQ(journal, (Journal{"queue /Subscriber/Remove12/7"}));
  EXPECT_EQ(RunRequest(0), (Journal{"remote.RemoveSubscriberEx 777 555"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER"), 0);

  StoreMember(12, 8, 556);
  m_members.RemoveSubscriber(12, 8, false);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER"), 0);
  // Still only the first removal's entry: without replicate the row goes but nothing is queued.
  EXPECT_EQ(journal.size(), 1u);
}

TEST_F(MemberStoreTest, RemovalNeedsTheLoopAndTheMemberAndAdmission) {
  StoreLoopRow(12, 777);
  StoreMember(12, 7, 555);
  // Loop 13 has a member but no loop row. The same row serves two cases: with loop 13 the loop
  // lookup fails, with loop 12 the member lookup does.
  StoreMember(13, 8, 556);
  struct Row {
    const char* name;
    bool admits;
    ULONG loopId;
    ULONG memberId;
    int code;
  } rows[] = {
      {"loop not stored", true, 13, 8, 1001},
      {"member of another loop", true, 12, 8, 1021},
      {"queue refuses", false, 12, 7, 1110},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The refusing case names a loop and member that both exist, so only the admission check can
    // stop it.
    RecordingQueue()->admits = row.admits;
    log.Clear();
    const CServiceException failure =
        ServiceFailureOf([&] { m_members.RemoveSubscriber(row.loopId, row.memberId, true); });
    EXPECT_EQ(failure.code, row.code);
    // 1110 is raised directly inside RemoveSubscriber and logged once. 1001 and 1021 come from a
    // nested lookup that logs them itself, and RemoveSubscriber logs them again on the way out.
    EXPECT_EQ(log.Count("ServiceException: " + std::to_string(row.code) + " - " + failure.message),
              row.code == 1110 ? 1 : 2);
  }
  // Both member rows are still there, so no failed case deleted anything before it threw.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_SUBSCRIBER"), 2);
  EXPECT_TRUE(journal.empty());
}

TEST_F(MemberStoreTest, ContactsAreKeptAndChangesThatFindNothingSucceedWithOneErrorLine) {
  auto ann = Contact("Ann", "ann@example.org");
  m_contacts.CreateContact(ann);
  m_contacts.CreateContact(Contact("Bob", "bob@example.org"));
  EXPECT_EQ(ann->LOCAL_ID, 1u);
  // Changes the same object that CreateContact gave its local id, so the update finds row 1.
  ann->EMAIL = "ann@example.net";
  m_contacts.UpdateContact(ann);
  // Bob was stored second, so 2 is his local id and only Ann remains.
  m_contacts.RemoveContact(2);
  auto contacts = std::make_shared<CContactArray>();
  m_contacts.GetAllContacts(contacts);
  ASSERT_EQ(contacts->GetCount(), 1);
  EXPECT_TRUE(contacts->GetAt(0)->Equals(*ann));
  EXPECT_TRUE(log.Lines().empty());

  struct Row {
    const char* name;
    std::function<void()> change;
    const char* line;
  } rows[] = {
      {"update", [&] { m_contacts.UpdateContact(Contact("Nobody", "")); },
       "Failed to update local Address Item, Object "},
      {"remove", [&] { m_contacts.RemoveContact(9); }, "Failed to delete local Address Item, AddressId: 9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.Clear();
    // Must return normally: a contact that is not stored is reported by a log line, not by an
    // exception.
    row.change();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, ILogger::LevelError);
    // A result of 0 means that the text starts with the expected words. Only the start is
    // compared, because the update line continues after "Object ".
    EXPECT_EQ(log.Lines()[0].text.rfind(row.line, 0), 0u);
  }
  EXPECT_TRUE(journal.empty());
}

TEST_F(MemberStoreTest, EveryDatabaseFailureSurfacesAsItsSqliteCodeAndMessageButTheCount) {
  // Needed for the RemoveSubscriber case: without a stored loop it would end with 1001 before it
  // touched the dropped member table.
  StoreLoopRow(12, 777);
  Sql("DROP TABLE ZB_TAB_SUBSCRIBER");
  Sql("DROP TABLE ZB_TAB_CONTACT");
  ULONG id = 0;
  ExpectDatabaseFailures({
      {"GetAllSubscribersForLoop",
       [&] { m_members.GetAllSubscribersForLoop(12, std::make_shared<CSubscriberArray>()); }},
      {"GetSubscriberById", [&] { m_members.GetSubscriberById(12, 1, Member(12, 1, "x")); }},
      {"CreateSubscriber", [&] { m_members.CreateSubscriber(Member(12, 1, "x")); }},
      {"DeleteAllSubscribersForLoop", [&] { m_members.DeleteAllSubscribersForLoop(12); }},
      {"GetLocalSubscriberId", [&] { m_members.GetLocalSubscriberId(12, 1, id); }},
      {"RemoveSubscriber", [&] { m_members.RemoveSubscriber(12, 1, true); }},
      {"GetAllContacts", [&] { m_contacts.GetAllContacts(std::make_shared<CContactArray>()); }},
      {"CreateContact", [&] { m_contacts.CreateContact(Contact("Ann", "")); }},
      {"UpdateContact", [&] { m_contacts.UpdateContact(Contact("Ann", "")); }},
      {"RemoveContact", [&] { m_contacts.RemoveContact(1); }},
  });

  // The count is only informative: 0, and the failure only logged.
  log.Clear();
  // Starts at 5 to show that the failed query sets 0 rather than leaving the caller's value.
  ULONG count = 5;
  m_members.GetSubscriberCount(12, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(log.Count("SQLException: 1 - SQL error or missing database"), 1);
}

}  // namespace
