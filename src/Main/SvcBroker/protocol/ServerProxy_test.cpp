/*
 * Drives the REST proxy against a fake service and checks both ends: what arrived on the wire, and
 * what the caller gets back as items, tags, log lines or exceptions. ServerProxyTest builds one
 * small world of clients, loops, a photo and a comment; Run connects the proxy around a call or a
 * short series of calls. Faults are injected by route before the call they should hit. Two tests
 * instead start a TestHttpServer and call the verb functions directly on a service from
 * ServiceFor. Some tables run their rows as steps on one fake, where a row depends on what earlier
 * rows did.
 */
#include "protocol/ServerProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "TestHttpServer.h"
#include "base/LogCapture_test.h"
#include "model/AbuseReport.h"
#include "model/CommentItem.h"
#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/FrameItem.h"
#include "model/Invitation.h"
#include "model/LoopItem.h"
#include "model/SubscriberArray.h"
#include "model/UserProfile.h"
#include "protocol/HttpConnectionSettings.h"
#include "protocol/HttpException.h"
#include "protocol/JsonCodec.h"
#include "protocol/JsonItemCodec.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/ServerProxyVerbs.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicyNetwork.h"

namespace zbtest {
namespace {

// The length is given because the third byte is zero: built from the literal alone, the string
// would stop after two bytes. The zero also shows that image bodies travel by length and not as C
// strings.
const std::string kJpeg("\xff\xd8\x00", 3);

// The process's peak resident memory in KiB, from the kernel's high-water
// mark; 0 when it cannot be read.
long PeakResidentKiB() {
  // Reads the file line by line, since the position of the entry in it is not relied on.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 skips the label "VmHWM:"; strtol then passes over the blanks before the number and
    // stops at the unit behind it, so "VmHWM:   5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  // A caller must rule out this 0 before it compares two readings, or the difference means
  // nothing.
  return 0;
}

// Brings the high-water mark down to what is resident now, where the kernel
// allows it, so that a later reading shows what happened since.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The world of the tests: m_client owns m_loop, where m_other is a member and has added the photo
// m_frame with the comment m_comment. The other two loops belong to m_other: m_client is a member
// of m_joined but not of m_openLoop, which leaves that one free for the tests that join by ticket.
class ServerProxyTest : public ServerProxyFixture {
 protected:
  void SetUp() override {
    // The base goes first: it has to provide m_fake and m_client before the lines below use them.
    // After that the order follows the ids, as a member or photo needs its loop and a comment
    // needs its photo.
    ServerProxyFixture::SetUp();
    m_other = m_fake->AddClient("Other");
    FakeLoop loop;
    loop.name = "Trip";
    m_loop = m_fake->CreateLoop(m_client.clientId, loop);
    m_memberId = m_fake->AddMember(m_loop, m_other.clientId);
    FakeFrame frame;
    frame.caption = "Beach";
    frame.image = "IMAGE";
    frame.thumb = "THUMB";
    m_frame = m_fake->AddFrame(m_other.clientId, m_loop, frame);
    m_comment = m_fake->AddComment(m_other.clientId, m_loop, m_frame, "Nice");
    FakeLoop joined;
    joined.name = "Theirs";
    m_joined = m_fake->CreateLoop(m_other.clientId, joined);
    m_fake->AddMember(m_joined, m_client.clientId);
    FakeLoop open;
    open.name = "Open";
    m_openLoop = m_fake->CreateLoop(m_other.clientId, open);
  }

  // A service whose data server is `server`, for calls made without the
  // proxy.
  static std::shared_ptr<IHttpService> ServiceFor(const TestHttpServer& server) {
    // The port comes from the running test server, so the settings are built anew for each server
    // and nothing depends on a fixed port.
    CHttpConnectionSettings settings;
    settings.SetConnectionType(0);
    settings.SetServerHost("127.0.0.1");
    settings.SetServerPort(server.Port());
    return settings.CreateService(false);
  }

  // Client, Loop and Frame build the expected paths on one another. With client 3, loop 5 and
  // photo 8, Frame gives /clients/3/loops/5/frames/8. The paths are always seen from m_client,
  // even for loops that m_other owns.
  std::string Client() const { return "/clients/" + std::to_string(m_client.clientId); }
  std::string Loop(uint32_t loop) const { return Client() + "/loops/" + std::to_string(loop); }
  std::string Frame() const { return Loop(m_loop) + "/frames/" + std::to_string(m_frame); }

  // Runs `call` on a proxy connected to the data servers (or the site).
  void Run(const std::function<void(CServerProxy&)>& call, bool site = false) {
    // An exception thrown by the call comes out of Run, which is what lets the tests put their try
    // blocks and EXPECT_THROW around it.
    RunConnected(
        *m_proxy, [&] { call(*m_proxy); }, site);
  }

