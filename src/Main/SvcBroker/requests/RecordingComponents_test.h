// Test helper: the four components a request binds, each writing one line per
// call ("remote.CreateLoopEx loop 7/900") into a journal that the four share,
// so a test reads which operation each part called and with what. Where the
// service answers, the remote side writes a recognisable answer into the item
// (server ids 900, 901, 902; view count 42), so a test can see that the local
// and failure parts got the same copy. One thread at a time.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "requests/FailureHandlerInterface.h"
#include "requests/LocalReplicatorInterface.h"
#include "requests/RemoteReplicatorInterface.h"
#include "requests/RequestStashInterface.h"

namespace zbtest {

using Journal = std::vector<std::string>;

// The service's answers that the remote side writes.
constexpr ULONG kServerLoopAnswer = 900;
// The three ids differ from each other, so a journal line shows if a request puts one kind of id
// in another's place. A test should pick other numbers for its own ids, or it can't tell an answer
// from what the item held before.
constexpr ULONG kServerFrameAnswer = 901;
constexpr ULONG kServerCommentAnswer = 902;
constexpr ULONG kViewCountAnswer = 42;

// The overloads Record picks from by argument type. They must stay declared above CRecorder: the
// argument types belong to the global namespace or to std, or are built in, so an overload in this
// namespace declared after the template would not be found. A plain int is ambiguous between ULONG
// and bool, so pass ids as ULONG.
inline void Describe(std::ostream& out, ULONG id) { out << id; }
inline void Describe(std::ostream& out, bool flag) { out << (flag ? "true" : "false"); }
// The quotes keep an empty text visible as "" and mark where a text with spaces begins and ends.
// Quotes inside the text are not escaped. A string literal handed to Record would choose the bool
// overload and print true, so wrap it in std::string first.
inline void Describe(std::ostream& out, const std::string& text) { out << '"' << text << '"'; }
// Items: local id, then parent ids, then the server id, separated by "/".
inline void Describe(std::ostream& out, const CLoopItem& loop) {
  out << "loop " << loop.LOCAL_ID << "/" << loop.LOOP_ID;
}
// A frame with local id 8 in loop 7 reads "frame 8/7/901" once the remote side has answered;
// before that, the last number is whatever FRAME_ID held.
inline void Describe(std::ostream& out, const CFrameItem& frame) {
  out << "frame " << frame.LOCAL_ID << "/" << frame.LOOP_ID << "/" << frame.FRAME_ID;
}
inline void Describe(std::ostream& out, const CCommentItem& comment) {
  out << "comment " << comment.LOCAL_ID << "/" << comment.LOOP_ID << "/" << comment.FRAME_ID << "/"
      << comment.COMMENT_ID;
}
inline void Describe(std::ostream& out, const CSubscriber& member) {
  out << "member " << member.LOCAL_ID << "/" << member.LOOP_ID << "/" << member.SUBSCRIBER_ID;
}
// Only the number of recipients is written, so two invitations with the same message and equally
// many recipients give the same text.
inline void Describe(std::ostream& out, const CInvitation& invitation) {
  out << "invitation \"" << invitation.Message << "\" to " << invitation.Recipients.size();
}
inline void Describe(std::ostream& out, const CAbuseReport& report) {
  out << "abuse " << report.Adult << report.Offensive << report.Copyright << report.Other << " \"" << report.Message
      << '"';
}
inline void Describe(std::ostream& out, const CUserProfile& profile) { out << "profile " << profile.Email; }

// Base of the four recorders, inherited privately so that Record stays out of their public
// interface. It keeps a reference to the journal and takes no lock, so the journal must outlive
// each recorder.
class CRecorder {
 public:
  explicit CRecorder(Journal& journal) : m_journal(journal) {}

 protected:
  // Builds one line from the operation name and a space plus the description of each argument. The
  // fold over the comma operator runs left to right, so the arguments appear in call order: ids 7
  // and 8 with the count 42 give "local.IncrementViewCount 7 8 42". With no arguments the line is
  // the bare name.
  template <class... Args>
  void Record(const char* operation, const Args&... args) {
    std::ostringstream line;
    line << operation;
    ((line << ' ', Describe(line, args)), ...);
    m_journal.push_back(line.str());
  }

 private:
  Journal& m_journal;
};

// Each operation returns normally, so a request that uses this recorder sees the service succeed.
// The class is final: a test that needs a failing server side has to implement IRemoteReplicator
// itself.
class CRecordingRemote final : public IRemoteReplicator, private CRecorder {
 public:
  using CRecorder::CRecorder;

