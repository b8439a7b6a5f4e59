// The stores' immediate server calls against the fake service and a real
// database: tickets and web links, the refresh of a loop, and the pictures
// fetched when the caches miss them; what each refuses before sending, and
// how the server side's failures reach the caller.
#include "stores/ServerCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/SubscriberArray.h"
#include "storage/cache/LowResThumbnail.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/ServerStoreFixture_test.h"
#include "stores/StoreSupport.h"
#include "stores/SubscriptionListImpl.h"
#include "win32/StringTable.h"

namespace {

using stores::SetCurrentDateForTesting;
using zbtest::FakeFault;
using zbtest::ImageBytes;
using zbtest::ServiceFailureOf;

// Binary mode keeps the bytes as stored, so they can be compared with what the fake service sent.
// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file in the temporary folder holding `bytes`; its path.
std::string WriteTempFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  // The unnamed stream is closed at the end of this statement, so the bytes are on disk before the
  // path is handed out. A file already there under that name is overwritten.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// The lines of `texts` that are among `wanted`, in their order: the lines of
// one layer among those of the layers below it.
std::vector<std::string> LinesAmong(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
  // Repeated lines are kept, so comparing the result with `wanted` checks two things at once: that
  // the lines came in that order, and that none of them was logged twice.
  std::vector<std::string> found;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(found),
               [&](const std::string& text) { return std::find(wanted.begin(), wanted.end(), text) != wanted.end(); });
  return found;
}

// The files the store's downloads leave in the user's temporary folder.
std::vector<std::string> DownloadLeftovers() { return zbtest::TemporaryFilesNamed("ZB"); }

// Pins the current date for the length of a test and gives it one local loop, with frames as
// needed, to set against the loops and photos of the fake service. Rows go in through plain SQL
// where a test needs exact ids or dates that a store call would set itself.
class ServerCallTest : public zbtest::ServerStoreFixture {
 protected:
  // The ages in the tests count from this date: a loop changed at kNow - 60 may be refreshed, one
  // changed at kNow - 4 is still refused with 1004.
  static constexpr LONG kNow = 1700000000;
  // Operations() and some of the case tables write this id out as 1, as do the expected log lines,
  // so a change here has to be made there too.
  static constexpr ULONG kLoop = 1;

  ServerCallTest() {
    SetCurrentDateForTesting(kNow);
    ResetThumbCacheFolderForTesting();
    GetThumbCacheFolder();
  }
  ~ServerCallTest() override {
    // The date and the thumbnail folder are set through free functions and do not end with the
    // fixture, so they are put back here before the next test starts.
    SetCurrentDateForTesting(0);
    ResetThumbCacheFolderForTesting();
  }

  // The local copy of a service loop: loop kLoop, joined, playing, in a
  // category of the user's, last changed long enough ago to be refreshed.
  void StoreLocalLoop(ULONG serverLoopId, int loopType = 2) {
    // A `serverLoopId` of 0 makes a loop the service has not given an id yet. `loopType` is 1 for
    // an own loop and 2 for a joined one. The local id is fixed, so tests that store the loop once
    // per case delete the old row first.
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, OWNER_NAME, LOOP_TYPE, NOW_PLAYING, USER_CATEGORY, "
        "MODIFIED_DATE) VALUES(" +
        std::to_string(kLoop) + ", " + std::to_string(serverLoopId) + ", 'old caption', 'Owner', " +
        std::to_string(loopType) + ", 1, 'Family', " + std::to_string(kNow - 60) + ")");
  }

  // A local frame of kLoop with the given server id; its local id.
  ULONG StoreLocalFrame(ULONG serverFrameId) {
    // A `serverFrameId` of 0 makes a frame that is not uploaded. The date update below has no
    // WHERE clause and reaches every stored loop, which suits tests that hold just one.
    auto frame = std::make_shared<CFrameItem>();
    frame->LOOP_ID = kLoop;
    frame->FRAME_ID = serverFrameId;
    EXPECT_TRUE(m_frames.InsertFrame(frame));
    // Inserting moves the loop's date; the tests refresh it later.
    Sql("UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = " + std::to_string(kNow - 60));
    // InsertFrame has put the new local id into the shared item.
    return frame->LOCAL_ID;
  }

  CLoopManagerImpl m_loops;
  CFrameManagerImpl m_frames;
};

