// The remote replicator against a real database and the fake service on
// loopback: how local ids become the service's, which refusals send nothing,
// which endings count as done, what a join by ticket answers, and that ids
// and temporary files are put back or removed on every path.
#include "replication/RemoteReplicator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeService.h"
#include "TestPki.h"
#include "base/QueuedPoster_test.h"
#include "protocol/HttpException.h"
#include "protocol/JsonItemCodec.h"
#include "protocol/ServerProxy.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionException.h"
#include "stores/StoreFixture_test.h"
#include "win32/StringTable.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// Method and path patterns for the calls these tests fault or count. A star stands where the real
// path carries an id, as ServerLoopPath and ServerFramePath fill them in.
constexpr char kJoinRoute[] = "POST /clients/*/subscriptions/incoming";
constexpr char kUploadRoute[] = "POST /clients/*/loops/*/frames/incoming";
constexpr char kCommentRoute[] = "POST /clients/*/loops/*/comments/incoming";
constexpr char kThumbRoute[] = "GET /clients/*/loops/*/frames/*/thumb";

// Local rows: an uploaded loop with an uploaded frame and one not yet
// uploaded, a loop of the user's own and a joined one that the service
// never had.
constexpr ULONG kLoop = 7;
constexpr ULONG kFrame = 11;
constexpr ULONG kNewFrame = 12;
// Loops 8 and 9 both carry a LOOP_ID of 0 and differ in LOOP_TYPE, 1 and 2. That difference
// decides between failure texts 140 and 141 in the first test's table.
constexpr ULONG kNewOwnLoop = 8;
constexpr ULONG kNewJoinedLoop = 9;
// No row that SetUp inserts has this id, so a look-up of it stands for a loop or frame deleted
// since the change was queued.
constexpr ULONG kGone = 99;

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected content.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets one replicator between two sides that must agree: the store's rows and the fake service's
// objects, tied by m_serverLoop and m_serverFrame. A test runs an operation through Run, then
// compares what the service received with the rows, the log and the events that Posted brings out.
class RemoteReplicatorTest : public StoreFixture {
 protected:
  // A static function hides the base's of the same name, so the base's suite setup has to be
  // called by hand.
  static void SetUpTestSuite() {
    StoreFixture::SetUpTestSuite();
    TestPki::Shared().TrustForProcess();
  }

  // The order matters: the session is registered against the running fake, and the local rows can
  // be written only once the fake has given out the ids they hold.
  void SetUp() override {
    m_fake = std::make_unique<FakeService>();
    m_session = std::make_shared<CSessionPolicy>();
    m_client = RegisterSession(*m_fake, *m_session);
    m_proxy = std::make_shared<CServerProxy>(m_session);
    // Takes the place of the real synchronizer. It notes the id before it may throw, so a failed
    // call is seen too. It sets NOW_PLAYING to 1 on purpose: a test can then tell that the
    // replicator put the flag back to 0 afterwards.
    m_remote = std::make_unique<CRemoteReplicator>(m_proxy, [this](ULONG loopId) {
      synchronized.push_back(loopId);
      if (synchronizeFailure) throw *synchronizeFailure;
      Sql("UPDATE ZB_TAB_LOOP SET CAPTION = 'Synchronized', NOW_PLAYING = 1 WHERE LOCAL_ID = " +
          std::to_string(loopId));
    });

    FakeLoop loop;
    loop.name = "Trip";
    m_serverLoop = m_fake->CreateLoop(m_client.clientId, loop);
    FakeFrame frame;
    frame.caption = "Beach";
    // Image and thumbnail hold different bytes, so a download that fetched the wrong one of the
    // two shows in the content.
    frame.image = "IMAGE";
    frame.thumb = "THUMB";
    m_serverFrame = m_fake->AddFrame(m_client.clientId, m_serverLoop, frame);

    StoreLoopRow(kLoop, m_serverLoop);
    // A LOOP_ID of 0 marks a loop the service has not given an id yet.
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE) VALUES(8, 0, 'Mine', 1), (9, 0, 'Theirs', 2)");
    // Both frames belong to loop 7. Frame 11 carries the service's id, while frame 12 has 0, so
    // its loop can be translated but the frame cannot.
    Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, FRAME_ID, LOOP_ID, CAPTION) VALUES(11, " + std::to_string(m_serverFrame) +
        ", 7, 'Beach'), (12, 0, 7, 'New')");
    m_upload = fs::temp_directory_path() / "upload.jpg";
    std::ofstream(m_upload, std::ios::binary) << "JPEG";
    // Drops whatever the setup itself sent and logged. The checks for no requests, and for exact
    // numbers of log lines, count from here.
    m_fake->ClearRequests();
    log.Clear();
  }

  // The replicator shares ownership of the proxy, so it goes first. The proxy's own reset then
  // lets go of the fixture's reference while the service it talks to still exists.
  void TearDown() override {
    m_remote.reset();
    m_proxy.reset();
    m_fake.reset();
  }

  // Runs `call` with the proxy connected, as the replication thread does.
  void Run(const std::function<void(CRemoteReplicator&)>& call) {
    // An exception from `call` comes out of here unchanged, which the tests that expect a failure
    // rely on.
    RunConnected(*m_proxy, [&] { call(*m_remote); });
  }

  // What reached the clients: the posted calls run as the main thread would.
  Journal Posted() {
    // Until this runs, an operation's events are still queued and the journal does not show them.
    // The journal is returned as a copy and not emptied, so a test that loops over rows clears it
    // for each row.
    m_poster.RunPosted();
    return journal;
  }

  // Built from the service's ids, so a request that still carried local id 7 or 11 would not match
  // the expected path.
  std::string ServerLoopPath() const {
    return "/clients/" + std::to_string(m_client.clientId) + "/loops/" + std::to_string(m_serverLoop);
  }
  std::string ServerFramePath() const { return ServerLoopPath() + "/frames/" + std::to_string(m_serverFrame); }

  // The user's own folder of downloads.
  static fs::path DownloadFolder() { return fs::temp_directory_path() / ("zembla-" + std::to_string(::geteuid())); }
  // Counts the entries in the download folder. A folder that does not exist yet counts as 0
  // instead of throwing, since a test may end before a download has made it.
  static size_t DownloadCount() {
    std::error_code error;
    if (!fs::is_directory(DownloadFolder(), error)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(DownloadFolder()), fs::directory_iterator()));
  }

  std::unique_ptr<FakeService> m_fake;
  std::shared_ptr<CSessionPolicy> m_session;
  FakeService::Credentials m_client;
  std::shared_ptr<CServerProxy> m_proxy;
  std::unique_ptr<CRemoteReplicator> m_remote;
  // The service's ids for local loop 7 and local frame 11.
  uint32_t m_serverLoop = 0;
  uint32_t m_serverFrame = 0;
  fs::path m_upload;
  // The loops the synchronizer was asked to fill, and what it throws.
  std::vector<ULONG> synchronized;
  // Empty means that the synchronizer succeeds. Once set, its value is thrown on each call.
  std::optional<CServiceException> synchronizeFailure;

 private:
  // Keeps what was posted to the main thread until Posted runs it. It is private so that tests
  // reach the events through that one path.
  CQueuedPoster m_poster;
};