  void CreateLoopEx(CLoopItem& loop) override {
    // The answer is written before the line is recorded, so the line shows the item as the later
    // parts receive it. The other creations keep the same order.
    loop.LOOP_ID = kServerLoopAnswer;
    Record("remote.CreateLoopEx", loop);
  }
  void UpdateLoopEx(const CLoopItem& loop) override { Record("remote.UpdateLoopEx", loop); }
  void RemoveLoopEx(ULONG serverLoopId) override { Record("remote.RemoveLoopEx", serverLoopId); }
  void DeleteSubscription(ULONG serverLoopId) override { Record("remote.DeleteSubscription", serverLoopId); }
  void SubscribeLoop(const std::string& ticket) override { Record("remote.SubscribeLoop", ticket); }
  void SendInvitationEx(ULONG loopId, const CInvitation& invitation) override {
    Record("remote.SendInvitationEx", loopId, invitation);
  }
  void GetLoopInfo(ULONG serverLoopId, CLoopItem& loop) override {
    // Only LOOP_ID is filled in. The id then appears twice in the line: asking for loop 55 with an
    // item whose LOCAL_ID is 0 gives "remote.GetLoopInfo 55 loop 0/55".
    loop.LOOP_ID = serverLoopId;
    Record("remote.GetLoopInfo", serverLoopId, loop);
  }
  void CreateFrameEx(CFrameItem& frame, const std::string& thumbnailPath) override {
    frame.FRAME_ID = kServerFrameAnswer;
    // The path is recorded as text and no file is opened, so a test can pass a name that does not
    // exist.
    Record("remote.CreateFrameEx", frame, thumbnailPath);
  }
  void UpdateFrameEx(const CFrameItem& frame) override { Record("remote.UpdateFrameEx", frame); }
  // Both ids have the same type, so a request that swaps them still compiles. The line keeps the
  // order of the call, which makes "900 901" and "901 900" tell the two apart.
  void RemoveFrameEx(ULONG serverLoopId, ULONG serverFrameId) override {
    Record("remote.RemoveFrameEx", serverLoopId, serverFrameId);
  }
  void SetThumbnailImageEx(ULONG loopId, ULONG frameId, const std::string& thumbnailPath) override {
    Record("remote.SetThumbnailImageEx", loopId, frameId, thumbnailPath);
  }
  void SetFrameImageEx(ULONG loopId, ULONG frameId, const std::string& imagePath) override {
    Record("remote.SetFrameImageEx", loopId, frameId, imagePath);
  }
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG& views) override {
    // The count is not part of the remote line. A test sees it in the local line that follows, if
    // the request passes it on.
    views = kViewCountAnswer;
    Record("remote.IncrementViewCount", loopId, frameId);
  }
  void CreateCommentEx(CCommentItem& comment) override {
    comment.COMMENT_ID = kServerCommentAnswer;
    Record("remote.CreateCommentEx", comment);
  }
  void RemoveCommentEx(ULONG serverLoopId, ULONG serverCommentId) override {
    Record("remote.RemoveCommentEx", serverLoopId, serverCommentId);
  }
  void RemoveSubscriberEx(ULONG serverLoopId, ULONG serverMemberId) override {
    Record("remote.RemoveSubscriberEx", serverLoopId, serverMemberId);
  }
  void SetUserProfileEx(const CUserProfile& profile) override { Record("remote.SetUserProfileEx", profile); }
  void ReportAbuseEx(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report) override {
    Record("remote.ReportAbuseEx", serverLoopId, serverFrameId, report);
  }
};

// Stores nothing and writes nothing back into the items, so what a request holds after a local
// call is what it passed in.
class CRecordingLocal final : public ILocalReplicator, private CRecorder {
 public:
  using CRecorder::CRecorder;

  // A loop that comes without a LOCAL_ID still has none afterwards, and later lines of the same
  // request show it that way.
  void UpdateLoop(CLoopItem& loop) override { Record("local.UpdateLoop", loop); }
  void UpdateFrame(const CFrameItem& frame) override { Record("local.UpdateFrame", frame); }
  void UpdateCommentEx(const CCommentItem& comment) override { Record("local.UpdateCommentEx", comment); }
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) override {
    Record("local.IncrementViewCount", loopId, frameId, views);
  }
  void CreateLoopEx(CLoopItem& loop) override { Record("local.CreateLoopEx", loop); }
  void RemoveLoopEx(ULONG loopId) override { Record("local.RemoveLoopEx", loopId); }
  // Only the frame and the notify flag reach the journal. `update` is not called and `wasStored`
  // keeps the value the caller gave it.
  void CreateFrameEx(CFrameAdd& add) override { Record("local.CreateFrameEx", add.frame, add.notify); }
  void UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) override {
    Record("local.UpdateFrameThumbnailEx", loopId, frameId);
  }
  void RemoveFrameEx(ULONG loopId, ULONG frameId) override { Record("local.RemoveFrameEx", loopId, frameId); }
  void CreateCommentEx(CCommentItem& comment, bool notify) override {
    Record("local.CreateCommentEx", comment, notify);
  }
  void RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) override {
    Record("local.RemoveCommentEx", loopId, frameId, commentId);
  }
  void CreateSubscriberEx(CSubscriber& member) override { Record("local.CreateSubscriberEx", member); }
  void RemoveSubscriberEx(ULONG loopId, ULONG memberId) override {
    Record("local.RemoveSubscriberEx", loopId, memberId);
  }
};

// Each line ends with the quoted reason and then true for a failure on the server side or false
// for one in the local store, as in: failure.RemoveLoopFailed 900 "gone" true.
class CRecordingFailure final : public IFailureHandler, private CRecorder {
 public:
  using CRecorder::CRecorder;