// The immediate calls, each on local loop kLoop and, for the pictures, on
// local frame `frame`.
struct Operation {
  // More than a label for traces: the transport test looks for this name in the log line, and the
  // fault test compares it with "SynchronizeLoop" to choose the expected message.
  const char* name;
  std::function<void(ULONG frame)> call;
  // Faults are injected on this route, so it has to match the request whose failure the test wants
  // to see; the asterisks stand in for the ids.
  const char* route;  // the request the call makes last
  // Where this is false, a body that is not JSON is a valid answer, so the fault that breaks
  // decoding is left out for that call.
  bool decodes;       // its answer is JSON to decode, not taken as it comes
};

// Each entry builds its own manager and drops what the call returns, because the tests that walk
// this table look only at how the calls fail. A new immediate call added here is covered by the
// tests for missing loops, server faults and transport failures.
std::vector<Operation> Operations() {
  return {
      {"GetLoopTicket",
       [](ULONG) {
         std::string ticket;
         CLoopManagerImpl().GetLoopTicket(1, ticket);
       },
       "GET /clients/*/loops/*/ticket", true},
      {"GetWebLink",
       [](ULONG) {
         std::string webLink, link;
         CLoopManagerImpl().GetWebLink(1, webLink, link);
       },
       "GET /clients/*/loops/*/weblink", false},
      {"SynchronizeLoop", [](ULONG) { CLoopManagerImpl().SynchronizeLoop(1); }, "GET /clients/*/loops/*/info", true},
      {"GetThumbnailImage",
       [](ULONG frame) {
         std::string path;
         CFrameManagerImpl().GetThumbnailImage(1, frame, path);
       },
       "GET /clients/*/loops/*/frames/*/thumb", false},
      {"GetFrameInfoFromServer",
       [](ULONG frame) {
         std::string path, type;
         ULONG views = 0;
         CFrameManagerImpl().GetFrameInfoFromServer(1, frame, path, type, views);
       },
       "GET /clients/*/loops/*/frames/*/image", false},
  };
}

// The ticket is compared with the one the fake service holds for the loop. The web link comes back
// in two parts, the loop's name and the address to open.
TEST_F(ServerCallTest, TicketAndWebLinkComeAsTheServiceSendsThem) {
  const uint32_t serverLoop = ServiceLoop("Holidays");
  StoreLocalLoop(serverLoop);

  std::string ticket;
  m_loops.GetLoopTicket(kLoop, ticket);
  EXPECT_EQ(ticket, fake->GetLoop(serverLoop)->ticket);

  std::string webLink, link;
  m_loops.GetWebLink(kLoop, webLink, link);
  EXPECT_EQ(webLink, "Holidays");
  // The address ends in the service's id for the loop, not in the local kLoop.
  EXPECT_EQ(link, "http://127.0.0.2:" + std::to_string(fake->DataPort()) + "/view/" + std::to_string(serverLoop));
}