  FakeService::Credentials m_other;
  uint32_t m_loop = 0, m_memberId = 0, m_frame = 0, m_comment = 0, m_joined = 0, m_openLoop = 0;
};

// One row per operation: what goes on the wire, byte for byte.
TEST_F(ServerProxyTest, EachOperationSendsItsVerbPathSchemeHostHeadersAndBody) {
  // The items are built before the table because a row uses them twice: the call sends the item
  // and the body column encodes the same item again. The test therefore pins which encoding goes
  // out with which request, while the encoding itself is taken as given.
  CLoopItem newLoop;
  newLoop.CAPTION = "New";
  newLoop.COLLABORATIVE = newLoop.SHAREABLE = newLoop.COMMENTABLE = true;
  CLoopItem update;
  update.LOOP_ID = m_loop;
  update.CAPTION = "Renamed";
  update.COMMENTABLE = true;  // the comment row below still needs it
  CFrameItem upload;
  upload.LOOP_ID = m_loop;
  upload.CAPTION = "Dune";
  upload.ROTATION = -90;
  CFrameItem changed;
  changed.CAPTION = "Beach at dusk";
  CCommentItem comment;
  comment.FRAME_ID = m_frame;
  comment.COMMENT_TEXT = "Lovely \"light\"";
  CUserProfile profile;
  profile.FirstName = "Ann";
  profile.Gender = 2;
  CAbuseReport report;
  report.SetFlags(false, true, false, false);
  report.SetMessage("Bad");
  CInvitation invitation;
  invitation.SetSender("A", "B", "a@example.org");
  invitation.AddRecipient("x@example.org");
  // Read from the fake rather than written out, as the ticket is made when the loop is created;
  // the call and the expected body then share one value.
  const std::string ticket = m_fake->GetLoop(m_openLoop)->ticket;
  // The expected upload has two parts, the encoded photo item and then the raw image bytes. Line
  // ends are bare newlines, and the closing boundary is followed by one more. A change to a single
  // one of these characters in the proxy makes the CreateFrame row fail.
  const std::string multipart = "--imaboundary\nContent-type: text/x-json\n\n" + EncodeFrame(upload) +
                                "\n--imaboundary\nContent-type: image/jpeg\n\n" + kJpeg + "\n--imaboundary--\n";

  // An empty contentType means that the header must be absent, not that it goes unchecked. With
  // site set, the call is made on the site connection and the request must arrive there over
  // HTTPS.
  struct Row {
    const char* name;
    std::function<void(CServerProxy&)> call;
    const char* method;
    std::string path;
    bool site;
    std::optional<std::string> contentType;
    std::string body;
    const char* loggedBy = nullptr;  // the GET function named in the request's log line
  };
  const char* json = "text/x-json";
  const std::optional<std::string> none;
  // Results are received here only because the calls need somewhere to put them; this test looks
  // at requests, and AnswersDecodeIntoTheCallersItems looks at the values.
  CFrameArray frames;
  CCommentItemArray comments;
  CSubscriberArray members;
  std::string text, url;
  BYTE* bytes = nullptr;
  DWORD length = 0;
  ULONG views = 0;
  // The order of the rows matters, since they act on one world. Rows that read or change the loop,
  // the photo and the comment come first; then the comment, the member, the photo and at last the
  // loop itself are removed. A new row that needs one of them belongs above its removal.
  const Row rows[] = {
      {"GetNotifications",
       [&](CServerProxy& p) {
         NotificationList list;
         p.GetNotifications(text, list);
       },
       "GET", Client() + "/notifications", false, none, "", "get_json_resource_version"},
      {"CreateLoop", [&](CServerProxy& p) { p.CreateLoop(newLoop); }, "POST", Client() + "/loops/incoming", false, json,
       EncodeLoop(newLoop)},
      {"SubscribeLoop", [&](CServerProxy& p) { p.SubscribeLoop(ticket); }, "POST", Client() + "/subscriptions/incoming",
       false, json, "{\"ticket\":\"" + ticket + "\",}"},
      {"UpdateLoop", [&](CServerProxy& p) { p.UpdateLoop(update); }, "PUT", Loop(m_loop) + "/info", false, none,
       EncodeLoop(update)},
      {"GetLoopInfo",
       [&](CServerProxy& p) {
         CLoopItem loop;
         p.GetLoopInfo(m_loop, loop);
       },
       "GET", Loop(m_loop) + "/info", false, none, "", "get_json_resource_link"},
      {"GetFrames", [&](CServerProxy& p) { p.GetFrames(m_loop, frames); }, "GET", Loop(m_loop) + "/frames", false, none,
       "", "get_json_resource_link"},
      {"GetComments", [&](CServerProxy& p) { p.GetComments(m_loop, comments); }, "GET", Loop(m_loop) + "/comments",
       false, none, "", "get_json_resource_link"},
      {"GetSubscribers", [&](CServerProxy& p) { p.GetSubscribers(m_loop, members); }, "GET",
       Loop(m_loop) + "/subscribers", false, none, "", "get_json_resource_link"},
      {"GetWebLink", [&](CServerProxy& p) { p.GetWebLink(m_loop, text, url); }, "GET", Loop(m_loop) + "/weblink", false,
       none, "", "get_json_resource_link"},
      {"GetLoopTicket", [&](CServerProxy& p) { text = p.GetLoopTicket(m_loop); }, "GET", Loop(m_loop) + "/ticket",
       false, none, "", "get_json_resource_link"},
      {"CreateFrame", [&](CServerProxy& p) { p.CreateFrame(upload, reinterpret_cast<const BYTE*>(kJpeg.data()), 3); },
       "POST", Loop(m_loop) + "/frames/incoming", false, "multipart/related; boundary=\"imaboundary\"", multipart},
      {"UpdateFrame", [&](CServerProxy& p) { p.UpdateFrame(m_loop, m_frame, changed); }, "PUT", Frame(), false, none,
       EncodeFrame(changed)},
      {"SetFrameImage",
       [&](CServerProxy& p) { p.SetFrameImage(m_loop, m_frame, reinterpret_cast<const BYTE*>(kJpeg.data()), 3); },
       "PUT", Frame() + "/image", false, "image/jpeg", kJpeg},
      {"SetThumbnailImage",
       [&](CServerProxy& p) { p.SetThumbnailImage(m_loop, m_frame, reinterpret_cast<const BYTE*>(kJpeg.data()), 3); },
       "PUT", Frame() + "/thumb", false, "image/jpeg", kJpeg},
      {"GetFrameImage",
       [&](CServerProxy& p) {
         // The block is released inside the row, because the thumbnail row below puts its own
         // block into the same pointer.
         std::string type;
         p.GetFrameImage(m_loop, m_frame, &bytes, &length, &type, &views);
         std::free(bytes);
       },
       "GET", Frame() + "/image", false, none, "", "get_binary_resource"},
      {"GetThumbnailImage",
       [&](CServerProxy& p) {
         p.GetThumbnailImage(m_loop, m_frame, &bytes, &length);
         std::free(bytes);
       },
       "GET", Frame() + "/thumb", false, none, "", "get_binary_resource"},
      {"IncrementViewCount", [&](CServerProxy& p) { p.IncrementViewCount(m_loop, m_frame, &views); }, "HEAD",
       Frame() + "/image", false, none, ""},
      {"CreateComment", [&](CServerProxy& p) { p.CreateComment(m_loop, comment); }, "POST",
       Loop(m_loop) + "/comments/incoming", false, json, EncodeComment(comment)},
      {"SetUserProfile", [&](CServerProxy& p) { p.SetUserProfile(profile); }, "PUT", Client() + "/profile", true, none,
       EncodeUserProfile(profile)},
      {"ReportAbuse", [&](CServerProxy& p) { p.ReportAbuse(m_loop, m_frame, report); }, "POST", Frame() + "/abuse",
       false, none, "{\"offensive\":true,\"message\":\"Bad\",}"},
      {"SendInvitation", [&](CServerProxy& p) { p.SendInvitation(m_loop, invitation); }, "POST",
       Loop(m_loop) + "/invitations", false, json, EncodeInvitation(invitation)},
      {"RemoveComment", [&](CServerProxy& p) { p.RemoveComment(m_loop, m_comment); }, "DELETE",
       Loop(m_loop) + "/comments/" + std::to_string(m_comment), false, none, ""},
      {"RemoveSubscriber", [&](CServerProxy& p) { p.RemoveSubscriber(m_loop, m_memberId); }, "DELETE",
       Loop(m_loop) + "/subscribers/" + std::to_string(m_memberId), false, none, ""},
      {"RemoveFrame", [&](CServerProxy& p) { p.RemoveFrame(m_loop, m_frame); }, "DELETE", Frame(), false, none, ""},
      {"DeleteSubscription", [&](CServerProxy& p) { p.DeleteSubscription(m_joined); }, "DELETE",
       Client() + "/subscriptions/" + std::to_string(m_joined), false, none, ""},
      {"RemoveLoop", [&](CServerProxy& p) { p.RemoveLoop(m_loop); }, "DELETE", Loop(m_loop), false, none, ""},
  };

  // Clearing the fake's requests and taking a new log capture for each row makes the counts of one
  // below belong to this row alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_fake->ClearRequests();
    CLogCapture log;
    // A call that throws ends the test instead of moving on to the next row, as the rows below may
    // need the state this one should have left behind.
    ASSERT_NO_THROW(Run(row.call, row.site));
    std::vector<FakeRequest> seen = m_fake->Requests();
    ASSERT_EQ(1u, seen.size());
    const FakeRequest& request = seen[0];
    EXPECT_EQ(row.method, request.method);
    EXPECT_EQ(row.path, request.path);
    EXPECT_EQ(row.site, request.secure);
    // The two kinds of server are told apart by address as well as by scheme: the site is reached
    // by its name, localhost, and the data server by the address 127.0.0.2. The Host header must
    // carry the port in both cases.
    if (row.site) {
      EXPECT_EQ("localhost:" + std::to_string(m_fake->SitePort()), request.Header("Host"));
    } else {
      EXPECT_EQ("127.0.0.2", request.address);
      EXPECT_EQ("127.0.0.2:" + std::to_string(m_fake->DataPort()), request.Header("Host"));
    }
    EXPECT_TRUE(request.signatureValid);
    // The path is sent a second time in a header, and the two must agree exactly.
    EXPECT_EQ(row.path, request.Header("X-ZB-URI"));
    // Comparing presence first makes a content type that nobody asked for fail the row, just as
    // one that was left out does.
    EXPECT_EQ(row.contentType.has_value(), request.HasHeader("Content-type"));
    if (row.contentType) {
      EXPECT_EQ(*row.contentType, request.Header("Content-type"));
    }
    // Only the notification poll carries a version. Its row comes first, while text is still
    // empty, so this also shows that an empty version is sent as a header.
    EXPECT_EQ(row.path == Client() + "/notifications", request.HasHeader("X-ZB-VERSION"));
    EXPECT_EQ(row.body, request.body);
    EXPECT_GE(request.status, 200);
    EXPECT_LE(request.status, 204);
    // The GET verbs name themselves in the log line, the other verbs do not. The thumbnail row
    // expects "HTTP Request (get_binary_resource): GET " and the path, the RemoveFrame row "HTTP
    // Request: DELETE " and the path.
    const std::string via = row.loggedBy ? std::string(" (") + row.loggedBy + ")" : "";
    EXPECT_EQ(1, log.Count("HTTP Request" + via + ": " + row.method + " " + row.path));
    EXPECT_EQ(1, log.Count("HTTP Status Code: " + std::to_string(request.status)));
  }
}

TEST_F(ServerProxyTest, AnswersDecodeIntoTheCallersItems) {
  CLoopItem loop;
  CFrameArray frames;
  CSubscriberArray members;
  std::string linkText, linkUrl, type;
  BYTE* bytes = nullptr;
  DWORD length = 0;
  // The 99 can be told from a count the call has written, so the check for 1 below cannot pass on
  // an untouched variable.
  ULONG views = 99, counted = 0;
  Run([&](CServerProxy& p) {
    p.GetLoopInfo(m_loop, loop);
    p.GetFrames(m_loop, frames);
    p.GetSubscribers(m_loop, members);
    p.GetWebLink(m_loop, linkText, linkUrl);
    // The HEAD comes before the image GET on purpose: it raises the count to 1, and the GET then
    // reports that same 1, which shows that fetching the image does not count as a view.
    p.IncrementViewCount(m_loop, m_frame, &counted);
    p.GetFrameImage(m_loop, m_frame, &bytes, &length, &type, &views);
  });
  EXPECT_EQ(m_loop, loop.LOOP_ID);
  EXPECT_EQ("Trip", loop.CAPTION);
  ASSERT_EQ(1, frames.GetCount());
  EXPECT_EQ(m_frame, frames.GetAt(0)->FRAME_ID);
  EXPECT_EQ(m_loop, frames.GetAt(0)->LOOP_ID);
  EXPECT_EQ("Beach", frames.GetAt(0)->CAPTION);
  // The creator of the loop counts as a member, so one AddMember in SetUp makes two entries.
  ASSERT_EQ(2, members.GetCount());
  EXPECT_EQ(m_loop, members.GetAt(1)->LOOP_ID);
  EXPECT_EQ("Trip", linkText);
  EXPECT_NE(std::string::npos, linkUrl.find("/view/" + std::to_string(m_loop)));
  EXPECT_EQ(1u, counted);
  EXPECT_EQ(1u, views);
  EXPECT_EQ("image/jpeg", type);
  ASSERT_EQ(5u, length);
  EXPECT_EQ("IMAGE", std::string(reinterpret_cast<char*>(bytes), length));
  std::free(bytes);

  // A list that does not decode leaves the caller's items; an empty one
  // empties them.
  m_fake->InjectFault("GET /clients/*/loops/*/frames", FakeFault::MalformedJson());
  // The fault hits this one call. The list must be decoded completely before the caller's array is
  // touched, which is why the photo from the first call is still there afterwards.
  EXPECT_THROW(Run([&](CServerProxy& p) { p.GetFrames(m_loop, frames); }), CSessionException);
  EXPECT_EQ(1, frames.GetCount());
  // m_joined has no photos, so a valid but empty list comes back and replaces the one entry still
  // held.
  Run([&](CServerProxy& p) { p.GetFrames(m_joined, frames); });
  EXPECT_EQ(0, frames.GetCount());
}

TEST_F(ServerProxyTest, ViewCountHeaderThatIsAbsentOrNotANumberCountsZero) {
  for (const char* value : {"", "many", "-3"}) {
    SCOPED_TRACE(value);
    FakeFault answer = FakeFault::Status(200, "OK");
    // An empty value adds no header at all and so stands for the absent case; the other two send a
    // header whose text is no valid count.
    if (*value) answer.WithHeader("X-ZB-Frame-Views", value);
    m_fake->InjectFault("HEAD /clients/*/loops/*/frames/*/image", answer);
    // Starts at a value other than 0, so that the check shows the call has written the zero and
    // not merely left the variable alone.
    ULONG views = 7;
    Run([&](CServerProxy& p) { p.IncrementViewCount(m_loop, m_frame, &views); });
    EXPECT_EQ(0u, views);
  }
}

TEST_F(ServerProxyTest, FirstPollSendsAnEmptyVersionAndTheTagMovesWithEveryAnswer) {
  std::string tag;
  NotificationList list;
  // The tag goes in as the version to send and comes out as the ETag of the answer, so one
  // variable carries the state of the feed from poll to poll.
  Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
  std::vector<FakeRequest> polls = m_fake->Requests("GET /clients/*/notifications");
  ASSERT_EQ(1u, polls.size());
  EXPECT_TRUE(polls[0].HasHeader("X-ZB-VERSION"));
  EXPECT_EQ("", polls[0].Header("X-ZB-VERSION"));
  EXPECT_EQ(m_fake->NotificationTag(m_client.clientId), tag);
  // A copy is needed because the next poll overwrites tag, and the test still has to compare the
  // version sent with the value from before.
  const std::string first = tag;
  list.clear();

  // Another member adds a photo: one notification, the tag moves on.
  FakeFrame frame;
  frame.caption = "Sunset";
  uint32_t added = m_fake->AddFrame(m_other.clientId, m_loop, frame);
  Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
  EXPECT_EQ(first, m_fake->Requests("GET /clients/*/notifications").back().Header("X-ZB-VERSION"));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(NotificationFrameAdd, list.front()->GetKind());
  EXPECT_EQ(added, list.front()->GetItemId());
  EXPECT_NE(first, tag);

  // An element this client cannot read is left out; the tag moves on all the
  // same, so the same answer is not offered again and the feed goes on.
  const std::string second = tag;
  list.clear();
  // The odd element is queued ahead of a good one, so the test also shows that skipping it does
  // not end the reading of the list: the photo added after it still arrives.
  m_fake->QueueNotification(m_client.clientId, "rename", Client() + "/loops/1/info");
  uint32_t next = m_fake->AddFrame(m_other.clientId, m_loop, frame);
  Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(next, list.front()->GetItemId());
  EXPECT_NE(second, tag);
  EXPECT_EQ(m_fake->NotificationTag(m_client.clientId), tag);
}

TEST_F(ServerProxyTest, AnAnswerThatIsNoListIsOneErrorAndMovesTheTag) {
  CLogCapture log;
  std::string tag = "before";
  NotificationList list;
  // The body is valid JSON but an object where an array is expected. The call neither throws nor
  // adds to the list; it logs one error and takes the ETag, so the next poll will not ask from
  // "before" again.
  m_fake->InjectFault("GET /clients/*/notifications", FakeFault::Status(200, "OK", "{}").WithHeader("ETag", "after"));
  Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ("after", tag);
  EXPECT_EQ(1, log.Count("The notification list could not be read: "
                         "A set of notifications were received without an array type."));
}

// What another member does reaches this client as the notification of its
// kind, and decodes with the ids the handlers look up.
TEST_F(ServerProxyTest, EachMemberActionQueuesItsNotificationKind) {
  // The third client takes no part until the member rows, where it joins and leaves while m_client
  // looks on.
  FakeService::Credentials third = m_fake->AddClient("Third");
  uint32_t theirs = m_fake->CreateLoop(m_other.clientId, FakeLoop());
  const uint32_t other = m_other.clientId;
  uint32_t comment = 0, frame = 0;
  struct Row {
    const char* name;
    std::function<uint32_t()> act;  // returns the item id the notification carries
    ENotificationKind kind;
    bool hasLoop;  // the path names the loop
  };
  // The rows are one story and cannot be reordered: m_client joins first, which is what brings it
  // the later events, and leaves last. The photo row stores its id in frame and the comment row in
  // comment, which later rows pick up through the reference captures.
  const Row rows[] = {
      {"joined",
       [&] {
         m_fake->AddMember(theirs, m_client.clientId);
         return theirs;
       },
       NotificationSubscriptionAdd, false},
      {"loop changed",
       [&] {
         // The whole loop is copied from the fake and one field changed, because UpdateLoop is
         // handed a complete item and has to know which loop it is.
         FakeLoop info = *m_fake->GetLoop(theirs);
         info.name = "Renamed";
         m_fake->UpdateLoop(other, info);
         return 0u;
       },
       NotificationLoopInfo, true},
      {"photo added",
       [&] {
         frame = m_fake->AddFrame(other, theirs, FakeFrame());
         return frame;
       },
       NotificationFrameAdd, true},
      {"photo changed",
       [&] {
         FakeFrame changed = *m_fake->GetFrame(theirs, frame);
         changed.caption = "New caption";
         m_fake->UpdateFrame(other, changed);
         return frame;
       },
       NotificationFrameUpdate, true},
      {"image changed",
       [&] {
         m_fake->ChangeFrameImage(other, theirs, frame, "J");
         return frame;
       },
       NotificationFrameImage, true},
      {"thumbnail changed",
       [&] {
         m_fake->ChangeThumbnail(other, theirs, frame, "T");
         return frame;
       },
       NotificationFrameThumb, true},
      {"comment added",
       [&] {
         comment = m_fake->AddComment(other, theirs, frame, "Hi");
         return comment;
       },
       NotificationCommentAdd, true},
      {"comment deleted",
       [&] {
         m_fake->DeleteComment(other, theirs, comment);
         return comment;
       },
       NotificationCommentRemove, true},
      {"member added",
       [&] {
         m_fake->AddMember(theirs, third.clientId);
         // The notification carries the id of the membership, not the client's id. The newcomer
         // stands at the end of the list.
         return m_fake->GetMembers(theirs).back().id;
       },
       NotificationSubscriberAdd, true},
      {"member left",
       [&] {
         // The id has to be read before the removal, since the entry is gone from the member list
         // afterwards.
         uint32_t member = m_fake->GetMembers(theirs).back().id;
         m_fake->RemoveMember(theirs, third.clientId);
         return member;
       },
       NotificationSubscriberRemove, true},
      {"photo deleted",
       [&] {
         m_fake->DeleteFrame(other, theirs, frame);
         return frame;
       },
       NotificationFrameRemove, true},
      {"owner changed",
       [&] {
         m_fake->TransferOwnership(theirs, m_client.clientId);
         return theirs;
       },
       NotificationOwnership, false},
      {"left",
       [&] {
         m_fake->RemoveMember(theirs, m_client.clientId);
         return theirs;
       },
       NotificationSubscriptionRemove, false},
  };
  std::string tag;
  NotificationList list;
  // This first poll only fetches a current tag. Each later poll then asks for what happened since,
  // and exactly one notification per row can be expected.
  Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t item = row.act();
    list.clear();
    Run([&](CServerProxy& p) { p.GetNotifications(tag, list); });
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(row.kind, list.front()->GetKind());
    // Kinds about a subscription or the ownership carry the loop as their item and leave the loop
    // id at 0. In the "joined" row the item id is theirs and the loop id 0; in "photo added" the
    // item is the photo and the loop id is theirs.
    EXPECT_EQ(row.hasLoop ? theirs : 0u, list.front()->GetLoopId());
    EXPECT_EQ(item, list.front()->GetItemId());
    EXPECT_TRUE(list.front()->HasData());
  }
}