  void CreateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) override {
    Record("failure.CreateLoopFailed", loop, reason, onServer);
  }
  void UpdateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) override {
    Record("failure.UpdateLoopFailed", loop, reason, onServer);
  }
  void RemoveLoopFailed(ULONG serverLoopId, const std::string& reason, bool onServer) override {
    Record("failure.RemoveLoopFailed", serverLoopId, reason, onServer);
  }
  void SendInvitationFailed(ULONG loopId, const std::string& reason, bool onServer) override {
    Record("failure.SendInvitationFailed", loopId, reason, onServer);
  }
  void SubscribeLoopFailed(const std::string& ticket, const std::string& reason, bool onServer) override {
    Record("failure.SubscribeLoopFailed", ticket, reason, onServer);
  }
  void CreateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) override {
    Record("failure.CreateFrameFailed", frame, reason, onServer);
  }
  void UpdateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) override {
    Record("failure.UpdateFrameFailed", frame, reason, onServer);
  }
  void SetThumbnailImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override {
    Record("failure.SetThumbnailImageFailed", loopId, frameId, reason, onServer);
  }
  void SetFrameImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override {
    Record("failure.SetFrameImageFailed", loopId, frameId, reason, onServer);
  }
  void RemoveFrameFailed(ULONG serverLoopId, ULONG serverFrameId, const std::string& reason, bool onServer) override {
    Record("failure.RemoveFrameFailed", serverLoopId, serverFrameId, reason, onServer);
  }
  // Recorded like the other operations, so a test can see that the failure part was called. The
  // prefix tells the line from the remote and local operations of the same name.
  void IncrementViewCount(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override {
    Record("failure.IncrementViewCount", loopId, frameId, reason, onServer);
  }
  void CreateCommentFailed(const CCommentItem& comment, const std::string& reason, bool onServer) override {
    Record("failure.CreateCommentFailed", comment, reason, onServer);
  }
  void RemoveCommentFailed(ULONG serverLoopId, ULONG serverCommentId, const std::string& reason,
                           bool onServer) override {
    Record("failure.RemoveCommentFailed", serverLoopId, serverCommentId, reason, onServer);
  }
  void RemoveSubscriberFailed(ULONG serverLoopId, ULONG serverMemberId, const std::string& reason,
                              bool onServer) override {
    Record("failure.RemoveSubscriberFailed", serverLoopId, serverMemberId, reason, onServer);
  }
};

// The stash operations take ids or a ticket and no items, so their lines hold bare numbers or a
// quoted text: comment 12 of loop 7 gives "stash.CreateComment 7 12".
class CRecordingStash final : public IRequestStash, private CRecorder {
 public:
  using CRecorder::CRecorder;

  void CreateLoop(ULONG loopId) override { Record("stash.CreateLoop", loopId); }
  void UpdateLoop(ULONG loopId) override { Record("stash.UpdateLoop", loopId); }
  void RemoveLoop(ULONG serverLoopId) override { Record("stash.RemoveLoop", serverLoopId); }
  void RemoveLoopSubscription(ULONG serverLoopId) override { Record("stash.RemoveLoopSubscription", serverLoopId); }
  void SubscribeLoop(const std::string& ticket) override { Record("stash.SubscribeLoop", ticket); }
  void CreateFrame(ULONG loopId, ULONG frameId) override { Record("stash.CreateFrame", loopId, frameId); }
  void UpdateFrame(ULONG loopId, ULONG frameId) override { Record("stash.UpdateFrame", loopId, frameId); }
  void RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) override {
    Record("stash.RemoveFrame", serverLoopId, serverFrameId);
  }
  void SetThumbnailImage(ULONG loopId, ULONG frameId) override { Record("stash.SetThumbnailImage", loopId, frameId); }
  void SetFrameImage(ULONG loopId, ULONG frameId) override { Record("stash.SetFrameImage", loopId, frameId); }
  void CreateComment(ULONG loopId, ULONG commentId) override { Record("stash.CreateComment", loopId, commentId); }
  void RemoveComment(ULONG serverLoopId, ULONG serverCommentId) override {
    Record("stash.RemoveComment", serverLoopId, serverCommentId);
  }
  void RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) override {
    Record("stash.RemoveSubscriber", serverLoopId, serverMemberId);
  }
};

// The four, sharing one journal, as the replication manager holds them.
struct RecordingComponents {
  // Declared first so that it is built before the recorders that refer to it and destroyed after
  // this struct lets go of them. A copy of the struct would share the same recorders, which go on
  // writing into the original's journal while the copy's own stays as it was. A component kept
  // beyond the struct must not be called.
  Journal journal;
  std::shared_ptr<CRecordingRemote> remote = std::make_shared<CRecordingRemote>(journal);
  std::shared_ptr<CRecordingLocal> local = std::make_shared<CRecordingLocal>(journal);
  std::shared_ptr<CRecordingFailure> failure = std::make_shared<CRecordingFailure>(journal);
  std::shared_ptr<CRecordingStash> stash = std::make_shared<CRecordingStash>(journal);
};

}  // namespace zbtest