// Gives the local loop old photos, a comment and a member that the service does not have,
// refreshes it, and then checks each table against the service. The end of the test covers the
// waiting time between two refreshes.
TEST_F(ServerCallTest, ARefreshReplacesFramesCommentsAndMembersAndPostsOneLoopUpdated) {
  const uint32_t serverLoop = ServiceLoop("Holidays");
  const std::vector<uint32_t> serverFrames = {ServiceFrame(serverLoop, "one"), ServiceFrame(serverLoop, "two"),
                                              ServiceFrame(serverLoop, "three")};
  // The comments sit on the first and third photos and none on the second, so a comment tied to
  // the wrong photo shows up.
  const uint32_t firstComment = fake->AddComment(client.clientId, serverLoop, serverFrames[0], "nice");
  const uint32_t secondComment = fake->AddComment(client.clientId, serverLoop, serverFrames[2], "lovely");
  fake->AddMember(serverLoop, fake->AddClient("Ann").clientId);
  StoreLocalLoop(serverLoop);
  // What the loop held before: two photos with their pictures and the
  // low-resolution copy of one, a comment and a member.
  std::vector<ULONG> oldFrames = {StoreLocalFrame(5001), StoreLocalFrame(5002)};
  thumbCache.Put(kLoop, oldFrames[0], WriteTempFile("old.bmp", ImageBytes()));
  CacheImage(zoomCache, kLoop, oldFrames[0]);
  // The low-resolution copy is made from the cached file, so its path is asked of the cache and
  // not taken from the temporary file above.
  std::string oldThumb;
  thumbCache.Get(kLoop, oldFrames[0], oldThumb);
  ASSERT_TRUE(CreateLowResThumbnail(kLoop, oldFrames[0], oldThumb.c_str()));
  auto oldComment = std::make_shared<CCommentItem>();
  oldComment->LOOP_ID = kLoop;
  oldComment->FRAME_ID = oldFrames[0];
  CCommentLogImpl().CreateComment(oldComment, false);
  auto oldMember = std::make_shared<CSubscriber>();
  oldMember->LOOP_ID = kLoop;
  // No member of the service's loop is expected to have this id; the comparison of the member
  // lists below fails if the row survives the refresh.
  oldMember->SUBSCRIBER_ID = 6001;
  CSubscriptionListImpl().CreateSubscriber(oldMember);
  // Drops the events of the setup, so that what the journal holds later comes from the refresh.
  journal.clear();

  m_loops.SynchronizeLoop(kLoop);

  auto loop = std::make_shared<CLoopItem>();
  m_loops.GetLoopById(kLoop, loop);
  // The caption is the service's and replaces "old caption". The fields checked after it keep
  // their local values: the owner stays "Owner" although the fake client is called "Me".
  EXPECT_EQ(loop->CAPTION, "Holidays");
  EXPECT_TRUE(loop->NOW_PLAYING);
  EXPECT_EQ(loop->LOOP_TYPE, 2);
  EXPECT_EQ(loop->USER_CATEGORY, "Family");
  EXPECT_EQ(loop->OWNER_NAME, "Owner");

  auto frames = std::make_shared<CFrameArray>();
  m_frames.GetAllFramesForLoop(kLoop, frames);
  std::vector<ULONG> serverIds;
  for (int i = 0; i < frames->GetCount(); ++i) {
    const CFrameItem& frame = *frames->GetAt(i);
    serverIds.push_back(frame.FRAME_ID);
    // Checked for the new frames' local ids, since one of them may equal an old id whose pictures
    // were cached above.
    EXPECT_FALSE(thumbCache.Exists(kLoop, frame.LOCAL_ID));
    EXPECT_FALSE(zoomCache.Exists(kLoop, frame.LOCAL_ID));
    // The old photos' folder goes with them: a new photo under an old
    // local id never shows the old one's low-resolution copy.
    EXPECT_FALSE(std::filesystem::exists(GetLowResThumbnailPath(kLoop, frame.LOCAL_ID)));
  }
  // Equal vectors mean that 5001 and 5002 are gone and that the photos come in the order in which
  // the service got them.
  EXPECT_EQ(serverIds, std::vector<ULONG>(serverFrames.begin(), serverFrames.end()));

  auto comments = std::make_shared<CCommentItemArray>();
  CCommentLogImpl().GetAllCommentsForLoop(kLoop, comments);
  ASSERT_EQ(comments->GetCount(), 2);
  for (int i = 0; i < comments->GetCount(); ++i) {
    const CCommentItem& comment = *comments->GetAt(i);
    SCOPED_TRACE(comment.COMMENT_ID);
    // A stored comment points at a local frame id, so it is translated back to the service's id
    // before it is compared.
    ULONG onFrame = 0;
    m_frames.GetRemoteFrameId(kLoop, comment.FRAME_ID, onFrame);
    EXPECT_EQ(onFrame, comment.COMMENT_ID == firstComment ? serverFrames[0] : serverFrames[2]);
    // The choice above takes any id other than `firstComment` for the second comment; this line
    // makes a third, unexpected id fail.
    EXPECT_TRUE(comment.COMMENT_ID == firstComment || comment.COMMENT_ID == secondComment);
  }

  auto members = std::make_shared<CSubscriberArray>();
  CSubscriptionListImpl().GetAllSubscribersForLoop(kLoop, members);
  std::vector<ULONG> memberIds;
  for (int i = 0; i < members->GetCount(); ++i) memberIds.push_back(members->GetAt(i)->SUBSCRIBER_ID);
  // The expected list is read from the service, so it holds whoever the service counts as a member
  // and not just Ann, who was added by hand.
  std::vector<ULONG> serviceMembers;
  for (const auto& member : fake->GetMembers(serverLoop)) serviceMembers.push_back(member.id);
  EXPECT_EQ(memberIds, serviceMembers);

  // The row's event waits for the main thread; nothing else is fired or
  // queued.
  EXPECT_TRUE(journal.empty());
  // The fixture's Post only stores a call, so the event reaches the journal here and not during
  // the refresh.
  RunPosted();
  EXPECT_EQ(journal, (zbtest::Journal{"LoopUpdated(1,1)"}));

  // The refresh itself changed the loop: a second one waits the settling time.
  EXPECT_EQ(ServiceFailureOf([&] { m_loops.SynchronizeLoop(kLoop); }).code, 1004);
  // ... unless the caller has just stored it and asks for it at once.
  EXPECT_NO_THROW(m_loops.SynchronizeLoop(kLoop, /*requireSettled=*/false));
  // The refreshes above ran at kNow, so the loop is now exactly kSettlingSeconds old. That is
  // already enough: the limit itself counts as settled.
  SetCurrentDateForTesting(kNow + CLoopManagerImpl::kSettlingSeconds);
  EXPECT_NO_THROW(m_loops.SynchronizeLoop(kLoop));
}