TEST_F(ServerProxyTest, RotatedKeyIsAnnouncedWithTheNextConflict) {
  // The fake now expects a key the session does not have, so the next signed request is answered
  // with a conflict that names the new one.
  m_fake->RotateKey(m_client.clientId);
  try {
    Run([&](CServerProxy& p) { p.GetLoopTicket(m_loop); });
    FAIL() << "the old key still signs";
  } catch (const CAuthException& conflict) {
    EXPECT_EQ(m_fake->GetCredentials(m_client.clientId)->secretKey, conflict.GetSecretKey());
    // The test sets the key itself. This conflict came from a data server over plain HTTP, where
    // CheckResponse only offers the key as a candidate, so without this line the next request
    // would still be signed with the old key.
    m_session->SetSecretKey(conflict.GetSecretKey());
  }
  EXPECT_NO_THROW(Run([&](CServerProxy& p) { p.GetLoopTicket(m_loop); }));
}

// Joining by ticket: the service's codes 201 (already a member, with the
// loop in the detail), 202 and 203 arrive as its error object.
TEST_F(ServerProxyTest, SubscribingByTicketGivesTheServiceCodes) {
  FakeLoop closed;
  closed.shareable = false;
  const uint32_t closedLoop = m_fake->CreateLoop(m_other.clientId, closed);
  struct Row {
    const char* name;
    std::string ticket;
    int code;  // 0: joined
    std::string detail;
  };
  // The second row repeats the ticket of the first and gets 201 only because the first row has
  // joined the loop. The detail then names that loop as an L followed by its id, for example L7
  // for loop 7.
  const Row rows[] = {
      {"joins", m_fake->GetLoop(m_openLoop)->ticket, 0, ""},
      {"already a member", m_fake->GetLoop(m_openLoop)->ticket, 201, "L" + std::to_string(m_openLoop)},
      {"unknown ticket", "no-such-ticket", 202, "the ticket names no loop"},
      {"closed loop", m_fake->GetLoop(closedLoop)->ticket, 203, "the loop takes no members"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Run([&](CServerProxy& p) { p.SubscribeLoop(row.ticket); });
      // Reached only when the call did not throw, so a row that expects an error code fails here.
      EXPECT_EQ(0, row.code);
    } catch (const CSessionErrorException& error) {
      EXPECT_EQ(row.code, error.GetErrorCode());
      EXPECT_EQ(row.detail, error.GetDetail());
    }
  }
  const std::vector<uint32_t> loops = m_fake->GetSubscriptions(m_client.clientId);
  EXPECT_NE(loops.end(), std::find(loops.begin(), loops.end(), m_openLoop));
}