// Fills in local ids and leaves FRAME_ID at its initial 0, as in an item whose frame has no answer
// from the service yet.
CFrameItem FrameOf(ULONG loop, ULONG frame) {
  CFrameItem item;
  item.LOOP_ID = loop;
  item.LOCAL_ID = frame;
  // Differs from the captions already stored, \"Beach\" and \"New\", so a test can find the
  // uploaded frame by it.
  item.CAPTION = "Dune";
  return item;
}

// LOCAL_ID 21 is an arbitrary marker: the creation test checks that it survives when the service's
// answer is written into the item.
CCommentItem CommentOn(ULONG loop, ULONG frame) {
  CCommentItem comment;
  comment.LOCAL_ID = 21;
  comment.LOOP_ID = loop;
  comment.FRAME_ID = frame;
  comment.COMMENT_TEXT = "Nice";
  return comment;
}

// Every id that cannot be translated ends the operation before anything is
// sent: some as a failure the user is told of, some as a change that is
// simply done.
TEST_F(RemoteReplicatorTest, UntranslatableIdsSendNothing) {
  struct Row {
    const char* name;
    std::function<void(CRemoteReplicator&)> call;
    int code;       // 0: the request counts as done
    UINT stringId;  // the failure's text
    // An empty line means that no log line is checked for this row.
    const char* line;
  };
  std::string path, type;
  // Starts at a value other than 0, so the check after the loop can tell that no failed call wrote
  // to it.
  ULONG views = 5;
  // The rows' lambdas hold these items by reference. They are declared outside the table so that
  // their ids can be examined after the calls.
  CFrameItem frameOfNewLoop = FrameOf(kNewOwnLoop, kNewFrame);
  CFrameItem frameNeverUploaded = FrameOf(kLoop, kNewFrame);
  CFrameItem frameOfNewLoopUpdate = FrameOf(kNewOwnLoop, kNewFrame);
  CCommentItem commentOnNewFrame = CommentOn(kLoop, kNewFrame);
  // Neither the item nor stored row 8 has a service id, so the look-up of the stored values that
  // UpdateLoopEx falls back on finds nothing to send either.
  CLoopItem loopNeverUploaded;
  loopNeverUploaded.LOCAL_ID = kNewOwnLoop;
  // The codes separate the causes: 1003 for a loop without a service id, 1014 for a frame without
  // one, 1001 for a loop not stored. The same id can end differently by operation: for new frame
  // 12 a thumbnail fails with 1014, while an update or a view counts as done. Loop 8 gives text
  // 140 for an invitation but the offline text 139 for a ticket or web link.
  const Row rows[] = {
      {"invitation to a new own loop", [](CRemoteReplicator& r) { r.SendInvitationEx(kNewOwnLoop, CInvitation()); },
       1003, 140, "RemoteReplicator::SendInvitationEx for LoopId 8 failed"},
      {"invitation to a new joined loop",
       [](CRemoteReplicator& r) { r.SendInvitationEx(kNewJoinedLoop, CInvitation()); }, 1003, 141,
       "RemoteReplicator::SendInvitationEx for LoopId 9 failed"},
      {"invitation to a loop not stored", [](CRemoteReplicator& r) { r.SendInvitationEx(kGone, CInvitation()); }, 1001,
       0, "RemoteReplicator::SendInvitationEx for LoopId 99 failed"},
      {"frame of a new loop", [&](CRemoteReplicator& r) { r.CreateFrameEx(frameOfNewLoop, m_upload.string()); }, 1003,
       140, "CRemoteReplicator::CreateFrameEx: Invalid Remote LoopId, Local Loop Id: 8"},
      {"thumbnail of a new loop",
       [&](CRemoteReplicator& r) { r.SetThumbnailImageEx(kNewOwnLoop, kNewFrame, m_upload.string()); }, 1003, 140,
       "CRemoteReplicator::SetThumbnailImageEx: Invalid Remote LoopId, Local Loop Id: 8"},
      {"thumbnail of a new frame",
       [&](CRemoteReplicator& r) { r.SetThumbnailImageEx(kLoop, kNewFrame, m_upload.string()); }, 1014, 143,
       "CRemoteReplicator::SetThumbnailImageEx: Invalid Remote FrameId, Local Frame Id: 12, Remote Frame Id: 0"},
      {"thumbnail whose file is gone", [](CRemoteReplicator& r) { r.SetThumbnailImageEx(kLoop, kFrame, "/gone.jpg"); },
       1093, 145, "CRemoteReplicator::SetThumbnailImageEx for LoopId 7, FrameId 11 failed"},
      {"comment on a new frame", [&](CRemoteReplicator& r) { r.CreateCommentEx(commentOnNewFrame); }, 1014, 143,
       "CRemoteReplicator::CreateCommentEx: Invalid Remote FrameId, Local Frame Id: 12, Remote Frame Id: 0"},
      {"download from a new joined loop",
       [&](CRemoteReplicator& r) { r.GetFrameImageEx(kNewJoinedLoop, kNewFrame, path, type, views); }, 1003, 141,
       "CRemoteReplicator::GetFrameImageEx: Invalid Remote LoopId, Local Loop Id: 9"},
      {"download of a new frame", [&](CRemoteReplicator& r) { r.GetThumbnailImageEx(kLoop, kNewFrame, path); }, 1014,
       143, "RemoteReplicator::GetThumbnailImageEx for LoopId 7, FrameId 12 failed"},
      {"ticket of a new loop", [&](CRemoteReplicator& r) { r.GetLoopTicket(kNewOwnLoop, path); }, 1003, 139, ""},
      {"web link of a new loop", [&](CRemoteReplicator& r) { r.GetWebLink(kNewOwnLoop, path, type); }, 1003, 139, ""},
      {"update of a loop still new", [&](CRemoteReplicator& r) { r.UpdateLoopEx(loopNeverUploaded); }, 0, 0,
       "CRemoteReplicator::UpdateLoopEx: Invalid remote loop id for local id 8"},
      {"update of a frame of a new loop", [&](CRemoteReplicator& r) { r.UpdateFrameEx(frameOfNewLoopUpdate); }, 0, 0,
       "CRemoteReplicator::UpdateFrameEx: Invalid remote loop id"},
      {"update of a frame still new", [&](CRemoteReplicator& r) { r.UpdateFrameEx(frameNeverUploaded); }, 0, 0,
       "CRemoteReplicator::UpdateFrameEx: Invalid remote frame id"},
      {"view of a new loop", [&](CRemoteReplicator& r) { r.IncrementViewCount(kNewOwnLoop, kNewFrame, views); }, 0, 0,
       "Invalid Remote loop id for Local loop id: 8"},
      {"view of a new frame", [&](CRemoteReplicator& r) { r.IncrementViewCount(kLoop, kNewFrame, views); }, 0, 0,
       "Invalid Remote frame id for Local frame id: 12"},
      {"loop removal", [](CRemoteReplicator& r) { r.RemoveLoopEx(0); }, 0, 0,
       "CRemoteReplicator::RemoveLoopEx: Invalid remote loop id"},
      {"leaving", [](CRemoteReplicator& r) { r.DeleteSubscription(0); }, 0, 0,
       "CRemoteReplicator::DeleteSubscription: Invalid remote loop id"},
      {"frame removal, loop", [](CRemoteReplicator& r) { r.RemoveFrameEx(0, 5); }, 0, 0,
       "CRemoteReplicator::RemoveFrameEx: Invalid remote loop id"},
      {"frame removal, frame", [](CRemoteReplicator& r) { r.RemoveFrameEx(5, 0); }, 0, 0,
       "CRemoteReplicator::RemoveFrameEx: Invalid remote frame id"},
      {"comment removal, loop", [](CRemoteReplicator& r) { r.RemoveCommentEx(0, 5); }, 0, 0,
       "CRemoteReplicator::RemoveCommentEx: Invalid remote loop id"},
      {"comment removal, comment", [](CRemoteReplicator& r) { r.RemoveCommentEx(5, 0); }, 0, 0,
       "CRemoteReplicator::RemoveCommentEx: Invalid remote comment id"},
      {"member removal, loop", [](CRemoteReplicator& r) { r.RemoveSubscriberEx(0, 5); }, 0, 0,
       "CRemoteReplicator::RemoveSubscriberEx: Invalid remote loop id"},
      {"member removal, member", [](CRemoteReplicator& r) { r.RemoveSubscriberEx(5, 0); }, 0, 0,
       "CRemoteReplicator::RemoveSubscriberEx: Invalid remote member id"},
      {"abuse report", [](CRemoteReplicator& r) { r.ReportAbuseEx(0, 5, CAbuseReport()); }, 0, 0,
       "CRemoteReplicator::ReportAbuseEx: Invalid remote loop id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row expects its line exactly once, so lines from earlier rows must not be counted.
    log.Clear();
    if (row.code == 0) {
      // Nothing catches here: a request that should count as done but throws fails the test.
      Run(row.call);
    } else {
      const CServiceException failure = ServiceFailureOf([&] { Run(row.call); });
      EXPECT_EQ(failure.code, row.code);
      // The row for loop 99 gives 0, which leaves its text unchecked.
      if (row.stringId != 0) {
        EXPECT_EQ(failure.message, LoadStringText(row.stringId));
      }
    }
    if (*row.line) {
      EXPECT_EQ(log.Count(row.line), 1);
    }
    // The requests are not cleared between rows, so one sent by mistake also fails the rows after
    // it.
    EXPECT_TRUE(m_fake->Requests().empty());
  }
  EXPECT_EQ(views, 5u);
  // The items still hold the local ids 8 and 12 although their operations ended in an exception.
  EXPECT_EQ(frameOfNewLoop.LOOP_ID, kNewOwnLoop);
  EXPECT_EQ(commentOnNewFrame.FRAME_ID, kNewFrame);
  EXPECT_EQ(DownloadCount(), 0u);
  EXPECT_TRUE(Posted().empty());
}

// The operations that take local ids reach the service's resources.
TEST_F(RemoteReplicatorTest, LocalIdsBecomeTheServicesInThePath) {
  m_fake->AddMember(m_serverLoop, m_fake->AddClient("Other").clientId);
  CInvitation invitation;
  invitation.SetSender("A", "B", "a@example.org");
  invitation.AddRecipient("x@example.org");
  std::string text, link;
  ULONG views = 0;
  struct Row {
    const char* name;
    std::function<void(CRemoteReplicator&)> call;
    std::string method, path;
  };
  // Counting a view uses HEAD on the same path to which an image upload uses PUT, so the method
  // has to be compared as well as the path.
  const Row rows[] = {
      {"invitation", [&](CRemoteReplicator& r) { r.SendInvitationEx(kLoop, invitation); }, "POST",
       ServerLoopPath() + "/invitations"},
      {"thumbnail", [&](CRemoteReplicator& r) { r.SetThumbnailImageEx(kLoop, kFrame, m_upload.string()); }, "PUT",
       ServerFramePath() + "/thumb"},
      {"image", [&](CRemoteReplicator& r) { r.SetFrameImageEx(kLoop, kFrame, m_upload.string()); }, "PUT",
       ServerFramePath() + "/image"},
      {"view", [&](CRemoteReplicator& r) { r.IncrementViewCount(kLoop, kFrame, views); }, "HEAD",
       ServerFramePath() + "/image"},
      {"ticket", [&](CRemoteReplicator& r) { r.GetLoopTicket(kLoop, text); }, "GET", ServerLoopPath() + "/ticket"},
      {"web link", [&](CRemoteReplicator& r) { r.GetWebLink(kLoop, text, link); }, "GET",
       ServerLoopPath() + "/weblink"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that exactly one request can be demanded of each operation.
    m_fake->ClearRequests();
    Run(row.call);
    const std::vector<FakeRequest> sent = m_fake->Requests();
    // Asserted and not just expected, because the next lines read the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, row.method);
    EXPECT_EQ(sent[0].path, row.path);
  }
  // The fake started with \"THUMB\" and \"IMAGE\"; both now hold the bytes of the upload file, so
  // the two uploads reached the frame and not just the right path.
  EXPECT_EQ(m_fake->GetFrame(m_serverLoop, m_serverFrame)->thumb, "JPEG");
  EXPECT_EQ(m_fake->GetFrame(m_serverLoop, m_serverFrame)->image, "JPEG");
  EXPECT_EQ(views, m_fake->GetFrame(m_serverLoop, m_serverFrame)->views);
  // Without this, the comparison above would also pass if both counts had stayed at 0.
  EXPECT_GT(views, 0u);
}

TEST_F(RemoteReplicatorTest, CreateFrameSendsTheMultipartAndKeepsTheLocalLoopId) {
  CFrameItem frame = FrameOf(kLoop, kNewFrame);
  frame.ROTATION = -90;
  // Composed before the call, because CreateFrameEx writes the service's answer into the same
  // item. The comparison is byte for byte, including the bare line feeds between the parts and
  // after the closing boundary.
  const std::string body = "--imaboundary\nContent-type: text/x-json\n\n" + EncodeFrame(frame) +
                           "\n--imaboundary\nContent-type: image/jpeg\n\nJPEG\n--imaboundary--\n";

  Run([&](CRemoteReplicator& r) { r.CreateFrameEx(frame, m_upload.string()); });

  const std::vector<FakeRequest> sent = m_fake->Requests(kUploadRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, ServerLoopPath() + "/frames/incoming");
  EXPECT_EQ(sent[0].Header("Content-Type"), "multipart/related; boundary=\"imaboundary\"");
  EXPECT_EQ(sent[0].body, body);
  std::optional<FakeFrame> stored;
  // The service chooses the new frame's id, so the frame is found by its caption; the loop also
  // holds \"Beach\" from SetUp.
  for (const FakeFrame& candidate : m_fake->GetFrames(m_serverLoop)) {
    if (candidate.caption == "Dune") stored = candidate;
  }
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->image, "JPEG");
  // The item ends with ids of both kinds: FRAME_ID from the service, LOOP_ID and LOCAL_ID still 7
  // and 12 for the local part that stores it.
  EXPECT_EQ(frame.FRAME_ID, stored->id);
  EXPECT_EQ(frame.LOOP_ID, kLoop);
  EXPECT_EQ(frame.LOCAL_ID, kNewFrame);

  // A refusal leaves the local id in the item too.
  CFrameItem refused = FrameOf(kLoop, kNewFrame);
  m_fake->InjectFault(kUploadRoute, FakeFault::FrameLimit());
  EXPECT_THROW(Run([&](CRemoteReplicator& r) { r.CreateFrameEx(refused, m_upload.string()); }), CSessionErrorException);
  EXPECT_EQ(refused.LOOP_ID, kLoop);
  // A refused upload must not leave a service id behind, or the frame would look uploaded.
  EXPECT_EQ(refused.FRAME_ID, 0u);
}

TEST_F(RemoteReplicatorTest, CreateCommentGetsTheServicesAnswerWithLocalIdsOnEveryPath) {
  CCommentItem comment = CommentOn(kLoop, kFrame);
  Run([&](CRemoteReplicator& r) { r.CreateCommentEx(comment); });
  const std::vector<FakeComment> stored = m_fake->GetComments(m_serverLoop);
  ASSERT_EQ(stored.size(), 1u);
  // The service saw its own frame id although the item named local frame 11, so the id was
  // translated for the call and, as the checks below show, put back.
  EXPECT_EQ(stored[0].frameId, m_serverFrame);
  EXPECT_EQ(comment.COMMENT_ID, stored[0].id);
  // CommentOn sets no author, so this value can come only from the answer.
  EXPECT_EQ(comment.AUTHOR_NAME, stored[0].author);
  EXPECT_EQ(comment.LOOP_ID, kLoop);
  EXPECT_EQ(comment.FRAME_ID, kFrame);
  EXPECT_EQ(comment.LOCAL_ID, 21u);

  struct Row {
    const char* name;
    FakeFault fault;
  };
  // One fault for each stage at which the call can break while the service's ids are in the item:
  // a refusal, an answer that cannot be read, and a lost connection.
  const Row faults[] = {
      {"server error", FakeFault::ErrorObject(400, 100, "ERR_RQ_INVALID", "no")},
      {"answer that does not decode", FakeFault::MalformedJson()},
      {"dropped connection", FakeFault::Drop()},
  };
  for (const Row& row : faults) {
    SCOPED_TRACE(row.name);
    CCommentItem failed = CommentOn(kLoop, kFrame);
    m_fake->InjectFault(kCommentRoute, row.fault);
    // The faults surface as two unrelated exception types, which one EXPECT_THROW could not name.
    // An exception of another kind escapes and fails the test.
    try {
      Run([&](CRemoteReplicator& r) { r.CreateCommentEx(failed); });
      ADD_FAILURE() << "no failure";
    } catch (const CSessionException&) {
    } catch (const CHttpException&) {
    }
    // The failure part reads this same item next, so ids of the service left in it would point at
    // the wrong local rows.
    EXPECT_EQ(failed.LOOP_ID, kLoop);
    EXPECT_EQ(failed.FRAME_ID, kFrame);
  }
}

// A change whose object went away meanwhile, or was never uploaded, counts
// as done: nothing is sent, nothing thrown.
TEST_F(RemoteReplicatorTest, ChangesToWhatIsGoneEndSilentlyAsDone) {
  CFrameItem frameOfGoneLoop = FrameOf(kGone, kNewFrame);
  CFrameItem frameWithoutFile = FrameOf(kLoop, kNewFrame);
  CCommentItem commentOnGoneLoop = CommentOn(kGone, kFrame);
  struct Row {
    const char* name;
    std::function<void(CRemoteReplicator&)> call;
  };
  // Sending a full image is more lenient than sending a thumbnail: for frame 12 and for a missing
  // file SetFrameImageEx counts as done, where SetThumbnailImageEx throws 1014 and 1093.
  const Row rows[] = {
      {"frame of a deleted loop", [&](CRemoteReplicator& r) { r.CreateFrameEx(frameOfGoneLoop, m_upload.string()); }},
      {"frame whose file is gone", [&](CRemoteReplicator& r) { r.CreateFrameEx(frameWithoutFile, "/gone.jpg"); }},
      {"image of a deleted loop", [&](CRemoteReplicator& r) { r.SetFrameImageEx(kGone, kFrame, m_upload.string()); }},
      {"image of a deleted frame", [&](CRemoteReplicator& r) { r.SetFrameImageEx(kLoop, kGone, m_upload.string()); }},
      {"image of a frame never uploaded",
       [&](CRemoteReplicator& r) { r.SetFrameImageEx(kLoop, kNewFrame, m_upload.string()); }},
      {"image whose file is gone", [&](CRemoteReplicator& r) { r.SetFrameImageEx(kLoop, kFrame, "/gone.jpg"); }},
      {"comment on a deleted loop", [&](CRemoteReplicator& r) { r.CreateCommentEx(commentOnGoneLoop); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Run(row.call);
    EXPECT_TRUE(m_fake->Requests().empty());
  }
  EXPECT_EQ(frameWithoutFile.LOOP_ID, kLoop);
  // The log is not cleared between rows, and two of them name /gone.jpg: the frame upload and the
  // image upload. The system's error is logged although the request counts as done.
  EXPECT_EQ(
      log.Count("CRemoteReplicator::LoadFile: Failed to CreateFile: Error Code: 2, Msg: No such file or directory"), 2);
}

// Copies queued before the creation came back carry no service id; by the
// time they are sent, the stored rows have one.
TEST_F(RemoteReplicatorTest, UpdatesQueuedBeforeTheCreationSendTheStoredIds) {
  // LOOP_ID is left unset, as in a copy made before the service answered the creation.
  CLoopItem loop;
  loop.LOCAL_ID = kNewOwnLoop;
  loop.CAPTION = "Queued";
  // Plays the creation's answer arriving while the update waits: row 8 now has a service id. Its
  // caption differs from the queued one, which shows whose values are sent.
  Sql("UPDATE ZB_TAB_LOOP SET LOOP_ID = " + std::to_string(m_serverLoop) + ", CAPTION = 'Newest' WHERE LOCAL_ID = 8");
  CFrameItem frame = FrameOf(kLoop, kFrame);
  frame.CAPTION = "Queued caption";

  Run([&](CRemoteReplicator& r) { r.UpdateLoopEx(loop); });
  Run([&](CRemoteReplicator& r) { r.UpdateFrameEx(frame); });

  const std::vector<FakeRequest> sent = m_fake->Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, ServerLoopPath() + "/info");
  // For a loop the stored row's values win: \"Newest\" arrives and \"Queued\" does not.
  EXPECT_EQ(m_fake->GetLoop(m_serverLoop)->name, "Newest");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].path, ServerFramePath());
  // For a frame it is the other way round: the queued caption is sent, and the stored row supplies
  // the missing id for the path.
  EXPECT_EQ(m_fake->GetFrame(m_serverLoop, m_serverFrame)->caption, "Queued caption");
}