// The comments arrive as kept, gone, kept. The second one names a photo that is not in the
// refreshed list, and the reading of comments stops there, while the members are still brought up
// to date.
TEST_F(ServerCallTest, ACommentOnAPhotoTheServiceNoLongerListsEndsTheCommentsButNotTheRefresh) {
  const uint32_t serverLoop = ServiceLoop();
  const uint32_t kept = ServiceFrame(serverLoop, "kept");
  const uint32_t gone = ServiceFrame(serverLoop, "gone");
  fake->AddComment(client.clientId, serverLoop, kept, "first");
  fake->AddComment(client.clientId, serverLoop, gone, "on the deleted photo");
  fake->AddComment(client.clientId, serverLoop, kept, "after it");
  fake->DeleteFrame(client.clientId, serverLoop, gone);
  fake->AddMember(serverLoop, fake->AddClient("Ann").clientId);
  StoreLocalLoop(serverLoop);

  m_loops.SynchronizeLoop(kLoop);

  auto comments = std::make_shared<CCommentItemArray>();
  CCommentLogImpl().GetAllCommentsForLoop(kLoop, comments);
  // One and not two: "after it" is left out although its own photo is still there, because it
  // follows the comment that ended the reading.
  ASSERT_EQ(comments->GetCount(), 1);
  EXPECT_EQ(comments->GetAt(0)->COMMENT_TEXT, "first");
  ULONG members = 0;
  CSubscriptionListImpl().GetSubscriberCount(kLoop, members);
  // Only Ann was added by hand; the other member is one the loop has without that. Finding both
  // shows that the refresh went on after the comments had ended early.
  EXPECT_EQ(members, 2u);
}

