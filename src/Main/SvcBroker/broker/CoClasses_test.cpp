// The coclasses against a real database, called in process as the player
// calls them: what each method writes back, how a failure reaches the caller,
// and the lines each method logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker/CoAddressBook.h"
#include "broker/CoClassFactories.h"
#include "broker/CoCommentLog.h"
#include "broker/CoFrameManager.h"
#include "broker/CoLoopManager.h"
#include "broker/CoSubscriptionList.h"
#include "broker/ServiceContext.h"
#include "com/ErrorInfo.h"
#include "model/StringObjectArray.h"
#include "stores/ServerStoreFixture_test.h"
#include "stores/StoreFixture_test.h"
#include "win32/StringTable.h"
#include "win32/Thread.h"

namespace {

using zbtest::CLogCapture;
using zbtest::ServiceFailureOf;
using Line = CLogCapture::Line;

// A VARIANT that a failing call must leave exactly as it is.
_variant_t Untouched() {
  _variant_t value;
  // A plain integer is not a record, so the same value also serves as input of the wrong shape.
  value.vt = VT_I4;
  value.lVal = 4242;
  return value;
}

// Checks type and number, so both a call that empties the VARIANT and one that stores another
// integer are caught.
void ExpectUntouched(const VARIANT& value) {
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 4242);
}

// Reads a record back into a new item, so that a test sees only what the call wrote and nothing
// left from the item it sent.
template <typename Item>
std::shared_ptr<Item> ItemOf(const VARIANT& record) {
  auto item = std::make_shared<Item>();
  item->FromVariant(record);
  return item;
}

template <typename Item>
_variant_t RecordOf(const Item& item) {
  _variant_t record;
  item.ToVariant(&record);
  return record;
}

// Takes the calling thread's error information; null when there is none.
ComPtr<IErrorInfo> TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so taking it also resets the
  // state for the next check. The returned HRESULT is not needed: without an error object the
  // pointer stays null.
  GetErrorInfo(0, info.ReleaseAndGetAddressOf());
  return info;
}

// Takes the calling thread's error information, which must be the report
// of a service failure by the class `clsid` named `source`: the message,
// and the code as help context.
void ExpectErrorInfo(const CLSID& clsid, const std::string& source, int code, const std::string& message) {
  ComPtr<IErrorInfo> info = TakeErrorInfo();
  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  ASSERT_TRUE(info);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, clsid);
  _bstr_t reportedSource, description;
  // The cast treats the wrapper as the one BSTR it holds, so it depends on _bstr_t having exactly
  // that layout.
  info->GetSource(reinterpret_cast<BSTR*>(&reportedSource));
  info->GetDescription(reinterpret_cast<BSTR*>(&description));
  EXPECT_EQ(reportedSource.ToUtf8(), source);
  EXPECT_EQ(description.ToUtf8(), message);
  DWORD helpContext = 0;
  info->GetHelpContext(&helpContext);
  EXPECT_EQ(helpContext, static_cast<DWORD>(code));
}

// Holds one object of each class under test, made directly and not through the class factories.
// The base fixture is constructed before these members and destroyed after them, so what it owns
// outlives the objects.
class CoClassTest : public zbtest::StoreFixture {
 protected:
  // Members are initialized before this body runs, so error information left by creating the
  // objects is dropped as well.
  CoClassTest() {
    // Each test starts with no error information left by another.
    TakeErrorInfo();
  }

  ComPtr<CoLoopManager> m_loops = CoLoopManager::CreateObject();
  ComPtr<CoFrameManager> m_frames = CoFrameManager::CreateObject();
  ComPtr<CoCommentLog> m_comments = CoCommentLog::CreateObject();
  ComPtr<CoSubscriptionList> m_members = CoSubscriptionList::CreateObject();
  ComPtr<CoAddressBook> m_contacts = CoAddressBook::CreateObject();
};