// "Already a member" names the loop in its detail; only a strict form is
// taken, and a stored loop becomes playing and is announced.
TEST_F(RemoteReplicatorTest, JoinAnsweredAlreadyMemberTakesOnlyAStrictLoopDetail) {
  Sql("UPDATE ZB_TAB_LOOP SET LOOP_TYPE = 2, NOW_PLAYING = 0 WHERE LOCAL_ID = 7");
  const std::string id = std::to_string(m_serverLoop);
  struct Row {
    std::string detail;
    bool taken;
  };
  // The taken form is one letter L, in either case, followed by digits alone. An id of 0 is
  // refused, as it means not uploaded. 4294967296 is 2 to the power 32, one more than a 32-bit id
  // can hold, and would wrap to 0 if it were cut down; the 20-digit number does not fit 64 bits
  // either.
  const Row rows[] = {
      {"L" + id, true},
      {"l" + id, true},
      {"", false},
      {"L", false},
      {"X" + id, false},
      {id, false},
      {"L" + id + "x", false},
      {"L-" + id, false},
      {"L+" + id, false},
      {"L " + id, false},
      {"L0", false},
      {"L4294967296", false},
      {"L99999999999999999999", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    journal.clear();
    log.Clear();
    // Row 7 is set back each time, or the flag set by the first detail would make the later ones
    // look taken.
    Sql("UPDATE ZB_TAB_LOOP SET NOW_PLAYING = 0 WHERE LOCAL_ID = 7");
    m_fake->InjectFault(kJoinRoute, FakeFault::ErrorObject(400, 201, "ERR_ALREADY_SUBSCRIBED", row.detail));

    Run([](CRemoteReplicator& r) { r.SubscribeLoop("ticket"); });

    // A detail that is not taken changes no row and posts no event, but it does not throw either:
    // the join ends with a log line.
    EXPECT_EQ(Count("SELECT NOW_PLAYING FROM ZB_TAB_LOOP WHERE LOCAL_ID = 7"), row.taken ? 1 : 0);
    EXPECT_EQ(Posted(), row.taken ? Journal{"LoopSubscribed(7)"} : Journal{});
    EXPECT_EQ(log.Count("SubscribeLoop: Invalid 201 response, couldn't get loop id"), row.taken ? 0 : 1);
  }
  // Still the three loops of SetUp, so no malformed detail was stored as a new loop.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 3);
}

TEST_F(RemoteReplicatorTest, JoinOfALoopNotStoredStoresItAndFillsItAtOnce) {
  // The loop belongs to another client and exists only at the service, so the look-up by its id
  // finds no local row.
  const uint32_t joined = m_fake->CreateLoop(m_fake->AddClient("Other").clientId, FakeLoop());
  // Rows are found by the service's id because the local id is chosen when the row is inserted.
  const std::string where = " FROM ZB_TAB_LOOP WHERE LOOP_ID = " + std::to_string(joined);
  m_fake->InjectFault(kJoinRoute,
                      FakeFault::ErrorObject(400, 201, "ERR_ALREADY_SUBSCRIBED", "L" + std::to_string(joined)));

  Run([](CRemoteReplicator& r) { r.SubscribeLoop("ticket"); });

  const ULONG loopId = static_cast<ULONG>(Count("SELECT LOCAL_ID" + where));
  // Compared as a signed number: a negative result turned into ULONG, such as 4294967295 for -1,
  // would pass an unsigned check.
  ASSERT_GT(static_cast<int>(loopId), 0);
  EXPECT_EQ(synchronized, std::vector<ULONG>{loopId});
  EXPECT_EQ(Posted(), Journal{"LoopSubscribed(" + std::to_string(loopId) + ")"});
  // What the synchronization stored stays, but for the playing flag.
  EXPECT_EQ(Count("SELECT COUNT(*)" + where + " AND CAPTION = 'Synchronized' AND LOOP_TYPE = 2 AND NOW_PLAYING = 0"),
            1);
  EXPECT_EQ(log.Count("Failed to get the local LoopId for Remote LoopId: " + std::to_string(joined) +
                      ", Refreshing this loop"),
            1);

  // A synchronization that fails leaves the new row for the poll, unannounced.
  Sql("DELETE FROM ZB_TAB_LOOP WHERE LOOP_ID = " + std::to_string(joined));
  synchronizeFailure = CServiceException(1101, "offline");
  m_fake->InjectFault(kJoinRoute,
                      FakeFault::ErrorObject(400, 201, "ERR_ALREADY_SUBSCRIBED", "L" + std::to_string(joined)));
  journal.clear();

  Run([](CRemoteReplicator& r) { r.SubscribeLoop("ticket"); });

  EXPECT_EQ(Count("SELECT COUNT(*)" + where + " AND LOOP_TYPE = 2 AND NOW_PLAYING = 0"), 1);
  EXPECT_TRUE(Posted().empty());
  // The failure is logged and goes no further: Run above returns normally, so the join itself
  // counts as done.
  EXPECT_EQ(log.Count("Exception occurred while creating the missing loop"), 1);
  EXPECT_EQ(log.Count("ServiceException: 1101 - offline"), 1);
}

TEST_F(RemoteReplicatorTest, JoinRefusalsTellTheUserAndOtherCodesAreThrown) {
  struct Row {
    int code;
    std::optional<std::string> message;  // none: thrown
  };
  const Row rows[] = {
      {202, "You do not have permission to subscribe to this loop."},
      {203, "This loop is no longer available."},
      {204, std::nullopt},
      {500, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    journal.clear();
    // The detail names stored loop 7 in the form that code 201 accepts. If another code were
    // handled like 201, the loop would start playing and the last check of this test would fail.
    m_fake->InjectFault(kJoinRoute, FakeFault::ErrorObject(400, row.code, "ERR", "L" + std::to_string(m_serverLoop)));
    if (row.message) {
      Run([](CRemoteReplicator& r) { r.SubscribeLoop("ticket"); });
      EXPECT_EQ(Posted(), Journal{"SystemMessage(" + *row.message + ")"});
    } else {
      try {
        Run([](CRemoteReplicator& r) { r.SubscribeLoop("ticket"); });
        ADD_FAILURE() << "not thrown";
      } catch (const CSessionErrorException& e) {
        // The code must pass through unchanged, which is why the exception is caught and read
        // here.
        EXPECT_EQ(e.GetErrorCode(), row.code);
      }
      EXPECT_TRUE(Posted().empty());
    }
  }
  EXPECT_EQ(Count("SELECT NOW_PLAYING FROM ZB_TAB_LOOP WHERE LOCAL_ID = 7"), 0);
}

TEST_F(RemoteReplicatorTest, DownloadsLandInPrivateFilesTheCallerOwns) {
  std::string thumb, image, type;
  ULONG views = 0;
  Run([&](CRemoteReplicator& r) { r.GetThumbnailImageEx(kLoop, kFrame, thumb); });
  Run([&](CRemoteReplicator& r) { r.GetFrameImageEx(kLoop, kFrame, image, type, views); });

  for (const std::string& path : {thumb, image}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::path(path).parent_path(), DownloadFolder());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(fs::path(path).filename().string().rfind("ZB", 0), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask leaves out the file type, which st_mode holds as well.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  struct stat folder {};
  // lstat does not follow a link, so the mode checked below is that of the entry itself.
  ASSERT_EQ(::lstat(DownloadFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadAll(thumb), "THUMB");
  EXPECT_EQ(ReadAll(image), "IMAGE");
  EXPECT_EQ(type, "image/jpeg");
  EXPECT_EQ(log.Count("Processed CRemoteReplicator::GetThumbnailImage..."), 1);
}

// Whatever fails once the image is fetched, no file is left behind, and a
// folder that is not the user's own private one is never written to.
TEST_F(RemoteReplicatorTest, FailedDownloadsLeaveNoFile) {
  const fs::path folder = DownloadFolder();
  // The target for the link planted in the folder's place. It has to stay empty, which shows that
  // the download did not write through the link.
  const fs::path elsewhere = fs::temp_directory_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // A write past the file size limit fails instead of ending the process.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit sizeLimit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
  struct Row {
    const char* name;
    std::function<void()> arrange;
    int code;
  };
  const Row rows[] = {
      {"a file in the folder's place", [&] { std::ofstream(folder) << "x"; }, 1092},
      {"a link in the folder's place", [&] { fs::create_directory_symlink(elsewhere, folder); }, 1092},
      {"a folder others may enter",
       [&] {
         fs::create_directory(folder);
         // Mode 0750: the folder is the user's own, but the group may list and enter it, which is
         // enough to refuse it.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       1092},
      {"a write past the file size limit",
       [&] {
         // The limit makes the write itself fail (EFBIG) after the file
         // was made.
         struct rlimit limit = sizeLimit;
         // \"THUMB\" has five bytes, so a limit of two cannot take it all. Only the soft limit is
         // lowered; the hard one stays, so the old value can be set again.
         limit.rlim_cur = 2;
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
       },
       1097},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's obstacle. For a link this removes the link itself and leaves its
    // target alone.
    fs::remove_all(folder);
    row.arrange();
    // A recognizable value: on failure the caller's path must be left as it was.
    std::string path = "unchanged";
    // The failure is caught before the size limit is lifted on the next line. That limit holds for
    // the whole process, so it must not outlast this one call.
    const CServiceException failure =
        ServiceFailureOf([&] { Run([&](CRemoteReplicator& r) { r.GetThumbnailImageEx(kLoop, kFrame, path); }); });
    ::setrlimit(RLIMIT_FSIZE, &sizeLimit);

    EXPECT_EQ(failure.code, row.code);
    EXPECT_EQ(failure.message, LoadStringText(145));
    EXPECT_EQ(path, "unchanged");
    // The thumbnail was requested once even in the rows where the folder is refused, so these
    // failures come after the answer has been fetched.
    EXPECT_EQ(m_fake->Requests(kThumbRoute).size(), 1u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    std::error_code error;
    // is_directory follows links, so the link is ruled out separately; its target was checked
    // above. In the first row the folder is a plain file and there is nothing to list.
    if (fs::is_directory(folder, error) && !fs::is_symlink(folder)) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
    // Keeps the count of one thumbnail request true for the next row.
    m_fake->ClearRequests();
  }

  // A transport failure fetches nothing to keep.
  fs::remove_all(folder);
  std::string path;
  // Unlike the local failures above, a dropped connection is passed on as the transport's own
  // exception and not as a CServiceException with a code.
  m_fake->InjectFault(kThumbRoute, FakeFault::Drop());
  EXPECT_THROW(Run([&](CRemoteReplicator& r) { r.GetThumbnailImageEx(kLoop, kFrame, path); }), CHttpException);
  EXPECT_EQ(DownloadCount(), 0u);
  ::signal(SIGXFSZ, previousHandler);
}

}  // namespace
}  // namespace zbtest
