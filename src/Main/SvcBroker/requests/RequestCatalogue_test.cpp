/*
 * Checks the request catalogue through one table: a row builds a request, states its key and lists
 * the calls its parts should make. RecordingComponents stands in for the remote, local, failure
 * and stash sides and writes the calls it receives to one journal as text, so comparing journals
 * checks the calls, their arguments and their order together. The loop at the end takes a single
 * request through a normal run, a reported failure and a stashing, in that order. The order
 * matters, because the failure text of a creation shows the server id that the normal run wrote
 * into the shared item.
 */
#include "requests/RequestCatalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "requests/RecordingComponents_test.h"

namespace {

using zbtest::Journal;
using zbtest::RecordingComponents;

// The journal prints a loop as local id/server id. A server id of 0 leaves a gap for the remote
// part to fill: Loop(7, 0) reads "loop 7/900" once CreateLoopEx has answered, and "loop 7/500"
// once GetLoopInfo was asked for 500.
CLoopItem Loop(ULONG localId, ULONG serverId) {
  CLoopItem loop;
  loop.LOCAL_ID = localId;
  loop.LOOP_ID = serverId;
  return loop;
}

// Arguments follow the journal's order, local/loop/server, so Frame(3, 7, 600) reads "frame
// 3/7/600". The loop id is whatever the tested function expects: local loop 7 for queued requests,
// server loop 500 for a photo that the poll reports as added.
CFrameItem Frame(ULONG localId, ULONG loopId, ULONG serverId) {
  CFrameItem frame;
  frame.LOCAL_ID = localId;
  frame.LOOP_ID = loopId;
  frame.FRAME_ID = serverId;
  return frame;
}

// An added photo as its task finds it: `stored` says whether a row held it
// already.
std::shared_ptr<CFrameAdd> Added(CFrameItem frame, bool notify, bool stored = false) {
  auto add = std::make_shared<CFrameAdd>();
  // The frame's LOCAL_ID carries the outcome of the add. With 3 the later removal task calls
  // RemoveFrameEx 7 3; with 0 no row was stored or found, and the same task must call nothing.
  add->frame.Assign(frame);
  // Reaches the local part as the last value of "local.CreateFrameEx frame 0/500/600 true".
  add->notify = notify;
  // Decides the follow-up thumbnail task: true makes it call UpdateFrameThumbnailEx 7 3, false
  // leaves its journal empty.
  add->wasStored = stored;
  return add;
}

// Printed as local/loop/frame/server, so Comment(11, 7, 3, 0) reads "comment 11/7/3/902" after the
// remote part has filled in the server id. An added comment from the poll has local id 0 and
// server ids for its parents, as in 0/500/600/700.
CCommentItem Comment(ULONG localId, ULONG loopId, ULONG frameId, ULONG serverId) {
  CCommentItem comment;
  comment.LOCAL_ID = localId;
  comment.LOOP_ID = loopId;
  comment.FRAME_ID = frameId;
  comment.COMMENT_ID = serverId;
  return comment;
}

// Members and profiles cannot be copied, only assigned.
std::shared_ptr<CSubscriber> Member(ULONG localId, ULONG loopId, ULONG serverId) {
  // The rows pass *Member(...), a temporary that is destroyed when the build lambda returns. The
  // task runs after that, so it can only work from a copy of its own.
  auto member = std::make_shared<CSubscriber>();
  member->LOCAL_ID = localId;
  member->LOOP_ID = loopId;
  member->SUBSCRIBER_ID = serverId;
  return member;
}

// The journal shows the message and the number of recipients, not their addresses; the two added
// here give "to 2".
CInvitation Invitation() {
  CInvitation invitation;
  invitation.SetMessage("Join us");
  invitation.AddRecipient("ann@example.org");
  invitation.AddRecipient("bob@example.org");
  return invitation;
}

// Dereferenced as a temporary by its row, so the request must hold its own copy by the time it
// runs. The journal identifies the profile by its Email.
std::shared_ptr<CUserProfile> Profile() {
  auto profile = std::make_shared<CUserProfile>();
  profile->Email = "ann@example.org";
  return profile;
}

CAbuseReport Report() {
  CAbuseReport report;
  // The four flags appear in the journal as digits in argument order, here 1010. The mixed values
  // would expose flags that were dropped or all set alike.
  report.SetFlags(true, false, true, false);
  report.SetMessage("not mine");
  return report;
}

// Notification tasks are never queued: they have no key.
KeyedRequest Task(std::shared_ptr<CReplicationRequest> request) { return {"", std::move(request)}; }

// Local ids: loop 7, frame 3, comment 11, member 4 (loop 12 and member 7 for
// the member key). Server ids: loop 500, frame 600, comment 700, member 800.
TEST(RequestCatalogueTest, EveryKindHasItsKeyAndBindsItsFourParts) {
  // One catalogue function with one set of arguments, and what should come of it. A function with
  // a branch has a row for each outcome, such as deleting an own loop against leaving another.
  struct Row {
    const char* name;
    // Deferred so that the request is built inside the loop, under the row's trace, and not while
    // the table is being initialised.
    std::function<KeyedRequest()> build;
    // Empty for the notification tasks, and also for two live requests, sending an invitation and
    // counting a view.
    std::string key;
    Journal run;          // remote and local parts, in running order
    std::string failure;  // the failure part told "why" on the server; empty: none
    std::string stash;    // empty: none
  } const rows[] = {
      {"create loop",
       [] { return CreateLoopRequest(Loop(7, 0)); },
       "/LoopItem/CreateLoop/7",
       {"remote.CreateLoopEx loop 7/900", "local.UpdateLoop loop 7/900"},
       "failure.CreateLoopFailed loop 7/900 \"why\" true",
       "stash.CreateLoop 7"},
      {"update loop",
       [] { return UpdateLoopRequest(Loop(7, 500)); },
       "/LoopItem/UpdateLoop/7",
       {"remote.UpdateLoopEx loop 7/500"},
       "failure.UpdateLoopFailed loop 7/500 \"why\" true",
       "stash.UpdateLoop 7"},
      {"delete own loop",
       [] { return RemoveLoopRequest(7, 500, true); },
       "/LoopItem/RemoveLoop/7",
       {"remote.RemoveLoopEx 500"},
       "",
       "stash.RemoveLoop 500"},
      {"leave a loop",
       [] { return RemoveLoopRequest(7, 500, false); },
       "/LoopItem/RemoveLoop/7",
       {"remote.DeleteSubscription 500"},
       "",
       "stash.RemoveLoopSubscription 500"},
      {"send invitation",
       [] { return SendInvitationRequest(7, Invitation()); },
       "",
       {"remote.SendInvitationEx 7 invitation \"Join us\" to 2"},
       "failure.SendInvitationFailed 7 \"why\" true",
       ""},
      {"join a loop by ticket",
       [] { return SubscribeLoopRequest("T1CKET-xyz"); },
       "/SubscribeLoop/T1CKET-xyz",
       {"remote.SubscribeLoop \"T1CKET-xyz\""},
       "failure.SubscribeLoopFailed \"T1CKET-xyz\" \"why\" true",
       "stash.SubscribeLoop \"T1CKET-xyz\""},
      {"create frame",
       [] { return CreateFrameRequest(Frame(3, 7, 0), "/thumbs/7/3"); },
       "/FrameItem/CreateFrame/7/3",
       {"remote.CreateFrameEx frame 3/7/901 \"/thumbs/7/3\"", "local.UpdateFrame frame 3/7/901"},
       "failure.CreateFrameFailed frame 3/7/901 \"why\" true",
       "stash.CreateFrame 7 3"},
      {"frame image",
       [] { return SetFrameImageRequest(7, 3, "/zoom/7/3"); },
       "/FrameItem/SetFrameImage/7/3",
       {"remote.SetFrameImageEx 7 3 \"/zoom/7/3\""},
       "failure.SetFrameImageFailed 7 3 \"why\" true",
       "stash.SetFrameImage 7 3"},
      {"update frame",
       [] { return UpdateFrameRequest(Frame(3, 7, 600)); },
       "/FrameItem/UpdateFrame/7/3",
       {"remote.UpdateFrameEx frame 3/7/600"},
       "failure.UpdateFrameFailed frame 3/7/600 \"why\" true",
       "stash.UpdateFrame 7 3"},
      {"delete frame",
       [] { return RemoveFrameRequest(7, 3, 500, 600); },
       "/FrameItem/RemoveFrame/7/3",
       {"remote.RemoveFrameEx 500 600"},
       "failure.RemoveFrameFailed 500 600 \"why\" true",
       "stash.RemoveFrame 500 600"},
      {"new thumbnail",
       [] { return SetThumbnailImageRequest(7, 3, "/thumbs/7/3"); },
       "/FrameItem/SetThumbnailImage/7/3",
       {"remote.SetThumbnailImageEx 7 3 \"/thumbs/7/3\""},
       "failure.SetThumbnailImageFailed 7 3 \"why\" true",
       "stash.SetThumbnailImage 7 3"},
      {"count a view",
       [] { return IncrementViewCountRequest(7, 3); },
       "",
       {"remote.IncrementViewCount 7 3", "local.IncrementViewCount 7 3 42"},
       "failure.IncrementViewCount 7 3 \"why\" true",
       ""},
      {"create comment",
       [] { return CreateCommentRequest(Comment(11, 7, 3, 0)); },
       "/CommentItem/CreateComment/7/3/11",
       {"remote.CreateCommentEx comment 11/7/3/902", "local.UpdateCommentEx comment 11/7/3/902"},
       "failure.CreateCommentFailed comment 11/7/3/902 \"why\" true",
       "stash.CreateComment 7 11"},
      {"delete comment",
       [] { return RemoveCommentRequest(11, 500, 700); },
       "/CommentItem/RemoveComment/11",
       {"remote.RemoveCommentEx 500 700"},
       "failure.RemoveCommentFailed 500 700 \"why\" true",
       "stash.RemoveComment 500 700"},
      {"remove member",
       [] { return RemoveSubscriberRequest(12, 7, 500, 800); },
       "/Subscriber/Remove12/7",
       {"remote.RemoveSubscriberEx 500 800"},
       "failure.RemoveSubscriberFailed 500 800 \"why\" true",
       "stash.RemoveSubscriber 500 800"},
      {"user profile",
       [] { return SetUserProfileRequest(*Profile()); },
       "/UserProfile/Set",
       {"remote.SetUserProfileEx profile ann@example.org"},
       "",
       ""},
      {"abuse report",
       [] { return ReportAbuseRequest(500, 600, Report()); },
       "/ReportAbuse",
       {"remote.ReportAbuseEx 500 600 abuse 1010 \"not mine\""},
       "",
       ""},

      {"stashed own loop deletion",
       [] { return RestoredRemoveLoopRequest(500, true); },
       "/Server/LoopItem/RemoveLoop/500",
       {"remote.RemoveLoopEx 500"},
       "failure.RemoveLoopFailed 500 \"why\" true",
       "stash.RemoveLoop 500"},
      {"stashed loop leaving",
       [] { return RestoredRemoveLoopRequest(500, false); },
       "/Server/LoopItem/RemoveLoop/500",
       {"remote.DeleteSubscription 500"},
       "failure.RemoveLoopFailed 500 \"why\" true",
       "stash.RemoveLoopSubscription 500"},
      {"stashed frame deletion",
       [] { return RestoredRemoveFrameRequest(500, 600); },
       "/Server/FrameItem/RemoveFrame/500/600",
       {"remote.RemoveFrameEx 500 600"},
       "failure.RemoveFrameFailed 500 600 \"why\" true",
       "stash.RemoveFrame 500 600"},
      {"stashed comment deletion",
       [] { return RestoredRemoveCommentRequest(500, 700); },
       "/Server/CommentItem/RemoveComment/700",
       {"remote.RemoveCommentEx 500 700"},
       "failure.RemoveCommentFailed 500 700 \"why\" true",
       "stash.RemoveComment 500 700"},
      {"stashed member removal",
       [] { return RestoredRemoveSubscriberRequest(500, 800); },
       "/Server/Subscriber/Remove500/800",
       {"remote.RemoveSubscriberEx 500 800"},
       "failure.RemoveSubscriberFailed 500 800 \"why\" true",
       "stash.RemoveSubscriber 500 800"},

      {"subscription added",
       [] { return Task(SubscriptionAddedTask(500, Loop(0, 0))); },
       "",
       {"remote.GetLoopInfo 500 loop 0/500", "local.CreateLoopEx loop 0/500"},
       "",
       ""},
      {"subscription removed", [] { return Task(SubscriptionRemovedTask(7)); }, "", {"local.RemoveLoopEx 7"}, "", ""},
      {"loop updated", [] { return Task(LoopUpdatedTask(Loop(7, 500))); }, "", {"local.UpdateLoop loop 7/500"}, "", ""},
      {"loop information fetched",
       [] { return Task(LoopInfoTask(500, Loop(7, 0))); },
       "",
       {"remote.GetLoopInfo 500 loop 7/500", "local.UpdateLoop loop 7/500"},
       "",
       ""},
      {"frame added",
       [] { return Task(FrameAddedTask(Added(Frame(0, 500, 600), true))); },
       "",
       {"local.CreateFrameEx frame 0/500/600 true"},
       "",
       ""},
      {"frame updated",
       [] { return Task(FrameUpdatedTask(Frame(3, 7, 600))); },
       "",
       {"local.UpdateFrame frame 3/7/600"},
       "",
       ""},
      {"thumbnail changed",
       [] { return Task(FrameThumbnailTask(7, 3)); },
       "",
       {"local.UpdateFrameThumbnailEx 7 3"},
       "",
       ""},
      {"thumbnail changed of a photo added and found stored",
       [] { return Task(AddedFrameThumbnailTask(Added(Frame(3, 7, 600), true, true))); },
       "",
       {"local.UpdateFrameThumbnailEx 7 3"},
       "",
       ""},
      {"thumbnail changed of a photo added now",
       [] { return Task(AddedFrameThumbnailTask(Added(Frame(3, 7, 600), true))); },
       "",
       {},
       "",
       ""},
      {"frame removed", [] { return Task(FrameRemovedTask(7, 3)); }, "", {"local.RemoveFrameEx 7 3"}, "", ""},
      {"frame removed after its add stored it",
       [] { return Task(AddedFrameRemovedTask(Added(Frame(3, 7, 600), true))); },
       "",
       {"local.RemoveFrameEx 7 3"},
       "",
       ""},
      {"frame removed after its add stored nothing",
       [] { return Task(AddedFrameRemovedTask(Added(Frame(0, 7, 600), true))); },
       "",
       {},
       "",
       ""},
      {"comment added",
       [] { return Task(CommentAddedTask(Comment(0, 500, 600, 700), false)); },
       "",
       {"local.CreateCommentEx comment 0/500/600/700 false"},
       "",
       ""},
      {"comment removed",
       [] { return Task(CommentRemovedTask(7, 3, 11)); },
       "",
       {"local.RemoveCommentEx 7 3 11"},
       "",
       ""},
      {"member added",
       [] { return Task(SubscriberAddedTask(*Member(0, 500, 800))); },
       "",
       {"local.CreateSubscriberEx member 0/500/800"},
       "",
       ""},
      {"member removed",
       [] { return Task(SubscriberRemovedTask(7, 4)); },
       "",
       {"local.RemoveSubscriberEx 7 4"},
       "",
       ""},
  };
  for (const Row& row : rows) {
    // The expectations below are shared by all rows, so a failure needs the row's name to tell
    // which kind broke. They are EXPECT checks, so the remaining rows still run.
    SCOPED_TRACE(row.name);
    // New for each row, so no journal entry carries over from the row before.
    RecordingComponents c;
    const KeyedRequest built = row.build();
    EXPECT_EQ(built.key, row.key);

    // With false as last argument the remote part runs first and the local part after it, on what
    // the remote part obtained. Counting a view shows the hand-over: no count is passed in, yet
    // the local part stores the 42 that the remote part read.
    EXPECT_EQ(built.request->Execute(c.remote, c.local, c.failure, c.stash, false), ReplicationDone);
    // Compares the whole journal, so a stray call to the failure or stash part during a successful
    // run fails the row too.
    EXPECT_EQ(c.journal, row.run);

    // Drops the entries of the run, leaving only what the failure part writes.
    c.journal.clear();
    // Called on the request that has just run, not on a new one. That is why a failed creation is
    // expected with its filled-in id, for example "loop 7/900" from a loop built as 7/0: the
    // failure part sees the same copy the remote part wrote to.
    built.request->Fail(c.failure, "why", true);
    // An empty expectation has to become an empty journal. Journal({""}) would hold one blank
    // entry and would not match a request that reports nothing.
    EXPECT_EQ(c.journal, row.failure.empty() ? Journal() : Journal({row.failure}));

    c.journal.clear();
    // With true as last argument the request is stashed instead of run, so no remote or local
    // entry may appear. A request without a stash part still returns ReplicationDone and leaves
    // the journal empty.
    EXPECT_EQ(built.request->Execute(c.remote, c.local, c.failure, c.stash, true), ReplicationDone);
    EXPECT_EQ(c.journal, row.stash.empty() ? Journal() : Journal({row.stash}));
  }
}

}  // namespace