TEST_F(ServerCallTest, AThumbnailMissingFromTheCacheIsFetchedCachedAndGetsItsLowResolutionCopy) {
  const uint32_t serverLoop = ServiceLoop();
  // The thumbnail needs real picture bytes because a smaller copy is made from it, while the full
  // image can stay plain text.
  const std::string thumb = ImageBytes();
  const uint32_t serverFrame = ServiceFrame(serverLoop, "beach", "image", thumb);
  StoreLocalLoop(serverLoop);
  const ULONG frame = StoreLocalFrame(serverFrame);
  // Makes sure the copy is not there beforehand, so that finding it later proves this call made
  // it.
  ASSERT_FALSE(std::filesystem::exists(GetLowResThumbnailPath(kLoop, frame)));
  log.Clear();

  std::string path;
  m_frames.GetThumbnailImage(kLoop, frame, path);

  // Logged as every download from the data servers is.
  const std::vector<std::string> lines = {std::string(52, '='), "Processing CRemoteReplicator::GetThumbnailImageEx",
                                          "Processed CRemoteReplicator::GetThumbnailImage..."};
  // Other layers log in between, so only these three lines are picked out, and they have to come
  // once each and in this order.
  EXPECT_EQ(LinesAmong(log.Texts(), lines), lines);

  std::string cached;
  ASSERT_TRUE(thumbCache.Find(kLoop, frame, cached));
  // The caller gets the path of the cached file and not that of the temporary download, of which
  // nothing may be left.
  EXPECT_EQ(path, cached);
  EXPECT_EQ(ReadFile(cached), thumb);
  EXPECT_TRUE(std::filesystem::exists(GetLowResThumbnailPath(kLoop, frame)));
  EXPECT_TRUE(DownloadLeftovers().empty());

  // Cached now: the next call does not ask the service again.
  fake->ClearRequests();
  std::string again;
  m_frames.GetThumbnailImage(kLoop, frame, again);
  EXPECT_EQ(again, cached);
  // Without a request, the second path can only have come from the cache.
  EXPECT_TRUE(fake->Requests().empty());
}

