/*
 * Drives CReplicationRequest::Execute with requests whose parts write into a journal or throw on
 * demand. The tests compare the returned status, the journal, which shows what ran and in which
 * order, and the log lines captured meanwhile. Later rounds are played by calling Execute again on
 * the same request, since the count of failed rounds and the memory of an accepted change live in
 * it. The last tests cover saving, parts that throw while reporting or saving, and how long an
 * executor keeps its request alive.
 */
#include "requests/ReplicationRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/LogCapture_test.h"
#include "base/ServiceException.h"
#include "protocol/SessionException.h"
#include "protocol/Win32HttpException.h"
#include "requests/RecordingComponents_test.h"

namespace {

using zbtest::CLogCapture;
using zbtest::Journal;
using zbtest::RecordingComponents;

constexpr int kError = ILogger::LevelError;

std::string DumpOf(const CHttpException& e) {
  std::ostringstream out;
  e.Dump(out);
  return out.str();
}

// A request whose remote and local parts run `remote` and `local` and write
// into the journal, and whose failure part writes the reason it was given.
std::shared_ptr<CReplicationRequest> ProbeRequest(
    Journal& journal, std::function<void()> remote, std::function<void()> local = [] {}) {
  // The parts ignore their component, yet RequestPart_t dereferences it before the call, so
  // Execute still needs non-null components for the parts it runs. The callbacks are copied into
  // the closures, while the journal is held by reference and must outlive the request.
  return MakeReplicationRequest(
      RemotePart([&journal, remote](IRemoteReplicator&) {
        // Written before the callback runs, so that a part that throws still shows in the journal.
        journal.push_back("remote");
        remote();
      }),
      StashPart([&journal](IRequestStash&) { journal.push_back("stash"); }),
      LocalPart([&journal, local](ILocalReplicator&) {
        journal.push_back("local");
        local();
      }),
      FailurePart([&journal](IFailureHandler&, const std::string& reason, bool onServer) {
        journal.push_back(std::string(onServer ? "failure on server: " : "failure in client: ") + reason);
      }));
}

TEST(ReplicationRequestTest, EveryFailureOfAPartBecomesItsStatus) {
  const CWin32HttpException transport(HttpErrorSend, 12029);
  // The journal and the lines are compared whole: an empty `lines` demands that nothing was
  // captured, and a journal of just "remote" demands that neither the local nor the failure part
  // ran.
  struct Row {
    const char* name;
    std::function<void()> remote;
    std::function<void()> local;
    EReplicationStatus status;
    Journal journal;
    std::vector<CLogCapture::Line> lines;
  } const rows[] = {
      {"both parts run", [] {}, [] {}, ReplicationDone, {"remote", "local"}, {}},
      {"service exception",
       [] { throw CServiceException(1101, "no route"); },
       [] {},
       ReplicationFailed,
       {"remote", "failure on server: ServiceException:\n\tError Code: 1101\n\tError Msg : no route\n"},
       {{kError, "Remote Operation Failed..."}, {kError, "ServiceException: 1101 - no route"}}},
      {"transport exception",
       [transport] { throw transport; },
       [] {},
       ReplicationRetry,
       {"remote"},
       {{kError, "Remote Operation Failed, HTTP Exception: " + DumpOf(transport)}}},
      {"server error object",
       [] { throw CSessionErrorException(500, "Internal Server Error", 12, "Loop is full", "detail"); },
       [] {},
       ReplicationFailed,
       {"remote",
        "failure on server: The Zembla Server has encountered a problem.\r\n(Loop is full)\r\n\r\nTry again later."},
       {}},
      {"409 invalidates the session",
       [] { throw CAuthException(409, "Conflict", "1f", "secret"); },
       [] {},
       ReplicationSessionInvalid,
       {"remote"},
       {}},
      {"other session error",
       [] { throw CSessionException(404, "Not Found"); },
       [] {},
       ReplicationFailed,
       {"remote", "failure on server: Zembla has encountered a network problem\r\n(Not Found)\r\n\r\nTry again later."},
       {{kError, "Remote Operation Failed, Session Exception: 404, Not Found"}}},
      {"protocol error",
       [] { throw CSessionException(CSessionException::kProtocolError, "Invalid JSON answer"); },
       [] {},
       ReplicationFailed,
       {"remote",
        "failure on server: Zembla has encountered a network problem\r\n(Invalid JSON answer)\r\n\r\nTry again later."},
       {{kError, "Remote Operation Failed, Session Exception: 666, Invalid JSON answer"}}},
      {"service exception of the local part: kept, nothing undone",
       [] {},
       [] { throw CServiceException(5, "database is locked"); },
       ReplicationRetry,
       {"remote", "local"},
       {{kError, "Local Operation Failed..."}, {kError, "ServiceException: 5 - database is locked"}}},
      {"a success whose answer cannot be used: done, nothing stored or undone",
       [] { throw CUnusableAnswerException(201, "The answer to a creation carries the id 0"); },
       [] {},
       ReplicationDone,
       {"remote"},
       {{kError, "Remote Operation Succeeded, Unusable Answer: 201, The answer to a creation carries the id 0"}}},
      {"a kind nobody maps: kept for another round",
       [] { throw std::runtime_error("unexpected"); },
       [] {},
       ReplicationRetry,
       {"remote"},
       {{kError, "Remote Operation Failed, Unexpected Exception: unexpected"}}},
  };
  RecordingComponents components;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Log, journal and request are new for each row. A request carried over would bring its
    // m_failedRounds with it, and a third failure would give ReplicationFailed or ReplicationDone
    // where the row expects ReplicationRetry.
    CLogCapture log;
    Journal journal;
    auto request = ProbeRequest(journal, row.remote, row.local);
    EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, false),
              row.status);
    // No row lists "stash", although the local part goes through stash->EndWith: that call is
    // handed the local part and not the request's own stash part.
    EXPECT_EQ(journal, row.journal);
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