// Two threads share the session and sign at once; with the service checking
// in window mode every request passes and no counter is used twice.
TEST_F(ServerProxyTest, ThreadsSharingTheSessionSignDistinctCounters) {
  // Two threads can reach the service in another order than the one in which they took their
  // counters, so the check has to allow for requests that arrive out of turn.
  m_fake->SetSignatureMode(FakeService::SignatureMode::Window);
  constexpr int kRequests = 40;
  std::atomic<int> failures{0};
  auto work = [&] {
    // Each thread has a proxy of its own, as a connection belongs to one thread; the session is
    // the one object they share and the one under test.
    CServerProxy proxy(m_session);
    for (int i = 0; i < kRequests; ++i) {
      try {
        proxy.Connect(false);
        proxy.GetLoopTicket(m_loop);
      } catch (...) {
        // Failures are counted and not thrown on, because an exception that leaves a thread's
        // function ends the whole process.
        ++failures;
      }
      proxy.Disconnect();
    }
  };
  std::thread first(work), second(work);
  first.join();
  second.join();
  EXPECT_EQ(0, failures.load());
  std::set<std::string> digests;
  for (const FakeRequest& request : m_fake->Requests("GET /clients/*/loops/*/ticket")) {
    EXPECT_TRUE(request.signatureValid);
    digests.insert(request.Header("X-ZB-DIGEST"));
  }
  // Both threads ask for the same path, so a counter used twice would show as a repeated digest
  // and leave fewer than the expected 2 * 40 = 80 entries in the set.
  EXPECT_EQ(2u * kRequests, digests.size());
}