// A download is never kept where another user could reach it: without the
// user's own private folder the picture stays uncached, with 1092.
TEST_F(ServerCallTest, APictureIsNeverKeptOutsideTheUsersPrivateFolder) {
  const uint32_t serverLoop = ServiceLoop();
  const uint32_t serverFrame = ServiceFrame(serverLoop, "beach", "full image", "thumb");
  StoreLocalLoop(serverLoop);
  const ULONG frame = StoreLocalFrame(serverFrame);
  // The folder is led away only after the loop and frame are stored, just before the call under
  // test. `elsewhere` is where a careless download would end up.
  const std::filesystem::path elsewhere = zbtest::LinkUserTempFolderAway();

  std::string path;
  const CServiceException failure = ServiceFailureOf([&] { m_frames.GetThumbnailImage(kLoop, frame, path); });

  EXPECT_EQ(failure.code, 1092);
  EXPECT_EQ(failure.message, LoadStringText(145));
  EXPECT_FALSE(thumbCache.Exists(kLoop, frame));
  // The picture must not even pass through the other folder, so nothing may be left in it.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// On a cache miss the service's view count is taken over as it is. The call adds no view of its
// own and reports no event.
TEST_F(ServerCallTest, AFrameImageMissingFromTheCacheComesWithTheServicesViewCountAndCountsNoViewHere) {
  const uint32_t serverLoop = ServiceLoop();
  const uint32_t serverFrame = ServiceFrame(serverLoop, "beach", "full image", "thumb", 7);
  StoreLocalLoop(serverLoop);
  const ULONG frame = StoreLocalFrame(serverFrame);
  journal.clear();
  log.Clear();

  std::string path, contentType;
  // A start value the service never sends here, so that the 7 below proves the call has set it.
  ULONG views = 99;
  m_frames.GetFrameImage(kLoop, frame, true, path, contentType, views);

  const std::vector<std::string> lines = {std::string(52, '='), "CRemoteReplicator::GetFrameImageEx"};
  EXPECT_EQ(LinesAmong(log.Texts(), lines), lines);

  std::string cached;
  ASSERT_TRUE(zoomCache.Find(kLoop, frame, cached));
  EXPECT_EQ(path, cached);
  EXPECT_EQ(ReadFile(cached), "full image");
  EXPECT_EQ(contentType, "image/jpeg");
  EXPECT_EQ(views, 7u);
  ULONG stored = 0;
  m_frames.GetViewCount(kLoop, frame, stored);
  // Still 7 and not 8: the stored count is the service's number, without a local view added to it.
  EXPECT_EQ(stored, 7u);
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(DownloadLeftovers().empty());
}

TEST_F(ServerCallTest, WhatTheServiceDoesNotKnowYetFailsBeforeAnythingIsSent) {
  // One refused call with the loop it needs. The codes tell the cases apart: 1003 when the loop
  // has no server id, 1014 when the loop has one but the frame does not.
  struct Case {
    const char* name;
    int loopType;
    bool loopUploaded;
    std::function<void(ULONG frame)> call;
    int code;
    UINT message;
    const char* invalidLoopLine;  // logged before the failure, or null
  };
  const Case cases[] = {
      {"ticket of an own loop", 1, false,
       [](ULONG) {
         std::string ticket;
         CLoopManagerImpl().GetLoopTicket(1, ticket);
       },
       1003, 139, nullptr},
      {"web link of a joined loop", 2, false,
       [](ULONG) {
         std::string webLink, link;
         CLoopManagerImpl().GetWebLink(1, webLink, link);
       },
       1003, 139, nullptr},
      {"thumbnail in an own loop", 1, false,
       [](ULONG frame) {
         std::string path;
         CFrameManagerImpl().GetThumbnailImage(1, frame, path);
       },
       1003, 140, "CRemoteReplicator::GetThumbnailImageEx: Invalid Remote LoopId, Local Loop Id: 1"},
      {"image in a joined loop", 2, false,
       [](ULONG frame) {
         std::string path, type;
         ULONG views = 0;
         CFrameManagerImpl().GetFrameInfoFromServer(1, frame, path, type, views);
       },
       1003, 141, "CRemoteReplicator::GetFrameImageEx: Invalid Remote LoopId, Local Loop Id: 1"},
      {"thumbnail of a frame not uploaded", 1, true,
       [](ULONG frame) {
         std::string path;
         CFrameManagerImpl().GetThumbnailImage(1, frame, path);
       },
       1014, 143, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stores kLoop anew with its own type and server id, so the row of the case before
    // has to go.
    Sql("DELETE FROM ZB_TAB_LOOP");
    // The 900 need not exist on the service: the call is refused because of the frame's missing id
    // before anything is sent.
    StoreLocalLoop(c.loopUploaded ? 900 : 0, c.loopType);
    const ULONG frame = StoreLocalFrame(0);
    log.Clear();
    const CServiceException failure = ServiceFailureOf([&] { c.call(frame); });
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, LoadStringText(c.message));
    if (c.invalidLoopLine) {
      EXPECT_EQ(log.Count(c.invalidLoopLine), 1);
    }
  }
  // Checked once after the loop, so a request sent by any of the cases makes it fail.
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_TRUE(DownloadLeftovers().empty());
}

// No loop is stored here, so each call fails when it looks the loop up. The frame id passed is
// never reached: the failure is the loop's 1001, not the frame's 1011.
TEST_F(ServerCallTest, ALoopThatIsNotStoredFailsWith1001EveryWay) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(ServiceFailureOf([&] { operation.call(1); }).code, 1001);
  }
  EXPECT_TRUE(fake->Requests().empty());
}