TEST(ReplicationRequestTest, ARetryRequestLeavesWithItsSeconds) {
  RecordingComponents components;
  CLogCapture log;
  Journal journal;
  // Execute logs this exception and rethrows it, so there is no status to compare. It has to
  // arrive as a CRetryException, because the caller reads the 30 seconds from it.
  auto retry = ProbeRequest(journal, [] { throw CRetryException(503, "Service Unavailable", 30); });
  try {
    retry->Execute(components.remote, components.local, components.failure, components.stash, false);
    ADD_FAILURE() << "the retry request did not leave Execute";
  } catch (const CRetryException& e) {
    EXPECT_EQ(e.GetRetryAfter(), 30);
    EXPECT_EQ(e.GetCode(), 503);
  }
  // Being asked to retry is no refusal, so the failure part did not run, and neither did the local
  // one.
  EXPECT_EQ(journal, Journal({"remote"}));
  EXPECT_EQ(log.Lines(), std::vector<CLogCapture::Line>(
                             {{kError, "Remote Operation Failed, Retry Exception: 503, Service Unavailable"}}));
}

// A failure that may pass keeps the request for a few rounds. Once the
// service has accepted the change, later rounds run only the local part,
// and nothing undoes the change or tells the user of a refusal: when the
// rounds are spent it is one ERROR line. Before that, the failure part
// reports the last round's failure as any other.
TEST(ReplicationRequestTest, AFailureThatMayPassIsKeptForItsRoundsAndNeverUndoesWhatTheServiceAccepted) {
  static_assert(CReplicationRequest::kFailedRoundsKept == 3, "the rows below spell out three rounds");
  struct Row {
    const char* name;
    std::function<void()> remote;
    std::function<void()> local;
    std::vector<EReplicationStatus> statuses;
    Journal journal;
    std::string lastLine;
  } const rows[] = {
      {"an unknown kind from the remote part",
       [] { throw std::logic_error("bug"); },
       [] {},
       {ReplicationRetry, ReplicationRetry, ReplicationFailed},
       {"remote", "remote", "remote", "failure on server: bug"},
       "Remote Operation Failed, Unexpected Exception: bug"},
      {"a service exception from the local part",
       [] {},
       [] { throw CServiceException(5, "database is locked"); },
       {ReplicationRetry, ReplicationRetry, ReplicationDone},
       {"remote", "local", "local", "local"},
       "Local Operation Failed 3 times; the change stays as the service accepted it"},
      {"an unknown kind from the local part",
       [] {},
       [] { throw std::bad_alloc(); },
       {ReplicationRetry, ReplicationRetry, ReplicationDone},
       {"remote", "local", "local", "local"},
       "Local Operation Failed 3 times; the change stays as the service accepted it"},
  };
  RecordingComponents components;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CLogCapture log;
    Journal journal;
    auto request = ProbeRequest(journal, row.remote, row.local);
    std::vector<EReplicationStatus> statuses;
    // Plays the rounds on one request. With a failing local part, m_failedRounds goes to 1 and 2,
    // both below 3, which gives ReplicationRetry twice; the third failure makes it 3 and gives
    // ReplicationDone. The journal then shows one "remote" and three "local", because m_remoteDone
    // was set in the first round.
    for (size_t round = 0; round < row.statuses.size(); ++round) {
      statuses.push_back(
          request->Execute(components.remote, components.local, components.failure, components.stash, false));
    }
    EXPECT_EQ(statuses, row.statuses);
    EXPECT_EQ(journal, row.journal);
    // Fatal, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(), (CLogCapture::Line{kError, row.lastLine}));
  }

  // A local part that recovers in a later round ends the request as done.
  Journal journal;
  // Counts the failures still to come: the first call finds 1, leaves 0 and throws; the second
  // finds 0 and returns. The callback holds it by reference, since copies of the closure would
  // otherwise count apart.
  int failures = 1;
  auto request = ProbeRequest(
      journal, [] {},
      [&failures] {
        if (failures-- > 0) throw CServiceException(5, "database is locked");
      });
  EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, false),
            ReplicationRetry);
  EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, false),
            ReplicationDone);
  EXPECT_EQ(journal, Journal({"remote", "local", "local"}));
}