// The status check, driven through a DELETE whose ordinary answer is 204.
TEST_F(ServerProxyTest, StatusesBecomeTheSessionExceptions) {
  enum class Outcome { Pass, Plain, ServerError, Auth, Retry };
  struct Row {
    const char* name;
    std::optional<FakeFault> fault;
    Outcome outcome;
    int code;
    int errorCode;  // ServerError: the object's code; Retry: the seconds
    const char* reason;
    const char* detail;
  };
  // An error object counts only with a code other than 0 and a reason; the two rows that lack one
  // of these fall back to the plain exception with the HTTP status. The 502 rows differ in the
  // body alone: an HTML page is taken for a gateway and means retry, an error object is the
  // service's own answer.
  const Row rows[] = {
      {"204 passes", std::nullopt, Outcome::Pass, 0, 0, "", ""},
      {"404 error object", FakeFault::ErrorObject(404, 12, "R", ""), Outcome::ServerError, 404, 12, "R", ""},
      {"error code 0", FakeFault::ErrorObject(400, 0, "R", "D"), Outcome::Plain, 400, 0, "", ""},
      {"empty reason", FakeFault::ErrorObject(400, 5, "", "D"), Outcome::Plain, 400, 0, "", ""},
      {"HTML 500", FakeFault::HtmlPage(500, "Internal Server Error"), Outcome::Plain, 500, 0, "", ""},
      {"gateway 502", FakeFault::HtmlPage(502, "Bad Gateway"), Outcome::Retry, 502, 0, "", ""},
      {"gateway 504", FakeFault::HtmlPage(504, "Gateway Timeout"), Outcome::Retry, 504, 0, "", ""},
      {"502 from the service", FakeFault::ErrorObject(502, 7, "DOWN", "x"), Outcome::ServerError, 502, 7, "DOWN", "x"},
      {"503 after 30", FakeFault::RetryLater("30"), Outcome::Retry, 503, 30, "", ""},
      {"503 without a time", FakeFault::RetryLater(""), Outcome::Retry, 503, 0, "", ""},
      {"503 with a date", FakeFault::RetryLater("Wed, 21 Oct 2026 07:28:00 GMT"), Outcome::Retry, 503, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets a comment of its own to delete, because the row without a fault really
    // removes it.
    uint32_t comment = m_fake->AddComment(m_other.clientId, m_loop, m_frame, "x");
    if (row.fault) m_fake->InjectFault("DELETE /clients/*/loops/*/comments/*", *row.fault);
    try {
      Run([&](CServerProxy& p) { p.RemoveComment(m_loop, comment); });
      EXPECT_EQ(Outcome::Pass, row.outcome);
    } catch (const CSessionErrorException& error) {
      EXPECT_EQ(Outcome::ServerError, row.outcome);
      EXPECT_EQ(row.code, error.GetCode());
      EXPECT_EQ(row.errorCode, error.GetErrorCode());
      EXPECT_EQ(row.reason, error.GetReason());
      EXPECT_EQ(row.detail, error.GetDetail());
    } catch (const CRetryException& error) {
      EXPECT_EQ(Outcome::Retry, row.outcome);
      EXPECT_EQ(row.code, error.GetCode());
      // For retries errorCode holds the seconds: "30" gives 30, while an empty value and an HTTP
      // date give 0.
      EXPECT_EQ(row.errorCode, error.GetRetryAfter());
    } catch (const CAuthException&) {
      ADD_FAILURE() << "unexpected 409";
    } catch (const CSessionException& error) {
      EXPECT_EQ(Outcome::Plain, row.outcome);
      EXPECT_EQ(row.code, error.GetCode());
      EXPECT_EQ(row.fault->reply.reason, error.GetMessage());
    }
  }
}

// A data server answers in plain HTTP: its counter is taken at once, its key
// only once the site (HTTPS) has accepted a request signed with it.
TEST_F(ServerProxyTest, ConflictAdoptsTheSequenceNumberAtOnceAndTheKeyOnceTheSiteAcceptsIt) {
  struct Row {
    const char* name;
    bool withSequence;
    bool withKey;
  };
  const Row rows[] = {
      {"with sequence", true, false}, {"without sequence", false, false}, {"with sequence and key", true, true}};
  // Refreshing the server list can pause, and the test would wait that time for each row; the
  // empty function takes the wait away. The nullptr at the end of the test undoes this for the
  // tests that follow.
  SetServerListPauseForTesting([](DWORD) {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = m_session->GetSecretKey();
    m_fake->InjectFault("GET /clients/*/loops/*/ticket", FakeFault::Conflict(row.withSequence, row.withKey));
    try {
      Run([&](CServerProxy& p) { p.GetLoopTicket(m_loop); });
      ADD_FAILURE() << "no conflict";
    } catch (const CAuthException& conflict) {
      EXPECT_EQ(409, conflict.GetCode());
      EXPECT_EQ("Conflict", conflict.GetMessage());
      FakeService::Credentials now = *m_fake->GetCredentials(m_client.clientId);
      EXPECT_EQ(row.withSequence ? now.sequenceNumber : "", conflict.GetSequenceNumber());
      EXPECT_EQ(row.withKey ? now.secretKey : "", conflict.GetSecretKey());
      // Checked inside the handler, before the refresh: the conflict alone must not have changed
      // the session's key, even in the row that brings a new one.
      EXPECT_EQ(before, m_session->GetSecretKey());
    }
    // The session re-created through the site signs with the adopted counter
    // (0 without a header) and the key the site accepted, with nothing of
    // the caller's: the next request passes.
    ASSERT_NO_THROW(m_session->RefreshServerList());
    // In the row with a key the refresh has sent a request signed with the candidate and the site
    // has accepted it, so the session now holds the fake's key. In the other rows the key was
    // right all along.
    EXPECT_EQ(m_fake->GetCredentials(m_client.clientId)->secretKey, m_session->GetSecretKey());
    std::string ticket;
    ASSERT_NO_THROW(Run([&](CServerProxy& p) { ticket = p.GetLoopTicket(m_loop); }));
    EXPECT_EQ(m_fake->GetLoop(m_loop)->ticket, ticket);
  }
  SetServerListPauseForTesting(nullptr);
}

TEST_F(ServerProxyTest, JoinTicketsNeverReachTheLogWhole) {
  CLogCapture log;
  std::string ticket;
  ASSERT_NO_THROW(Run([&](CServerProxy& p) { ticket = p.GetLoopTicket(m_loop); }));
  // The log keeps the first four characters of a ticket. One of four or fewer would appear there
  // in full, and the search below would prove nothing.
  ASSERT_GT(ticket.size(), 4u);
  const std::string joining = m_fake->GetLoop(m_openLoop)->ticket;
  ASSERT_GT(joining.size(), 4u);
  ASSERT_NO_THROW(Run([&](CServerProxy& p) { p.SubscribeLoop(joining); }));

  for (const std::string& line : log.Texts()) {
    EXPECT_EQ(line.find(ticket), std::string::npos) << line;
    EXPECT_EQ(line.find(joining), std::string::npos) << line;
  }
  // The rest of each line stays, so the log still tells what happened.
  EXPECT_EQ(1, log.Count("{\"ticket\":\"" + joining.substr(0, 4) + "...\",}"));
  // The ticket answer may end with or without a comma before the brace, and the log shows it as it
  // came. The sum accepts either form but still asks for exactly one such line.
  EXPECT_EQ(1, log.Count("Response Content: {\"ticket\":\"" + ticket.substr(0, 4) + "...\"}") +
                   log.Count("Response Content: {\"ticket\":\"" + ticket.substr(0, 4) + "...\",}"))
      << testing::PrintToString(log.Texts());
}

TEST_F(ServerProxyTest, ErrorAnswerAllocatesForTheBytesThatArrivedNotTheLengthItClaims) {
  // No body follows a HEAD answer, so the gigabyte it announces is only a
  // number: reading its error body allocates nothing of that size.
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply::Status(500, "Internal Server Error").WithHeader("Content-Length", "1000000000");
  });
  std::shared_ptr<IHttpService> service = ServiceFor(server);
  // Without the reset, a peak reached by an earlier test could hide the growth this test looks
  // for.
  ResetPeakResident();
  const long before = PeakResidentKiB();
  ASSERT_GT(before, 0);
  try {
    head_resource(*m_session, *service, Frame() + "/image", nullptr);
    ADD_FAILURE() << "a 500 passed";
  } catch (const CSessionException& error) {
    EXPECT_EQ(500, error.GetCode());
  }
  EXPECT_EQ("HEAD", server.LastRequest().method);
  // The limit is 64 MiB in KiB. The claimed 1,000,000,000 bytes are about 976,000 KiB, so a buffer
  // filled to that length would go far past it, while ordinary growth stays below.
  EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
}