TEST_F(ServerCallTest, ServerSideFailuresBecomeTheServiceFailuresClientsKnow) {
  const uint32_t serverLoop = ServiceLoop();
  const uint32_t serverFrame = ServiceFrame(serverLoop, "beach");
  StoreLocalLoop(serverLoop);
  const ULONG frame = StoreLocalFrame(serverFrame);

  // One way for the server side to fail and what the caller should get for it. An error object
  // becomes 1131; an error page, an undecodable answer and a busy service all become 1132.
  struct Fault {
    const char* name;
    std::function<void(const char* route)> inject;
    int code;
    // The message for an operation; `refresh` for SynchronizeLoop.
    std::function<std::string(bool refresh)> message;
    bool decodeFailure = false;
  };
  // A null message means that only the code is checked. For the error object the text depends on
  // the call: a refresh reports "L77", the other calls "No such loop".
  const Fault faults[] = {
      {"server error object",
       [&](const char* route) { fake->InjectFault(route, FakeFault::ErrorObject(404, 12, "No such loop", "L77")); },
       1131,
       [](bool refresh) { return CServiceException::ServerError(refresh ? "L77" : "No such loop").GetMessage(); }},
      {"page without an error object",
       [&](const char* route) { fake->InjectFault(route, FakeFault::HtmlPage(502, "Bad Gateway")); }, 1132,
       [](bool) { return CServiceException::SessionFailure("Bad Gateway").GetMessage(); }},
      {"answer that does not decode",
       [&](const char* route) {
         // Status and content type are those of a good answer, so the failure can come only from
         // decoding the body.
         fake->InjectFault(route, FakeFault::Status(200, "OK", "[not json").WithHeader("Content-Type", "text/x-json"));
       },
       1132, nullptr, true},
      {"busy service", [&](const char* route) { fake->InjectFault(route, FakeFault::RetryLater("30")); }, 1132,
       nullptr},
  };
  for (const Operation& operation : Operations()) {
    for (const Fault& fault : faults) {
      if (fault.decodeFailure && !operation.decodes) continue;
      SCOPED_TRACE(std::string(operation.name) + ", " + fault.name);
      // If an earlier pass has moved the loop's date, SynchronizeLoop would be refused with 1004
      // and never meet the fault.
      Sql("UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = " + std::to_string(kNow - 60));
      // Faults of the pass before are removed first, so each pass meets only its own.
      fake->ClearFaults();
      fault.inject(operation.route);
      log.Clear();
      const CServiceException failure = ServiceFailureOf([&] { operation.call(frame); });
      EXPECT_EQ(failure.code, fault.code);
      if (fault.message) {
        EXPECT_EQ(failure.message, fault.message(std::string(operation.name) == "SynchronizeLoop"));
      }
      // Failures from the server side reach the caller without a "ServiceException" line in the
      // log, unlike the stores' own failures in the picture calls.
      EXPECT_EQ(log.Count("ServiceException: " + std::to_string(failure.code) + " - " + failure.message), 0);
    }
  }
  // Checked after all the faults: a failed download leaves neither a temporary file nor a cache
  // entry that a later call would take for the picture.
  EXPECT_TRUE(DownloadLeftovers().empty());
  EXPECT_FALSE(thumbCache.Exists(kLoop, frame));
  EXPECT_FALSE(zoomCache.Exists(kLoop, frame));
}

// With the data address down, each call gives the same code, and the system's error number appears
// both in the message and in the log.
TEST_F(ServerCallTest, ATransportFailureIs1101WithTheSystemErrorAndOneLogLine) {
  const uint32_t serverLoop = ServiceLoop();
  const uint32_t serverFrame = ServiceFrame(serverLoop, "beach");
  StoreLocalLoop(serverLoop);
  const ULONG frame = StoreLocalFrame(serverFrame);
  fake->SetDataAddressDown("127.0.0.2", true);

  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    log.Clear();
    const CServiceException failure = ServiceFailureOf([&] { operation.call(frame); });
    EXPECT_EQ(failure.code, 1101);
    EXPECT_NE(failure.message.find("(12029:"), std::string::npos) << failure.message;
    const std::string opening = std::string("HttpException occurred in ") + operation.name + ": Http Exception:\n";
    const auto lines = log.Texts();
    // Searching backwards from position 0 makes rfind a test for how the entry begins. The name
    // and the system error have to stand in the same log entry, and just one entry may match.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.rfind(opening, 0) == 0 &&
                                     line.find("OS Error Code: 12029") != std::string::npos;
                            }),
              1);
  }
}