// Each case obtains the expected failure by calling the store directly, then makes the same
// request through the COM method and compares the two. Codes and messages are therefore not
// spelled out here, and a changed store message needs no change in this test.
TEST_F(CoClassTest, AServiceFailureIsSFalseWithTheClassesErrorInformationAndUntouchedOutputs) {
  struct Case {
    const char* name;
    const SServiceClass& serviceClass;
    std::function<void()> breakIt;                // what makes the store fail
    std::function<CServiceException()> expected;  // the store's own failure
    std::function<HRESULT(VARIANT*)> call;        // the COM method
  };
  // Most cases fail by asking for the unknown id 99. The subscriber case first stores loop 1, so
  // that the member is what is missing, and the contacts case drops its table, because
  // GetAllContacts takes no id that could be unknown.
  const Case cases[] = {
      {"CoLoopManager", CoLoopManager::kClass, [] {},
       [] { return ServiceFailureOf([] { CLoopManagerImpl().GetLoopById(99, std::make_shared<CLoopItem>()); }); },
       [&](VARIANT* out) { return m_loops->GetLoopById(99, out); }},
      {"CoFrameManager", CoFrameManager::kClass, [] {},
       [] { return ServiceFailureOf([] { CFrameManagerImpl().GetFrameById(99, 1, std::make_shared<CFrameItem>()); }); },
       [&](VARIANT* out) { return m_frames->GetFrameById(99, 1, out); }},
      {"CoCommentLog", CoCommentLog::kClass, [] {},
       [] { return ServiceFailureOf([] { CCommentLogImpl().GetCommentById(99, std::make_shared<CCommentItem>()); }); },
       [&](VARIANT* out) { return m_comments->GetCommentById(99, out); }},
      {"CoSubscriptionList", CoSubscriptionList::kClass, [&] { StoreLoopRow(1, 100); },
       [] {
         return ServiceFailureOf(
             [] { CSubscriptionListImpl().GetSubscriberById(1, 99, std::make_shared<CSubscriber>()); });
       },
       [&](VARIANT* out) { return m_members->GetSubscriberById(1, 99, out); }},
      {"CoAddressBook", CoAddressBook::kClass, [&] { Sql("DROP TABLE ZB_TAB_CONTACT"); },
       [] { return ServiceFailureOf([] { CAddressBookImpl().GetAllContacts(std::make_shared<CContactArray>()); }); },
       [&](VARIANT* out) { return m_contacts->GetAllContacts(out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the direct store call, which needs the broken state as much as the COM call
    // does.
    c.breakIt();
    const CServiceException expected = c.expected();
    // Code 0 would prove nothing: the help context compared in ExpectErrorInfo also starts at 0.
    ASSERT_NE(expected.code, 0);

    _variant_t out = Untouched();
    // S_FALSE is a success code to the SUCCEEDED macro, so a caller has to compare with S_OK to
    // notice the failure.
    EXPECT_EQ(c.call(&out), S_FALSE);
    ExpectUntouched(out);

    // The case's name doubles as the expected error source, so it must match the class's own name
    // exactly.
    ExpectErrorInfo(c.serviceClass.clsid, c.name, expected.code, expected.GetMessage());
  }
}

// Pins the number itself. The table test takes its expected code from the store and would follow
// along if that code changed.
TEST_F(CoClassTest, GetLoopByIdOfAnUnknownLoopReportsCode1001) {
  _variant_t out = Untouched();
  EXPECT_EQ(m_loops->GetLoopById(99, &out), S_FALSE);
  ComPtr<IErrorInfo> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  DWORD helpContext = 0;
  info->GetHelpContext(&helpContext);
  EXPECT_EQ(helpContext, 1001u);
  ExpectUntouched(out);
}

// Input that is not a record is a caller's mistake, reported differently from a store failure: the
// result is a real failure code, not S_FALSE, and no error information is left. The integer
// VARIANT is passed where each Create method expects its record.
TEST_F(CoClassTest, ARecordOfTheWrongShapeReturnsItsFailureWithoutErrorInformationOrChange) {
  struct Case {
    const char* name;
    std::function<HRESULT(VARIANT*)> call;
    const char* table;
  };
  const Case cases[] = {
      {"CreateLoop", [&](VARIANT* in) { return m_loops->CreateLoop(in); }, "ZB_TAB_LOOP"},
      {"CreateFrame", [&](VARIANT* in) { return m_frames->CreateFrame(in, nullptr, nullptr); }, "ZB_TAB_FRAME"},
      {"CreateComment", [&](VARIANT* in) { return m_comments->CreateComment(in); }, "ZB_TAB_COMMENTS"},
      {"CreateSubscriber", [&](VARIANT* in) { return m_members->CreateSubscriber(in); }, "ZB_TAB_SUBSCRIBER"},
      {"CreateContact", [&](VARIANT* in) { return m_contacts->CreateContact(in); }, "ZB_TAB_CONTACT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _variant_t record = Untouched();
    EXPECT_EQ(c.call(&record), DISP_E_TYPEMISMATCH);
    ExpectUntouched(record);
    EXPECT_FALSE(TakeErrorInfo());
    // The tables start empty, so a count of 0 shows that the call stopped before inserting a row.
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.table), 0);
  }
  // Checked once after all cases, as none of them may add an entry.
  EXPECT_TRUE(journal.empty());
}

TEST_F(CoClassTest, CreateLoopWritesTheNewLocalIdBack) {
  CLoopItem loop;
  loop.CAPTION = "Holidays";
  _variant_t record = RecordOf(loop);

  // The same VARIANT is input and output: it goes in holding the caller's loop and comes back
  // holding the stored one.
  ASSERT_EQ(m_loops->CreateLoop(&record), S_OK);

  const auto created = ItemOf<CLoopItem>(record);
  EXPECT_NE(created->LOCAL_ID, 0u);
  EXPECT_EQ(created->CAPTION, "Holidays");
  // Count serves here to read one number, not to count rows: the query selects the id itself.
  // Equality shows that the id written back is the one in the table.
  EXPECT_EQ(Count("SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE CAPTION = 'Holidays'"), static_cast<int>(created->LOCAL_ID));
}

TEST_F(CoClassTest, OnlyOneSetsALoopPlayingAndAnyOtherValueClearsIt) {
  StoreLoopRow(1, 100);
  struct Case {
    LONG value;
    int playing;
  };
  // A 1 precedes every other value, so each clearing starts from a loop that is playing. Without
  // it, 2 and 0 would pass on a row that -1 had already cleared. The value -1 is VARIANT_TRUE, and
  // it too clears the flag: the row goes 1, 0, 1, 0, 1, 0.
  for (const Case c : {Case{1, 1}, Case{-1, 0}, Case{1, 1}, Case{2, 0}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(m_loops->SetNowPlaying(1, c.value), S_OK);
    EXPECT_EQ(Count("SELECT NOW_PLAYING FROM ZB_TAB_LOOP WHERE LOCAL_ID = 1"), c.playing);
  }
}

// Three loops are stored and only loop 2 is playing, so the total (3) and the playing count (1)
// cannot be mistaken for each other. The recent count must follow the playing one and is 1, not 3.
TEST_F(CoClassTest, CountsQueriesAndRecentLoopsCountTheNowPlayingLoops) {
  StoreLoopRow(1, 100);
  StoreLoopRow(2, 200);
  StoreLoopRow(3, 300);
  ASSERT_EQ(m_loops->SetNowPlaying(2, 1), S_OK);

  ULONG all = 0, nowPlaying = 0, recent = 0;
  EXPECT_EQ(m_loops->GetLoopCount(&all), S_OK);
  EXPECT_EQ(m_loops->GetNowPlayingLoopsCount(&nowPlaying), S_OK);
  EXPECT_EQ(m_loops->GetRecentLoopsCount(&recent), S_OK);
  EXPECT_EQ(all, 3u);
  EXPECT_EQ(nowPlaying, 1u);
  EXPECT_EQ(recent, 1u);

  _variant_t loops = Untouched();
  ASSERT_EQ(m_loops->GetNowPlayingLoops(&loops), S_OK);
  CLoopArray playing;
  playing.FromVariant(loops);
  // The list must name the same loop that the count covered, which a count of 1 alone would not
  // show.
  EXPECT_EQ(zbtest::LocalIdsOf(playing), (std::vector<ULONG>{2}));
}

TEST_F(CoClassTest, InvitationsReadTheRecipientRecordIntoOneQueuedRequest) {
  StoreLoopRow(1, 100);
  CStringObjectArray recipients;
  for (const char* address : {"ann@example.org", "bob@example.org"}) {
    auto text = std::make_unique<CStringObject>();
    text->Text = address;
    // Add takes a raw pointer, so the unique_ptr gives up its ownership here.
    recipients.Add(text.release());
  }
  _variant_t record;
  recipients.ToVariant(&record);
  _bstr_t first("Ann"), last("Lee"), email("ann@example.org"), message("join");

  EXPECT_EQ(m_loops->SendInvitation(1, first.GetBSTR(), last.GetBSTR(), email.GetBSTR(), message.GetBSTR(), &record),
            S_OK);
  // Two recipients still make one queued request.
  ASSERT_EQ(QueuedKeys().size(), 1u);
  // Running that request yields a single remote call whose text ends in "to 2", the number of
  // addresses read from the record.
  EXPECT_EQ(RunRequest(0), (zbtest::Journal{"remote.SendInvitationEx 1 invitation \"join\" to 2"}));
}

TEST_F(CoClassTest, CommentsAndMembersAndContactsGetTheirLocalIdsBack) {
  StoreLoopRow(4, 400);
  CCommentItem comment;
  comment.LOOP_ID = 4;
  comment.FRAME_ID = 3;
  _variant_t commentRecord = RecordOf(comment);
  ASSERT_EQ(m_comments->CreateComment(&commentRecord), S_OK);
  // The id comes from the record the call wrote back, and the read below uses it to show that it
  // finds the stored comment.
  const ULONG commentId = ItemOf<CCommentItem>(commentRecord)->LOCAL_ID;
  EXPECT_NE(commentId, 0u);
  _variant_t read = Untouched();
  ASSERT_EQ(m_comments->GetCommentById(commentId, &read), S_OK);
  EXPECT_EQ(ItemOf<CCommentItem>(read)->LOCAL_ID, commentId);

  CSubscriber member;
  member.LOOP_ID = 4;
  // Only the loop and the service's id are set; the local id is left for the store to assign.
  member.SUBSCRIBER_ID = 900;
  _variant_t memberRecord = RecordOf(member);
  ASSERT_EQ(m_members->CreateSubscriber(&memberRecord), S_OK);
  EXPECT_NE(ItemOf<CSubscriber>(memberRecord)->LOCAL_ID, 0u);
  ULONG members = 0;
  // Counts the members of loop 4, so it also shows that the row was stored under the loop named in
  // the record.
  ASSERT_EQ(m_members->GetSubscriberCount(4, &members), S_OK);
  EXPECT_EQ(members, 1u);

  CContactItem contact;
  _variant_t contactRecord = RecordOf(contact);
  ASSERT_EQ(m_contacts->CreateContact(&contactRecord), S_OK);
  EXPECT_NE(ItemOf<CContactItem>(contactRecord)->LOCAL_ID, 0u);
  // Removes by the id just written back. The empty table that follows shows that this id really
  // named the new row.
  ASSERT_EQ(m_contacts->RemoveContact(ItemOf<CContactItem>(contactRecord)->LOCAL_ID), S_OK);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_CONTACT"), 0);
}

// A class answers S_OK for its own custom interface and S_FALSE for another class's. The last line
// shows that ISupportErrorInfo itself is refused too, although the question is asked through it.
TEST_F(CoClassTest, ErrorInformationIsOfferedForTheClassesOwnInterfaceOnly) {
  EXPECT_EQ(m_loops->InterfaceSupportsErrorInfo(IID_ILoopManager), S_OK);
  EXPECT_EQ(m_loops->InterfaceSupportsErrorInfo(IID_ICommentLog), S_FALSE);
  EXPECT_EQ(m_frames->InterfaceSupportsErrorInfo(IID_IFrameManager), S_OK);
  EXPECT_EQ(m_frames->InterfaceSupportsErrorInfo(IID_ILoopManager), S_FALSE);
  EXPECT_EQ(m_comments->InterfaceSupportsErrorInfo(IID_ICommentLog), S_OK);
  EXPECT_EQ(m_members->InterfaceSupportsErrorInfo(IID_ISubscriptionList), S_OK);
  EXPECT_EQ(m_contacts->InterfaceSupportsErrorInfo(IID_IAddressBook), S_OK);
  EXPECT_EQ(m_contacts->InterfaceSupportsErrorInfo(uuidof<ISupportErrorInfo>()), S_FALSE);
}

TEST_F(CoClassTest, SingletonsHandOutOneObjectAndTheCommentLogANewOneEachTime) {
  for (const SCoClassFactory& made : MakeCoClassFactories()) {
    SCOPED_TRACE(GuidToString(*made.clsid));
    // Both objects are requested as IUnknown, the one interface whose pointer COM guarantees to be
    // the same for the same object. Holding the first while the second is made keeps a new object
    // from reusing the first one's address.
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(made.factory->CreateInstance(nullptr, uuidof<IUnknown>(), first.ReleaseAndGetVoidAddress()), S_OK);
    ASSERT_EQ(made.factory->CreateInstance(nullptr, uuidof<IUnknown>(), second.ReleaseAndGetVoidAddress()), S_OK);
    // Both sides are truth values: the pointers must be equal for every class id except the
    // comment log's, where they must differ.
    EXPECT_EQ(first.Get() == second.Get(), *made.clsid != CLSID_CoCommentLog);
  }
}

TEST_F(CoClassTest, CreateFrameWritesTheNewLocalIdBackAndCachesBothFiles) {
  StoreLoopRow(4, 400);
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before CreateFrame reads it.
  std::ofstream(folder / "thumb.jpg", std::ios::binary) << "thumb";
  std::ofstream(folder / "image.jpg", std::ios::binary) << "zoom";
  CFrameItem frame;
  frame.LOOP_ID = 4;
  frame.CAPTION = "Beach";
  _variant_t record = RecordOf(frame);
  const _bstr_t thumb(std::string_view((folder / "thumb.jpg").string()));
  const _bstr_t image(std::string_view((folder / "image.jpg").string()));

  ASSERT_EQ(m_frames->CreateFrame(&record, thumb.GetBSTR(), image.GetBSTR()), S_OK);

  const auto created = ItemOf<CFrameItem>(record);
  EXPECT_NE(created->LOCAL_ID, 0u);
  EXPECT_EQ(created->CAPTION, "Beach");
  // The caches are asked with the loop's id and the new local id, so the files must have been
  // stored after the frame received its id, not under the 0 it was sent with.
  EXPECT_TRUE(thumbCache.Exists(4, created->LOCAL_ID));
  EXPECT_TRUE(zoomCache.Exists(4, created->LOCAL_ID));
  ULONG count = 0;
  ASSERT_EQ(m_frames->GetFrameCount(4, &count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(CoClassTest, FrameImagePathsReplaceTheCallersTextAndOnlyOneCountsAView) {
  StoreLoopRow(4, 400);
  auto frame = std::make_shared<CFrameItem>();
  frame->LOOP_ID = 4;
  CFrameManagerImpl store;
  // Goes straight to the store, without image files, so the file at the given path is the one the
  // COM call below has to cache.
  ASSERT_TRUE(store.InsertFrame(frame));
  const ULONG id = frame->LOCAL_ID;
  const std::filesystem::path given = std::filesystem::temp_directory_path() / "given.jpg";
  std::ofstream(given, std::ios::binary) << "zoom";
  store.SetViewCount(4, id, 5);

  // The caller's path is the file to cache; what comes back is the cache's.
  BSTR pathText = _bstr_t(std::string_view(given.string())).Detach();
  _bstr_t path;
  // The argument is both input and output, so it must be a raw BSTR that the call may free and
  // replace. That is why the wrapper's ownership was detached first.
  const HRESULT hr = m_frames->GetURLFrameImage(4, id, nullptr, &pathText);
  // Takes ownership of whatever text is there now, before the assertion, so that it is freed even
  // if ASSERT_EQ ends the test early.
  path.Attach(pathText);
  ASSERT_EQ(hr, S_OK);
  std::string cached;
  zoomCache.Get(4, id, cached);
  // An empty path here would let the comparison below succeed without any file in the cache.
  ASSERT_FALSE(cached.empty());
  EXPECT_EQ(path.ToUtf8(), cached);

  struct Case {
    LONG count;
    ULONG queued;
  };
  // Only the exact value 1 queues a request; -1 and 2 queue none. The 1 comes last because nothing
  // in the loop runs the queue, so a request it left would be counted again in a later case. The
  // first 0 also shows that GetURLFrameImage queued nothing.
  for (const Case c : {Case{-1, 0}, Case{2, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.count);
    journal.clear();
    BSTR image = nullptr;
    ULONG views = 0;
    ASSERT_EQ(m_frames->GetFrameImage(4, id, c.count, &image, &views), S_OK);
    _bstr_t owned;
    // Each round receives its own text from the call, and the wrapper frees it at the end of the
    // round.
    owned.Attach(image);
    EXPECT_EQ(owned.ToUtf8(), cached);
    EXPECT_EQ(QueuedKeys().size(), c.queued);
  }
}

// The lines of one call: the opening three, then what the method adds.
std::vector<Line> Opening(const std::string& processing, const void* object) {
  // Large enough for the longest line: 27 characters up to the thread id, at most 11 for the id,
  // 11 more up to the object id, 8 hexadecimal digits and the bracket make 58, plus the
  // terminator.
  char context[96];
  // The methods run on the test's own thread, so the thread id taken here is the one they log.
  snprintf(context, sizeof context, "Service context: ThreadId [%d], Object [%08X]",
           static_cast<int>(GetCurrentThreadId()), GetObjectLogId(object));
  return {{ILogger::LevelInfo, std::string(52, '=')},
          {ILogger::LevelInfo, "Processing " + processing},
          {ILogger::LevelDebug, context}};
}

// Each case gives the text expected after "Processing " and the whole closing line. They are
// listed apart from the method name because they may differ from it: GetCommentsCount opens as
// "GetCommentsCountForLoop", and GetFramesForLoop closes as "Processed GetFrameForLoop...".
TEST_F(CoClassTest, EachMethodLogsItsOwnLines) {
  StoreLoopRow(1, 100);
  _variant_t out;
  ULONG count = 0;
  // Shared by several cases. GetThumbnailImage is the one that may fill it; the others that take
  // it ask for loop 99 and fail, which leaves their outputs alone.
  BSTR path = nullptr;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const void* object;
    const char* processing;  // null: no lines at all
    const char* closing;     // null: no closing line
  };
  // The classes close differently. Failing loop and frame calls end after the opening, the comment
  // log's calls have no closing line even on success, and the subscription list closes a failed
  // call with "with exception...".
  const Case cases[] = {
      {"GetAllLoops", [&] { return m_loops->GetAllLoops(&out); }, m_loops.Get(), "GetAllLoops",
       "Processed GetAllLoops..."},
      {"GetRecentLoopsCount", [&] { return m_loops->GetRecentLoopsCount(&count); }, m_loops.Get(),
       "GetRecentLoopsCount", "Processed GetRecentLoopsCount..."},
      {"GetLoopById failing", [&] { return m_loops->GetLoopById(99, &out); }, m_loops.Get(), "GetLoopById", nullptr},
      {"GetLoopTicket failing", [&] { return m_loops->GetLoopTicket(99, &path); }, m_loops.Get(), "GetLoopTicket",
       nullptr},
      {"GetWebLink failing", [&] { return m_loops->GetWebLink(99, &path, &path); }, m_loops.Get(), "GetWebLink",
       nullptr},
      {"SynchronizeLoop failing", [&] { return m_loops->SynchronizeLoop(99); }, m_loops.Get(), "SynchronizeLoop",
       nullptr},
      {"GetAllFramesForLoop", [&] { return m_frames->GetAllFramesForLoop(1, &out); }, m_frames.Get(),
       "GetAllFramesForLoop: Loop Local Id = 1", "Processed GetAllFrameForLoop..."},
      {"GetFramesForLoop", [&] { return m_frames->GetFramesForLoop(1, 5, &out); }, m_frames.Get(), "GetFramesForLoop",
       "Processed GetFrameForLoop..."},
      {"GetFrameCount", [&] { return m_frames->GetFrameCount(1, &count); }, m_frames.Get(), "GetFrameCount",
       "Processed GetFrameCount..."},
      {"GetFrameById failing", [&] { return m_frames->GetFrameById(99, 1, &out); }, m_frames.Get(), "GetFrameById",
       nullptr},
      {"GetThumbnailImage", [&] { return m_frames->GetThumbnailImage(1, 2, &path); }, m_frames.Get(), nullptr, nullptr},
      {"SetFavorite", [&] { return m_frames->SetFavorite(1, 2, 1); }, m_frames.Get(), nullptr, nullptr},
      {"GetCommentsCount", [&] { return m_comments->GetCommentsCount(1, &count); }, m_comments.Get(),
       "GetCommentsCountForLoop", nullptr},
      {"GetAllCommentsForLoop", [&] { return m_comments->GetAllCommentsForLoop(1, &out); }, m_comments.Get(),
       "GetAllCommentsForLoop", nullptr},
      {"GetMostRecentCommentForLoop", [&] { return m_comments->GetMostRecentCommentForLoop(1, &out); },
       m_comments.Get(), "GetMostRecentCommentForLoop", nullptr},
      {"GetMostRecentCommentForFrame", [&] { return m_comments->GetMostRecentCommentForFrame(1, 2, &out); },
       m_comments.Get(), "GetMostRecentCommentForFrame", nullptr},
      {"RemoveComment", [&] { return m_comments->RemoveComment(77); }, m_comments.Get(), "RemoveComment", nullptr},
      {"GetSubscriberCount", [&] { return m_members->GetSubscriberCount(1, &count); }, m_members.Get(),
       "GetSubscriberCount", "Processed GetSubscriberCount..."},
      {"GetAllSubscribersForLoop", [&] { return m_members->GetAllSubscribersForLoop(1, &out); }, m_members.Get(),
       "GetAllSubscribersForLoop", "Processed GetAllSubscribersForLoop..."},
      {"RemoveSubscriber failing", [&] { return m_members->RemoveSubscriber(1, 99); }, m_members.Get(),
       "RemoveSubscriber", "Processed RemoveSubscriber, with exception..."},
      {"GetSubscriberById failing", [&] { return m_members->GetSubscriberById(1, 99, &out); }, m_members.Get(),
       "GetSubscriberById", "Processed GetSubscriberById, with exception..."},
      {"GetAllContacts", [&] { return m_contacts->GetAllContacts(&out); }, m_contacts.Get(), "GetAllContacts",
       "Processed GetAllContacts..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous case and of the setup.
    log.Clear();
    // The result is ignored on purpose: some of these calls are meant to fail, and only their
    // lines matter here.
    c.call();
    // Keeps a failing case from leaving its error information on the thread.
    TakeErrorInfo();
    std::vector<Line> expected;
    // With both texts null, as for SetFavorite, the expected list stays empty and the method must
    // log nothing but error lines.
    if (c.processing) expected = Opening(c.processing, c.object);
    if (c.closing) expected.push_back({ILogger::LevelInfo, c.closing});
    // The store's own lines (a failure's ERROR line) may come between.
    std::vector<Line> lines;
    for (const Line& line : log.Lines()) {
      if (line.level != ILogger::LevelError) lines.push_back(line);
    }
    // Compares level, text and order at once, so a missing, extra or misplaced line fails the
    // case.
    EXPECT_EQ(lines, expected);
  }
  // Accepts null, so it does not matter whether a case filled the path.
  SysFreeString(path);
}

// The loop class's calls that reach the service, against the fake one.
class CoLoopManagerServerTest : public zbtest::ServerStoreFixture {
 protected:
  CoLoopManagerServerTest() { TakeErrorInfo(); }

  // A BSTR the caller passed in; a failing call must leave it in place.
  struct CallerText {
    // Members are initialized in the order of their declaration, so text already holds the new
    // string when passed copies its pointer. Only text is freed, since both normally point to the
    // same string.
    CallerText() : text(SysAllocString(u"caller's")), passed(text) {}
    ~CallerText() { SysFreeString(text); }
    BSTR text;
    const BSTR passed;
  };

  ComPtr<CoLoopManager> m_loops = CoLoopManager::CreateObject();
};

TEST_F(CoLoopManagerServerTest, TheTicketAndTheWebLinkAreWrittenBackAndARefreshSucceeds) {
  const uint32_t serverLoop = ServiceLoop("Holidays");
  // Local loop 1 stands for the loop the fake service knows under another id, so the calls below
  // must translate the one into the other.
  StoreLoopRow(1, serverLoop);

  BSTR ticket = nullptr;
  ASSERT_EQ(m_loops->GetLoopTicket(1, &ticket), S_OK);
  _bstr_t ownedTicket;
  ownedTicket.Attach(ticket);
  // The expected ticket is read from the fake service, not from the local database.
  EXPECT_EQ(ownedTicket.ToUtf8(), fake->GetLoop(serverLoop)->ticket);

  BSTR webLink = nullptr, link = nullptr;
  // Limits the count of closing lines below to the web link call.
  log.Clear();
  ASSERT_EQ(m_loops->GetWebLink(1, &webLink, &link), S_OK);
  _bstr_t ownedWebLink, ownedLink;
  ownedWebLink.Attach(webLink);
  ownedLink.Attach(link);
  // The first output is the loop's caption; the address is in the second.
  EXPECT_EQ(ownedWebLink.ToUtf8(), "Holidays");
  // The address must carry the service's loop id, not the local 1.
  EXPECT_NE(ownedLink.ToUtf8().find("/view/" + std::to_string(serverLoop)), std::string::npos);
  EXPECT_EQ(log.Count("Processed GetWebLink..."), 1);

  EXPECT_EQ(m_loops->SynchronizeLoop(1), S_OK);
  // The update event is posted, not fired during the call, so it reaches the journal only when the
  // posted calls are run.
  RunPosted();
  // The single entry also shows that fetching the ticket and the web link announced nothing.
  EXPECT_EQ(journal, (zbtest::Journal{"LoopUpdated(1,0)"}));
}

TEST_F(CoLoopManagerServerTest, AFailedServerCallIsSFalseWithErrorInformationAndUntouchedOutputs) {
  const uint32_t serverLoop = ServiceLoop();
  StoreLoopRow(1, 0);  // never uploaded
  StoreLoopRow(2, serverLoop);
  // The same two texts are passed in several cases and checked after each one, so a change is
  // noticed in the case that made it.
  CallerText first, second;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    int code;
    std::string message;
  };
  // Two kinds of failure are covered: a loop without a service id gives 1003, with a message that
  // depends on the method (139 or 141), and a refusal by the service gives 1131. Both injected
  // faults have the same content, yet the web link reports its "Gone" and the refresh its "L2".
  const Case cases[] = {
      {"ticket of a loop never uploaded", [&] { return m_loops->GetLoopTicket(1, &first.text); }, 1003,
       LoadStringText(139)},
      {"web link the service refuses",
       [&] {
         // Injected inside the call, so the fault is in place for this case's request and not
         // before.
         fake->InjectFault("GET /clients/*/loops/*/weblink", zbtest::FakeFault::ErrorObject(404, 12, "Gone", "L2"));
         return m_loops->GetWebLink(2, &first.text, &second.text);
       },
       1131, CServiceException::ServerError("Gone").GetMessage()},
      {"refresh of a loop never uploaded", [&] { return m_loops->SynchronizeLoop(1); }, 1003, LoadStringText(141)},
      {"refresh the service refuses",
       [&] {
         fake->InjectFault("GET /clients/*/loops/*/info", zbtest::FakeFault::ErrorObject(404, 12, "Gone", "L2"));
         return m_loops->SynchronizeLoop(2);
       },
       1131, CServiceException::ServerError("L2").GetMessage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), S_FALSE);
    // Compares pointers, not contents: a call that freed the text and allocated an equal one would
    // be caught.
    EXPECT_EQ(first.text, first.passed);
    EXPECT_EQ(second.text, second.passed);

    ExpectErrorInfo(CLSID_CoLoopManager, "CoLoopManager", c.code, c.message);
  }
  // Equal pointers do not rule out a text overwritten in place, so the contents are checked as
  // well.
  EXPECT_EQ(_bstr_t(first.text).ToUtf8(), "caller's");
  // Runs whatever was posted first; otherwise an event still waiting would go unnoticed in the
  // empty journal.
  RunPosted();
  EXPECT_TRUE(journal.empty());
}

// The opening line says "CreateSubscribers" while the closing one uses the singular, so both texts
// are pinned here. No row for loop 4 is stored, and the call must still succeed.
TEST_F(CoClassTest, CreateSubscriberOpensWithItsOwnText) {
  CSubscriber member;
  member.LOOP_ID = 4;
  _variant_t record = RecordOf(member);
  log.Clear();
  ASSERT_EQ(m_members->CreateSubscriber(&record), S_OK);
  std::vector<Line> expected = Opening("CreateSubscribers", m_members.Get());
  expected.push_back({ILogger::LevelInfo, "Processed CreateSubscriber..."});
  // Unlike the table test, error lines are not filtered out, so one logged along the way fails the
  // test.
  EXPECT_EQ(log.Lines(), expected);
}

}  // namespace