TEST(ReplicationRequestTest, ServerReasonsAreInsertedWholeAndNeverReadAsFormats) {
  // `reason` is what the exception carries, `shown` what the user reads. The row with the NUL
  // gives the length 13 (4 letters, the NUL, 8 more characters), since a string built from the
  // pointer alone would end at "Loop"; the message shows the text without the NUL.
  struct Row {
    const char* name;
    std::string reason;
    std::string shown;
  } const rows[] = {
      {"a NUL inside the reason", std::string("Loop\0 is full", 13), "Loop is full"},
      {"format directives", "%s%n%d%%", "%s%n%d%%"},
      {"empty", "", ""},
  };
  RecordingComponents components;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Journal journal;
    const std::string reason = row.reason;
    auto request = ProbeRequest(journal, [reason] { throw CSessionErrorException(500, "Error", 1, reason, ""); });
    EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, false),
              ReplicationFailed);
    ASSERT_EQ(journal.size(), 2u);
    // An empty reason still leaves its brackets, so the message then has "()" between the line
    // breaks.
    EXPECT_EQ(journal[1], "failure on server: The Zembla Server has encountered a problem.\r\n(" + row.shown +
                              ")\r\n\r\nTry again later.");
  }
}

TEST(ReplicationRequestTest, SavingRunsOnlyTheStashPartAndAlwaysGivesZero) {
  RecordingComponents components;
  Journal journal;
  auto request = ProbeRequest(journal, [] {});
  // With `save` set, Execute returns from Save before it looks at the remote part, so nothing is
  // sent and the count of failed rounds does not change.
  EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, true),
            ReplicationDone);
  EXPECT_EQ(journal, Journal({"stash"}));

  // A request without a stash part is simply lost; no component is needed.
  auto unstashed = MakeReplicationRequest(RemotePart([&journal](IRemoteReplicator&) { journal.push_back("remote"); }));
  // Null components are allowed here: the stash part is a NoPart, which does not look at its
  // component, and the other parts are not run when saving.
  EXPECT_EQ(unstashed->Execute(nullptr, nullptr, nullptr, nullptr, true), ReplicationDone);
  EXPECT_EQ(journal, Journal({"stash"}));
}

TEST(ReplicationRequestTest, AThrowingStashOrFailurePartChangesNoStatus) {
  RecordingComponents components;
  // The exception of the remote part makes Execute call Fail, whose failure part then throws as
  // well; the stash part throws when the request is saved.
  auto request = MakeReplicationRequest(
      RemotePart([](IRemoteReplicator&) { throw CSessionException(404, "Not Found"); }),
      StashPart([](IRequestStash&) { throw CServiceException(19, "constraint failed"); }), NoLocalPart(),
      FailurePart([](IFailureHandler&, const std::string&, bool) { throw std::runtime_error("report failed"); }));
  CLogCapture log;
  EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, false),
            ReplicationFailed);
  EXPECT_EQ(log.Count("Unknown exception occurred in failure handler..."), 1);
  // The request that has just failed is used again: Save runs the stash part whatever earlier
  // rounds came to.
  EXPECT_EQ(request->Execute(components.remote, components.local, components.failure, components.stash, true),
            ReplicationDone);
  EXPECT_EQ(log.Count("Unknown exception occurred while saving the request..."), 1);
}

TEST(ReplicationRequestTest, AnExecutorSharesItsRequestWithEveryCopy) {
  RecordingComponents components;
  Journal journal;
  std::weak_ptr<CReplicationRequest> watch;
  ReplicationExecutor copy;
  {
    auto request = ProbeRequest(journal, [] {});
    watch = request;
    const ReplicationExecutor executor = MakeReplicationExecutor(request);
    copy = executor;
  }
  // The inner `request` and `executor` are gone, so the executor's copy is what holds the request
  // now.
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(copy(components.remote, components.local, components.failure, components.stash, false), ReplicationDone);
  EXPECT_EQ(journal, Journal({"remote", "local"}));
  // Emptying the last copy releases the shared pointer bound in it, and the request with it.
  copy = nullptr;
  EXPECT_TRUE(watch.expired());
}

}  // namespace
