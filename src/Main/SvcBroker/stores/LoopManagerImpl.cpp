/*
 * Loads, changes and removes loop rows in ZB_TAB_LOOP through fixed SQL texts with bound values,
 * and refreshes a loop from the service. A change made with replicate on passes the admission
 * check first, then writes its row and queues its request inside one CStoreChange, and fires its
 * event only after the commit. CreateLoop and RemoveLoop also share two registry values that steer
 * the next loop's id. SynchronizeLoop checks whether a refresh is allowed, then stores the
 * service's row, frames, comments and members in that order, because each step relies on the ones
 * before it.
 */
#include "stores/LoopManagerImpl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/Invitation.h"
#include "model/SubscriberArray.h"
#include "requests/ReplicationQueueInterface.h"
#include "res/RegistrySettings.h"
#include "stores/BrokerEvents.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/ServerCall.h"
#include "stores/StoreChange.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"
#include "stores/SubscriptionListImpl.h"

using namespace stores;

namespace {

// The id record lives here. The store never creates the key: without it the
// record is simply not kept.

const char kSelectAll[] = "SELECT * FROM ZB_TAB_LOOP ORDER BY CREATION_DATE";
// Own loops match through LOOP_TYPE even when they are not marked shareable; a row that meets both
// conditions still comes back once.
const char kSelectShareable[] = "SELECT * FROM ZB_TAB_LOOP WHERE LOOP_TYPE = ? OR SHAREABLE = ? ORDER BY CREATION_DATE";
const char kSelectByType[] = "SELECT * FROM ZB_TAB_LOOP WHERE LOOP_TYPE = ? ORDER BY CREATION_DATE";
const char kSelectByCategory[] = "SELECT * FROM ZB_TAB_LOOP WHERE USER_CATEGORY = ? ORDER BY CREATION_DATE";
const char kSelectNowPlaying[] = "SELECT * FROM ZB_TAB_LOOP WHERE NOW_PLAYING = ? ORDER BY CREATION_DATE";
// Has the same filter as kSelectNowPlaying and differs only in order, so a loop that is not
// playing does not count as recent however lately it changed.
const char kSelectRecent[] = "SELECT * FROM ZB_TAB_LOOP WHERE NOW_PLAYING = ? ORDER BY MODIFIED_DATE DESC";
const char kSelectCategories[] = "SELECT DISTINCT USER_CATEGORY FROM ZB_TAB_LOOP ORDER BY USER_CATEGORY";
const char kCountAll[] = "SELECT COUNT(*) FROM ZB_TAB_LOOP";
// Each count repeats the WHERE clause of the matching list query; change the two together, or a
// count stops agreeing with its list.
const char kCountByType[] = "SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE LOOP_TYPE = ?";
const char kCountByCategory[] = "SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE USER_CATEGORY = ?";
const char kCountNowPlaying[] = "SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE NOW_PLAYING = ?";
const char kSelectById[] = "SELECT * FROM ZB_TAB_LOOP WHERE LOCAL_ID = ?";
const char kSelectServerId[] = "SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = ?";
const char kSelectLocalId[] = "SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE LOOP_ID = ?";
// Takes sixteen values in the order CreateLoop passes them. LOCAL_ID is left out, so SQLite
// assigns the row id.
const char kInsert[] =
    "INSERT INTO ZB_TAB_LOOP(LOOP_ID, OWNER_NAME, CAPTION, DESCRIPTION, KEYWORDS, PUBLIC, COLLABORATIVE, "
    "SHAREABLE, COMMENTABLE, TYPE, MAX_FRAMES, CREATION_DATE, MODIFIED_DATE, LOOP_TYPE, NOW_PLAYING, "
    "USER_CATEGORY) VALUES(?,?, ?,?,?, ?,?,?,?, ?,?,?,?,?,?,?)";
// Keeps the sixteen columns of kInsert in the same order and puts LOCAL_ID last, so one list of
// bound values serves both texts and only parameter 17 is extra.
const char kInsertWithId[] =
    "INSERT INTO ZB_TAB_LOOP(LOOP_ID, OWNER_NAME, CAPTION, DESCRIPTION, KEYWORDS, PUBLIC, COLLABORATIVE, "
    "SHAREABLE, COMMENTABLE, TYPE, MAX_FRAMES, CREATION_DATE, MODIFIED_DATE, LOOP_TYPE, NOW_PLAYING, "
    "USER_CATEGORY, LOCAL_ID) VALUES(?,?, ?,?,?, ?,?,?,?, ?,?,?,?,?,?,?,?)";
// LOOP_ID is absent from the SET list, so an update cannot change or clear the link to the
// service. LOCAL_ID is the last parameter, after the fifteen fields.
const char kUpdate[] =
    "UPDATE ZB_TAB_LOOP SET OWNER_NAME = ?, CAPTION = ?, DESCRIPTION = ?, KEYWORDS = ?, PUBLIC = ?, "
    "COLLABORATIVE = ?, SHAREABLE = ?, COMMENTABLE = ?, TYPE = ?, MAX_FRAMES = ?, CREATION_DATE = ?, "
    "MODIFIED_DATE = ?, LOOP_TYPE = ?, NOW_PLAYING = ?, USER_CATEGORY = ? WHERE LOCAL_ID = ?";
const char kDelete[] = "DELETE FROM ZB_TAB_LOOP WHERE LOCAL_ID = ?";
const char kSetNowPlaying[] = "UPDATE ZB_TAB_LOOP SET NOW_PLAYING = ? WHERE LOCAL_ID = ?";
const char kSetNowPlayingAll[] = "UPDATE ZB_TAB_LOOP SET NOW_PLAYING = ?";
const char kSetCategory[] = "UPDATE ZB_TAB_LOOP SET USER_CATEGORY = ? WHERE LOCAL_ID = ?";
const char kTouch[] = "UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = ? WHERE LOCAL_ID = ?";

// A full row ("SELECT *"), column by column in table order.
void ReadLoop(const ResultSet& row, CLoopItem& loop) {
  // Columns are read by position, counted from 1, so a column added to the table anywhere but at
  // the end shifts the later fields into the wrong members.
  loop.LOCAL_ID = static_cast<ULONG>(row.getInt(1));
  loop.LOOP_ID = static_cast<ULONG>(row.getInt(2));
  loop.OWNER_NAME = row.getString(3);
  loop.CAPTION = row.getString(4);
  loop.DESCRIPTION = row.getString(5);
  loop.KEYWORDS = row.getString(6);
  loop.PUBLIC = row.getBoolean(7);
  loop.COLLABORATIVE = row.getBoolean(8);
  loop.SHAREABLE = row.getBoolean(9);
  loop.COMMENTABLE = row.getBoolean(10);
  loop.TYPE = row.getString(11);
  loop.MAX_FRAMES = row.getInt(12);
  loop.CREATION_DATE = row.getInt(13);
  loop.MODIFIED_DATE = row.getInt(14);
  loop.LOOP_TYPE = static_cast<SHORT>(row.getInt(15));
  loop.NOW_PLAYING = row.getBoolean(16);
  loop.USER_CATEGORY = row.getString(17);
}

// The values fill the question marks of `sql` from left to right, so their number and order must
// match the text; the compiler cannot check this.
template <typename... Values>
void AppendLoops(const std::shared_ptr<CLoopArray>& loops, const char* sql, const Values&... values) {
  DatabaseCall([&] { QueryList<CLoopItem>(*loops, ReadLoop, sql, values...); });
}

template <typename... Values>
void CountLoops(ULONG& count, const char* sql, const Values&... values) {
  DatabaseCall([&] { QueryCount(count, sql, values...); });
}

// An update of flags or grouping that must find loops: when it changes no
// row, `logMissing` says so and 1001 follows.
template <typename LogMissing, typename... Values>
void UpdateOrFail(LogMissing logMissing, const char* sql, const Values&... values) {
  DatabaseCall([&] {
    // SQLite counts the rows that match the WHERE clause, even when the new value equals the old
    // one. Setting a flag that is already set therefore succeeds, and only a missing row, or an
    // empty table for the "all" form, reaches the throw.
    if (Execute(sql, values...) != 0) return;
    logMissing();
    throw StoreError(ErrorLoopNotStored);
  });
}

// The messages of 1003 for a loop the service does not know: asked for
// something only the service can give, or asked to refresh one of the
// user's own loops (not uploaded yet) or a joined one (damaged).
constexpr UINT kNeedsServiceString = 139;
constexpr UINT kJoinedLoopDamagedString = 141;
constexpr UINT kNotUploadedString = 148;

// The loop's server id for a call that needs one; 1003 before anything is
// sent when the loop was never uploaded.
ULONG RequireServerLoopId(CLoopManagerImpl& store, ULONG loopId) {
  ULONG serverLoopId = 0;
  // Throws 1001 by itself when the loop is not stored, so the zero tested next means a stored loop
  // without a server id.
  store.GetRemoteLoopId(loopId, serverLoopId);
  if (serverLoopId == 0) throw CServiceException(ErrorRemoteLoopNotStored, kNeedsServiceString);
  return serverLoopId;
}

bool HasQueuedRequests(ULONG loopId) {
  IStoreSite* site = GetStoreSite();
  IReplicationQueue* queue = site ? site->GetReplicationQueue() : nullptr;
  // Without a store site or a queue the answer is false, so a refresh is not held back in a
  // process that has no replication running.
  return queue && queue->HasPendingRequests(loopId);
}

// Copies of the list's items, in order, with the null entries left out.
template <typename Item, typename Array>
std::vector<std::shared_ptr<Item>> CopiesOf(const Array& array) {
  std::vector<std::shared_ptr<Item>> copies;
  for (int i = 0; i < array.GetCount(); ++i) {
    const Item* item = array.GetAt(i);
    if (!item) continue;
    auto copy = std::make_shared<Item>();
    copy->Assign(*item);
    copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace

CLoopManagerImpl::~CLoopManagerImpl() = default;

void CLoopManagerImpl::GetAllLoops(const std::shared_ptr<CLoopArray>& loops) { AppendLoops(loops, kSelectAll); }

void CLoopManagerImpl::GetShareableLoops(const std::shared_ptr<CLoopArray>& loops) {
  // Two values for two question marks: the loop type, then the shareable flag. The cast hands
  // AppendLoops a temporary, so its reference parameter does not bind to the static class
  // constant.
  AppendLoops(loops, kSelectShareable, static_cast<LONG>(kOwnLoopType), true);
}

void CLoopManagerImpl::GetLoopsByType(SHORT type, const std::shared_ptr<CLoopArray>& loops) {
  AppendLoops(loops, kSelectByType, type);
}

void CLoopManagerImpl::GetLoopsByCategory(const std::string& category, const std::shared_ptr<CLoopArray>& loops) {
  AppendLoops(loops, kSelectByCategory, category);
}

void CLoopManagerImpl::GetNowPlayingLoops(const std::shared_ptr<CLoopArray>& loops) {
  AppendLoops(loops, kSelectNowPlaying, true);
}

void CLoopManagerImpl::GetRecentLoops(const std::shared_ptr<CLoopArray>& loops) {
  AppendLoops(loops, kSelectRecent, true);
}

void CLoopManagerImpl::GetLoopCategories(const std::shared_ptr<CStringObjectArray>& categories) {
  DatabaseCall([&] {
    QueryList<CStringObject>(
        *categories, [](const ResultSet& row, CStringObject& category) { category.Text = row.getString(1); },
        kSelectCategories);
  });
}

void CLoopManagerImpl::GetLoopCount(ULONG& count) { CountLoops(count, kCountAll); }

void CLoopManagerImpl::GetLoopCountByType(SHORT type, ULONG& count) { CountLoops(count, kCountByType, type); }

void CLoopManagerImpl::GetLoopCountByCategory(const std::string& category, ULONG& count) {
  CountLoops(count, kCountByCategory, category);
}

void CLoopManagerImpl::GetNowPlayingLoopsCount(ULONG& count) { CountLoops(count, kCountNowPlaying, true); }

void CLoopManagerImpl::GetLoopById(ULONG loopId, const std::shared_ptr<CLoopItem>& loop) {
  // The logging lambda and the error code describe the case of no row; RemoveLoop relies on that
  // code to tell a loop that is gone from a database failure.
  LoggedCall([&] {
    QueryItem(
        *loop, ReadLoop, ErrorLoopNotStored,
        [&] { GetProcessLogger()->Error("Failed to get local Loop Item, LoopId: %d", static_cast<int>(loopId)); },
        kSelectById, loopId);
  });
}

void CLoopManagerImpl::GetRemoteLoopId(ULONG loopId, ULONG& serverLoopId) {
  // A loop that is stored but not uploaded is no failure here: the call succeeds and gives 0,
  // which callers must test for.
  DatabaseCall([&] { QueryId(serverLoopId, ErrorLoopNotStored, kSelectServerId, loopId); });
}

// Meant for a nonzero server id: loops that are not on the service all hold 0, so 0 identifies
// none of them.
void CLoopManagerImpl::GetLocalLoopId(ULONG serverLoopId, ULONG& loopId) {
  DatabaseCall([&] { QueryId(loopId, ErrorRemoteLoopNotStored, kSelectLocalId, serverLoopId); });
}

void CLoopManagerImpl::CreateLoop(const std::shared_ptr<CLoopItem>& loop, bool replicate) {
  LoggedCall([&] {
    // Checked before the lock and the insert, so a refused change leaves no row, no id record and
    // no request behind.
    if (replicate) CheckAdmission();

    CStoreChange change;
    // Held from the choice of the id until the record is written. If it were released in between,
    // another thread could read the same record and choose the same id. It is a unique_lock
    // because it must be released before the event fires.
    std::unique_lock<std::recursive_mutex> idLock(LoopContentsMutex());
    const ULONG explicitId = ChooseExplicitLoopId();
    if (explicitId != 0) loop->LOCAL_ID = explicitId;
    // Kept in a variable because the last inserted row id belongs to one connection; asking a
    // different connection below would give an unrelated id.
    std::shared_ptr<Connection> connection = GetConnection();
    const CLoopItem& l = *loop;
    auto insert = Prepare(*connection, explicitId != 0 ? kInsertWithId : kInsert, l.LOOP_ID, l.OWNER_NAME, l.CAPTION,
                          l.DESCRIPTION, l.KEYWORDS, l.PUBLIC, l.COLLABORATIVE, l.SHAREABLE, l.COMMENTABLE, l.TYPE,
                          l.MAX_FRAMES, l.CREATION_DATE, l.MODIFIED_DATE, l.LOOP_TYPE, l.NOW_PLAYING, l.USER_CATEGORY);
    // The first sixteen parameters were bound by Prepare; the seventeenth exists only in
    // kInsertWithId, so the test must be the same one that picked the text.
    if (explicitId != 0) BindValue(*insert, 17, explicitId);
    if (insert->execute() == 0) {
      GetProcessLogger()->Error("Failed to create local Loop Item, Object %s", DumpText(l).c_str());
      // Leaves the lambda before the record, the request, the commit and the event, so nobody is
      // told of a loop that was not stored.
      return;
    }
    loop->LOCAL_ID = explicitId != 0 ? explicitId : static_cast<ULONG>(connection->getLastInsertRowId());
    // Loops stored for the service's sake count too: the record must name
    // the newest row whoever wrote it.
    RecordLoopId(kNewestLoopValue, loop->LOCAL_ID);
    // Must follow the assignment of LOCAL_ID, since the request is built from the loop and would
    // otherwise carry the caller's old id.
    if (replicate) QueueRequest(CreateLoopRequest(*loop));
    change.Commit();
    // Listeners are called without the lock, so a slow handler does not hold up another thread
    // that creates or removes a loop.
    idLock.unlock();

    if (!replicate) return;
    if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_LoopCreated(loop->LOCAL_ID);
  });
}

void CLoopManagerImpl::UpdateLoop(const std::shared_ptr<CLoopItem>& loop, bool replicate) {
  LoggedCall([&] {
    if (replicate) CheckAdmission();

    CStoreChange change;
    const CLoopItem& l = *loop;
    if (Execute(kUpdate, l.OWNER_NAME, l.CAPTION, l.DESCRIPTION, l.KEYWORDS, l.PUBLIC, l.COLLABORATIVE, l.SHAREABLE,
                l.COMMENTABLE, l.TYPE, l.MAX_FRAMES, l.CREATION_DATE, l.MODIFIED_DATE, l.LOOP_TYPE, l.NOW_PLAYING,
                l.USER_CATEGORY, l.LOCAL_ID) == 0) {
      GetProcessLogger()->Error("Failed to update local Loop Item, Object %s", DumpText(l).c_str());
      // Thrown before the request is queued, so the service is not sent an update for a loop that
      // has no local row.
      throw StoreError(ErrorLoopNotStored);
    }
    if (replicate) QueueRequest(UpdateLoopRequest(l));
    change.Commit();

    if (!replicate) return;
    if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_LoopUpdated(l.LOCAL_ID, AsBool(l.NOW_PLAYING));
  });
}

void CLoopManagerImpl::RemoveLoop(ULONG loopId, bool replicate) {
  LoggedCall([&] {
    if (replicate) CheckAdmission();

    // The row is read before anything is deleted because its server id, type and now-playing flag
    // are needed afterwards by the request and the event.
    auto loop = std::make_shared<CLoopItem>();
    try {
      GetLoopById(loopId, loop);
    } catch (const CServiceException& e) {
      // A loop that is already gone is what the caller wanted; a database
      // that cannot say whether it is there is a failure like any other.
      if (e.code != ErrorLoopNotStored) throw;
      GetProcessLogger()->Warning("Failed to get the loop for removal, Loop Id %d", static_cast<int>(loopId));
      return;
    }

    {
      // The change is opened before the lock is taken, the same order as in CreateLoop; keep both
      // alike. The enclosing block ends both before the event fires.
      CStoreChange change;
      std::lock_guard<std::recursive_mutex> contentsLock(LoopContentsMutex());
      // Goes before the row's own delete and swallows its failures, so the delete below is reached
      // in any case.
      RemoveLoopContents(loopId);
      if (Execute(kDelete, loopId) == 0) {
        GetProcessLogger()->Error("Failed to delete local Loop Item, LoopId %d", static_cast<int>(loopId));
      }
      // When this id equals the recorded newest one, the next CreateLoop picks its id explicitly.
      // Removing an older loop leaves the two values different.
      RecordLoopId(kRemovedLoopValue, loop->LOCAL_ID);
      // The last argument is true only for a loop of type kOwnLoopType; it decides whether the
      // service deletes the loop as well.
      if (replicate) QueueRequest(RemoveLoopRequest(loopId, loop->LOOP_ID, loop->LOOP_TYPE == kOwnLoopType));
      change.Commit();
    }

    if (!replicate) return;
    if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_LoopRemoved(loop->LOCAL_ID, AsBool(loop->NOW_PLAYING));
  });
}

void CLoopManagerImpl::SetNowPlaying(ULONG loopId, bool nowPlaying) {
  UpdateOrFail(
      [&] {
        GetProcessLogger()->Error("Failed to set NowPlaying flag for local Loop Item, LoopId %d",
                                  static_cast<int>(loopId));
      },
      kSetNowPlaying, nowPlaying, loopId);
  // Reached only when a row was changed, since UpdateOrFail throws otherwise; listeners do not
  // hear of a loop that is not stored.
  if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_LoopUpdated(loopId, AsBool(nowPlaying));
}

// Fires no event itself; PlayAllLoops and HideAllLoops each add their own after it succeeds.
void CLoopManagerImpl::SetNowPlayingAll(bool nowPlaying) {
  UpdateOrFail([] { GetProcessLogger()->Error("Failed to set NowPlaying flag for all Loops"); }, kSetNowPlayingAll,
               nowPlaying);
}

void CLoopManagerImpl::PlayAllLoops() {
  SetNowPlayingAll(true);
  if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_AllLoopsPlayed();
}

void CLoopManagerImpl::HideAllLoops() {
  SetNowPlayingAll(false);
  if (IBrokerEvents* broker = GetBrokerEvents()) broker->Fire_AllLoopsHidden();
}

void CLoopManagerImpl::SetCategory(ULONG loopId, const std::string& category) {
  UpdateOrFail(
      [&] {
        GetProcessLogger()->Error("Failed to set Category for local Loop Item, LoopId %d", static_cast<int>(loopId));
      },
      kSetCategory, category, loopId);
}

bool CLoopManagerImpl::TouchModifiedDate(ULONG loopId) {
  auto logFailure = [loopId] {
    GetProcessLogger()->Error("Failed to set Modified date for local Loop Item, LoopId %d", static_cast<int>(loopId));
  };
  // Does not go through DatabaseCall as the other writes do, because a database failure has to
  // become a false result here and not an exception.
  try {
    if (Execute(kTouch, CurrentDate(), loopId) != 0) return true;
    logFailure();
  } catch (const SQLException& e) {
    // The date only steers when a loop may be synchronised again; the
    // change the caller made stands either way.
    logFailure();
    e.log();
  }
  return false;
}

void CLoopManagerImpl::SendInvitation(ULONG loopId, const std::string& firstName, const std::string& lastName,
                                      const std::string& email, const std::string& message,
                                      const std::shared_ptr<CStringObjectArray>& recipients) {
  CheckAdmission();
  // Comes after the admission check, so a refusal is reported even when there is nobody to invite.
  // A null list counts as an empty one.
  if (!recipients || recipients->GetCount() == 0) return;
  CInvitation invitation;
  invitation.SetSender(firstName, lastName, email);
  invitation.SetMessage(message);
  // All recipients go into one invitation, and so into one queued request.
  for (int i = 0; i < recipients->GetCount(); ++i) invitation.AddRecipient(recipients->GetAt(i)->Text);
  QueueRequest(SendInvitationRequest(loopId, invitation));
}

void CLoopManagerImpl::SubscribeLoop(const std::string& ticket) {
  try {
    std::shared_ptr<Connection> connection = GetConnection();
    std::shared_ptr<ResultSet> rows = connection->createStatement()->executeQuery("PRAGMA synchronous;");
    GetProcessLogger()->Info("CLoopManagerImpl::SubscribeLoop - PRAGMA Synchronous = %d]",
                             rows->next() ? rows->getInt(1) : 0);
  } catch (const SQLException&) {
    // Only a diagnostic line is lost; joining needs nothing local.
    GetProcessLogger()->Warning("PRAGMA synchronous failed...");
  }
  CheckAdmission();
  // The ticket is kept in the stash: a row that cannot be written fails the
  // join rather than leave it to a crash.
  DatabaseCall([&] {
    CStoreChange change;
    QueueRequest(SubscribeLoopRequest(ticket));
    change.Commit();
  });
}

void CLoopManagerImpl::GetLoopTicket(ULONG loopId, std::string& ticket) {
  ServerCall("GetLoopTicket", EServerCallForm::Standard, [&] {
    // Runs before the connection object is made, so a loop without a server id fails without any
    // contact with the service.
    const ULONG serverLoopId = RequireServerLoopId(*this, loopId);
    CServerConnection server;
    ticket = server.Proxy().GetLoopTicket(serverLoopId);
  });
}

void CLoopManagerImpl::GetWebLink(ULONG loopId, std::string& webLink, std::string& link) {
  ServerCall("GetWebLink", EServerCallForm::Standard, [&] {
    const ULONG serverLoopId = RequireServerLoopId(*this, loopId);
    CServerConnection server;
    // Both texts arrive in locals and are moved out only after the call returns, so a failed call
    // leaves the caller's strings as they were.
    std::string text, address;
    server.Proxy().GetWebLink(serverLoopId, text, address);
    webLink = std::move(text);
    link = std::move(address);
  });
}

void CLoopManagerImpl::SynchronizeLoop(ULONG loopId, bool requireSettled) {
  // Stays outside ServerCall, so the refusals reach the caller as thrown and before a connection
  // is made.
  const std::shared_ptr<CLoopItem> local = LoadLoopToSynchronize(loopId, requireSettled);
  ServerCall("SynchronizeLoop", EServerCallForm::LoopRefresh, [&] {
    CServerConnection server;
    StoreServerLoop(server.Proxy(), *local);
    // Must run before the comments: it clears the old ones, and it creates the local frames whose
    // ids the new comments refer to.
    StoreServerFrames(server.Proxy(), *local);
    StoreServerComments(server.Proxy(), *local);
    StoreServerMembers(server.Proxy(), *local);
  });
}

std::shared_ptr<CLoopItem> CLoopManagerImpl::LoadLoopToSynchronize(ULONG loopId, bool requireSettled) {
  // Tested first, so a loop with waiting requests gives 1004 even if a later test would have
  // refused it too. Refreshing now would overwrite local changes the service has not received yet.
  if (HasQueuedRequests(loopId)) throw StoreError(ErrorLoopStillLoading);
  auto loop = std::make_shared<CLoopItem>();
  GetLoopById(loopId, loop);
  // Every change of the loop or its frames moves the date: one this recent
  // means the loop is still being filled, by the user or by the service.
  if (requireSettled && SecondsSinceModified(*loop, CurrentDate()) < kSettlingSeconds) {
    throw StoreError(ErrorLoopStillLoading);
  }
  if (loop->LOOP_ID == 0) {
    throw CServiceException(ErrorRemoteLoopNotStored,
                            loop->LOOP_TYPE == kOwnLoopType ? kNotUploadedString : kJoinedLoopDamagedString);
  }
  return loop;
}

void CLoopManagerImpl::StoreServerLoop(CServerProxy& proxy, const CLoopItem& local) {
  auto loop = std::make_shared<CLoopItem>();
  proxy.GetLoopInfo(local.LOOP_ID, *loop);
  // What the user chose here is not the service's to change.
  loop->LOCAL_ID = local.LOCAL_ID;
  loop->NOW_PLAYING = local.NOW_PLAYING;
  loop->LOOP_TYPE = local.LOOP_TYPE;
  loop->USER_CATEGORY = local.USER_CATEGORY;
  loop->OWNER_NAME = local.OWNER_NAME;
  // The refresh itself counts as a change: for the next kSettlingSeconds another call with
  // requireSettled is refused with 1004.
  loop->MODIFIED_DATE = CurrentDate();
  // A loop removed since it was loaded fails here with 1001, before its
  // frames, comments and members could be stored without their loop.
  UpdateLoop(loop, false);
  // Posted, not fired: the refresh also runs on the replication thread.
  const ULONG loopId = local.LOCAL_ID;
  const BOOL nowPlaying = AsBool(loop->NOW_PLAYING);
  // The lambda holds copies of the id and the flag because it may run after this method has
  // returned and the loop object is gone.
  PostBrokerEvent([loopId, nowPlaying](IBrokerEvents& broker) { broker.Fire_LoopUpdated(loopId, nowPlaying); });
}

void CLoopManagerImpl::StoreServerFrames(CServerProxy& proxy, const CLoopItem& local) {
  CFrameArray frames;
  // Fetched before anything is deleted, so a failed download leaves the old frames and comments in
  // place.
  proxy.GetFrames(local.LOOP_ID, frames);

  CFrameManagerImpl store;
  store.DeleteAllFramesForLoop(local.LOCAL_ID);
  // Old comments name frames by the local ids that have just been deleted. They go here because
  // StoreServerComments only adds; if its download fails, the loop is left without comments.
  CCommentLogImpl().DeleteAllCommentsForLoop(local.LOCAL_ID);

  // Frames, comments and members go under the loop being refreshed, not
  // under whichever row a lookup of the service's id would find first.
  for (const std::shared_ptr<CFrameItem>& frame : CopiesOf<CFrameItem>(frames)) {
    // The frame arrives with the service's loop id, while the local table links frames by
    // LOCAL_ID.
    frame->LOOP_ID = local.LOCAL_ID;
    // A frame that cannot be stored has logged why; the others still come.
    store.InsertFrame(frame);
  }
}

void CLoopManagerImpl::StoreServerComments(CServerProxy& proxy, const CLoopItem& local) {
  OptionalServerCall([&] {
    CCommentItemArray comments;
    proxy.GetComments(local.LOOP_ID, comments);
    CFrameManagerImpl frames;
    CCommentLogImpl store;
    for (const std::shared_ptr<CCommentItem>& comment : CopiesOf<CCommentItem>(comments)) {
      ULONG frameId = 0;
      // Translates the service's frame id into the local one within this loop. If the service's
      // frame 900 was stored as local frame 31, a comment on 900 is saved with FRAME_ID 31.
      frames.GetLocalFrameId(local.LOCAL_ID, comment->FRAME_ID, frameId);
      comment->LOOP_ID = local.LOCAL_ID;
      comment->FRAME_ID = frameId;
      store.CreateComment(comment, false);
    }
  });
}

void CLoopManagerImpl::StoreServerMembers(CServerProxy& proxy, const CLoopItem& local) {
  OptionalServerCall([&] {
    CSubscriberArray members;
    proxy.GetSubscribers(local.LOOP_ID, members);
    CSubscriptionListImpl store;
    // Follows the download, so when fetching fails the members stored earlier stay, unlike the
    // comments.
    store.DeleteAllSubscribersForLoop(local.LOCAL_ID);
    for (const std::shared_ptr<CSubscriber>& member : CopiesOf<CSubscriber>(members)) {
      member->LOOP_ID = local.LOCAL_ID;
      store.CreateSubscriber(member);
    }
  });
}

LONGLONG CLoopManagerImpl::SecondsSinceModified(const CLoopItem& loop, LONGLONG now) {
  // The stored date is widened before the subtraction: with now at 1000, a date of 990 gives 10
  // and a date of 1005 gives -5.
  return now - static_cast<LONGLONG>(loop.MODIFIED_DATE);
}

ULONG CLoopManagerImpl::ChooseExplicitLoopId() {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) return 0;
  const DWORD newest = key.ReadDWORD(kNewestLoopValue, 0);
  const DWORD removed = key.ReadDWORD(kRemovedLoopValue, 0);
  // If 12 is both the newest and the last removed id, the next loop gets 13, where SQLite could
  // give 12 again once that row is gone. With newest 12 and removed 9 the result is 0 and SQLite
  // chooses. The test for 0 covers values that were never written, which would otherwise look
  // equal.
  return newest != 0 && newest == removed ? newest + 1 : 0;
}

void CLoopManagerImpl::RecordLoopId(const char* valueName, ULONG loopId) {
  CRegistryKey key;
  // A key that cannot be opened is passed over without an error; ChooseExplicitLoopId then cannot
  // open it either and returns 0, so creating loops still works.
  if (key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) key.WriteDWORD(valueName, loopId);
}

void CLoopManagerImpl::RemoveLoopContents(ULONG loopId) {
  // Whatever stops one of these, the loop itself must still go: a loop row
  // the user removed must not come back because its photos could not.
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  // Each removal has its own try block, so a failure with the frames still lets the comments and
  // members go. Catching everything keeps any exception from reaching RemoveLoop and stopping it
  // before the row is deleted.
  try {
    CFrameManagerImpl().DeleteAllFramesForLoop(loopId);
  } catch (...) {
    logger->Warning("Failed to delete all frames for Loop, LoopId %d", static_cast<int>(loopId));
  }
  try {
    CCommentLogImpl().DeleteAllCommentsForLoop(loopId);
  } catch (...) {
    logger->Warning("Failed to delete all comments for Loop, LoopId %d", static_cast<int>(loopId));
  }
  try {
    CSubscriptionListImpl().DeleteAllSubscribersForLoop(loopId);
  } catch (...) {
    logger->Warning("Failed to delete all subscribers for Loop, LoopId %d", static_cast<int>(loopId));
  }
}