TEST_F(ServerProxyTest, BodyLargerThanTheFirstReadArrivesWhole) {
  std::string image(300000, '\0');
  // As 7 is odd, the pattern passes through all 256 byte values, zero included, before it repeats.
  // A body cut at a zero byte or put together in the wrong order therefore differs from the
  // source.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  TestHttpServer server([&image](const TestHttpRequest&) { return TestHttpReply::Text(image); });
  BYTE* bytes = nullptr;
  DWORD length = 0;
  // The service returned by ServiceFor is a temporary that lives until the end of this statement,
  // which covers the whole call. The two null pointers leave out the content type and the view
  // count.
  get_binary_resource(*m_session, *ServiceFor(server), Frame() + "/image", &bytes, &length, nullptr, nullptr);
  ASSERT_EQ(image.size(), length);
  EXPECT_EQ(image, std::string(reinterpret_cast<char*>(bytes), length));
  std::free(bytes);
}

TEST_F(ServerProxyTest, TransportFailureWhileTheErrorBodyIsReadPassesThrough) {
  m_fake->InjectFault("DELETE /clients/*/loops/*/comments/*", FakeFault::ShortBody());
  try {
    Run([&](CServerProxy& p) { p.RemoveComment(m_loop, 999999); });
    FAIL() << "a cut error body passed";
  } catch (const CHttpException& error) {
    // HttpErrorRead shows that the failure came while the body was being read. It must reach the
    // caller as a transport error and not be turned into a session exception made from the status.
    EXPECT_EQ(HttpErrorRead, error.GetCode());
  }
}