TEST_F(ServerCallTest, TheStoresOwnFailuresPassUnchangedAndOnlyARefreshLeavesThemUnlogged) {
  // Only the loop is stored, so frame 77 in the cases below does not exist locally.
  StoreLocalLoop(ServiceLoop());
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
    // "ServiceException: ..." lines: the download logs its own before the
    // call does.
    int lines;
    const char* failureLine;  // the download's, or null
  };
  // The refresh case has to stay last: it drops the comments table, which is not restored for the
  // cases after it.
  const Case cases[] = {
      {"thumbnail of a frame not stored",
       [] {
         std::string path;
         CFrameManagerImpl().GetThumbnailImage(kLoop, 77, path);
       },
       1011, 2, "RemoteReplicator::GetThumbnailImageEx for LoopId 1, FrameId 77 failed"},
      {"image of a frame not stored",
       [] {
         std::string path, type;
         ULONG views = 0;
         CFrameManagerImpl().GetFrameInfoFromServer(kLoop, 77, path, type, views);
       },
       1011, 2, "RemoteReplicator::GetFrameImageEx for LoopId 1, FrameId 77 failed"},
      {"refresh without a comment table",
       [&] {
         Sql("DROP TABLE ZB_TAB_COMMENTS");
         CLoopManagerImpl().SynchronizeLoop(kLoop);
       },
       1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const CServiceException failure = ServiceFailureOf(c.call);
    EXPECT_EQ(failure.code, c.code);
    // The message is taken from the failure itself, so the logged text has to match what the
    // caller got. For a missing frame the line is expected twice, for the refresh not at all.
    EXPECT_EQ(log.Count("ServiceException: " + std::to_string(c.code) + " - " + failure.message), c.lines);
    if (c.failureLine) {
      EXPECT_EQ(log.Count(c.failureLine), 1);
    }
  }
}

TEST_F(ServerCallTest, ARefreshIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
    UINT message;
  };
  // The first three cases concern a loop that is still changing and give 1004; the rest concern a
  // missing id or loop. An own loop and a joined one without a server id share 1003 but differ in
  // their text.
  const Case cases[] = {
      {"update of the loop queued", [&] { RecordingQueue()->pendingLoops.insert(kLoop); }, 1004, 149},
      {"loop changed just now", [&] { Sql("UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = " + std::to_string(kNow - 4)); },
       1004, 149},
      {"frame added just now",
       [&] {
         // Not stored through StoreLocalFrame, which would set the loop's date back by 60 seconds
         // and so hide the change this case is about.
         auto frame = std::make_shared<CFrameItem>();
         frame->LOOP_ID = kLoop;
         SetCurrentDateForTesting(kNow - 3);
         m_frames.InsertFrame(frame);
         // The insert ran at kNow - 3; the refresh has to run at kNow again to find a loop changed
         // three seconds ago.
         SetCurrentDateForTesting(kNow);
       },
       1004, 149},
      {"own loop never uploaded", [&] { Sql("UPDATE ZB_TAB_LOOP SET LOOP_ID = 0, LOOP_TYPE = 1"); }, 1003, 148},
      {"joined loop without a server id", [&] { Sql("UPDATE ZB_TAB_LOOP SET LOOP_ID = 0"); }, 1003, 141},
      {"loop not stored", [&] { Sql("DELETE FROM ZB_TAB_LOOP"); }, 1001, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM ZB_TAB_LOOP");
    StoreLocalLoop(ServiceLoop());
    // The first case leaves kLoop in the queue's set; if it stayed there, the later cases would
    // fail with 1004 instead of their own codes.
    RecordingQueue()->pendingLoops.clear();
    c.arrange();
    const CServiceException failure = ServiceFailureOf([&] { m_loops.SynchronizeLoop(kLoop); });
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, LoadStringText(c.message));
  }
  EXPECT_TRUE(fake->Requests().empty());
  // Runs whatever was posted before the journal is checked, so an event still waiting for the main
  // thread would be noticed too.
  RunPosted();
  EXPECT_TRUE(journal.empty());
}

}  // namespace