TEST_F(ServerProxyTest, InjectedFaultsEndInTheirClientOutcomes) {
  // The stall row ends only when the transport gives up waiting, so the time limits are set for
  // the test before any row runs.
  CWin32HttpServiceImpl::SetTimeoutsForTesting(2000, 300);
  struct Row {
    const char* name;
    const char* route;
    std::optional<FakeFault> fault;
    std::function<void(CServerProxy&)> call;
    int transportCode;    // a CHttpException code, or 0
    int sessionCode;      // else a CSessionException code
    const char* message;  // and its message, when not empty
  };
  CLoopItem loop;
  CFrameArray frames;
  CFrameItem frame;
  frame.LOOP_ID = m_loop;
  const Row rows[] = {
      {"dropped connection", "GET /clients/*/loops/*/info", FakeFault::Drop(),
       [&](CServerProxy& p) { p.GetLoopInfo(m_loop, loop); }, HttpErrorSend, 0, ""},
      {"stall", "GET /clients/*/loops/*/info", FakeFault::Stall(),
       [&](CServerProxy& p) { p.GetLoopInfo(m_loop, loop); }, HttpErrorSend, 0, ""},
      {"short body", "GET /clients/*/loops/*/frames", FakeFault::ShortBody(),
       [&](CServerProxy& p) { p.GetFrames(m_loop, frames); }, HttpErrorRead, 0, ""},
      {"malformed JSON", "GET /clients/*/loops/*/info", FakeFault::MalformedJson(),
       [&](CServerProxy& p) { p.GetLoopInfo(m_loop, loop); }, 0, 666,
       "A loop was received with an incorrect parse structure."},
      {"frame limit", "POST /clients/*/loops/*/frames/incoming", FakeFault::FrameLimit(),
       [&](CServerProxy& p) { p.CreateFrame(frame, reinterpret_cast<const BYTE*>(kJpeg.data()), 3); }, 0, 403, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.fault) m_fake->InjectFault(row.route, *row.fault);
    try {
      Run(row.call);
      ADD_FAILURE() << "no failure";
    } catch (const CHttpException& error) {
      // A dropped connection and a stall both surface while the request is sent, a short body
      // while the answer is read. Callers can thus tell whether an answer had begun to arrive.
      EXPECT_EQ(row.transportCode, error.GetCode());
    } catch (const CSessionErrorException& error) {
      EXPECT_EQ(row.sessionCode, error.GetCode());
      // Only the frame limit row expects an error object, so its reason is written here and not in
      // the table.
      EXPECT_EQ("ERR_RQ_FRAME_LIMIT", error.GetReason());
    } catch (const CSessionException& error) {
      EXPECT_EQ(row.sessionCode, error.GetCode());
      EXPECT_EQ(row.message, error.GetMessage());
    }
    // Lets go of a request the fake may still be holding from the stall row, so that it does not
    // reach into the next one.
    m_fake->ReleaseStalls();
  }
}

TEST_F(ServerProxyTest, RefusedDataServerIsATransportFailure) {
  m_fake->SetDataAddressDown("127.0.0.2", true);
  try {
    Run([&](CServerProxy& p) { p.GetLoopTicket(m_loop); });
    FAIL() << "a refused connection passed";
  } catch (const CHttpException& error) {
    EXPECT_EQ(HttpErrorSend, error.GetCode());
    // HttpErrorSend alone would not tell a refusal from the drops, stalls and certificate failures
    // of the other tests, so the system's code is compared too.
    EXPECT_EQ(12029u, error.GetOSErrorCode());
  }
}

TEST_F(ServerProxyTest, SiteCertificatesThatDoNotCheckOutRefuseTheProfile) {
  struct Row {
    const char* name;
    const TestPki::Identity& identity;
    DWORD osError;
  };
  const TestPki& pki = TestPki::Shared();
  // The three rows fail with the same transport code and differ only in the system's error code,
  // which is what tells the causes apart.
  const Row rows[] = {{"expired", pki.Expired(), 12037},
                      {"other host", pki.OtherHost(), 12038},
                      {"unknown authority", pki.UnknownCa(), 12045}};
  CUserProfile profile;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_fake->SetSiteIdentity(row.identity.certificate, row.identity.key);
    try {
      // Run is told to connect to the site, since the profile goes there over HTTPS and a data
      // server would show no certificate to check.
      Run([&](CServerProxy& p) { p.SetUserProfile(profile); }, true);
      ADD_FAILURE() << "the profile went out";
    } catch (const CHttpException& error) {
      EXPECT_EQ(HttpErrorSend, error.GetCode());
      EXPECT_EQ(row.osError, error.GetOSErrorCode());
    }
  }
  // The certificate has to be refused before the body is sent: after three attempts the fake must
  // have received no profile.
  EXPECT_TRUE(m_fake->GetProfile(m_client.clientId).empty());
}

TEST_F(ServerProxyTest, ServerTextsReachTheLogOnlyAsArguments) {
  CLogCapture log;
  // Used as a printf format, this name would make the logger read arguments that were never passed
  // and, at %n, write through one of them. The text must come out unchanged both in the item and
  // in the log.
  m_fake->InjectFault("GET /clients/*/loops/*/info", FakeFault::Status(200, "OK", "{\"name\":\"%s%n%s\",\"id\":5}"));
  CLoopItem loop;
  Run([&](CServerProxy& p) { p.GetLoopInfo(m_loop, loop); });
  EXPECT_EQ("%s%n%s", loop.CAPTION);
  EXPECT_EQ(1, log.Count("Response Content: {\"name\":\"%s%n%s\",\"id\":5}"));
}

}  // namespace
}  // namespace zbtest
