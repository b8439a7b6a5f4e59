#include "replication/NotificationPoll.h"

#include <malloc.h>

#include <utility>

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "protocol/HttpException.h"
#include "protocol/ProxyConnection.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "requests/LocalReplicatorInterface.h"
#include "requests/RequestCatalogue.h"
#include "requests/RequestKeys.h"
#include "storage/sql/SQLException.h"

namespace {

// Which of a notification's service ids a handler looks up.
enum EIds { LoopIdOnly, ItemIdOnly, LoopAndItemIds };

// Whether the ids the handler looks up name something. Id 0 is what the
// local rows of everything not yet on the service hold: looked up, it would
// match the user's own unsent loops and photos, and a removal would delete
// them.
bool NamesServerIds(const CNotificationItem& notification, EIds ids) {
  const bool loopMissing = ids != ItemIdOnly && notification.GetLoopId() == 0;
  const bool itemMissing = ids != LoopIdOnly && notification.GetItemId() == 0;
  if (!loopMissing && !itemMissing) return true;
  GetProcessLogger()->Warning("Notification of kind %d names no server id (loop %u, item %u), ignored",
                              static_cast<int>(notification.GetKind()), notification.GetLoopId(),
                              notification.GetItemId());
  return false;
}

// Whether the exception being handled says the database could not be used
// (SQLException::isStorageFailure), rather than that a row is missing or
// the data was refused. Only inside a handler.
bool StorageFailureBeingHandled() {
  try {
    throw;
  } catch (const CServiceException& e) {
    return SQLException::isStorageFailure(e.code);
  } catch (...) {
    return false;
  }
}

// Runs a handler's look-ups and decoding: a row that is missing (the
// exception's own line) or data the service sent wrong gives nothing. A
// database that cannot be used is no answer about the row, and passes.
template <class Build>
auto Guarded(Build build) -> decltype(build()) {
  try {
    return build();
  } catch (const CServiceException& e) {
    if (SQLException::isStorageFailure(e.code)) throw;
    e.Log();
  } catch (const CSessionException& e) {
    GetProcessLogger()->Error("Session Exception: Status: %d, Message: %s", e.GetCode(), e.GetMessage().c_str());
  }
  return {};
}

// Whether `lookUp` finds its row; any failure but the database's counts as
// not found, and the database's passes.
template <class LookUp>
bool Found(LookUp lookUp) {
  try {
    lookUp();
    return true;
  } catch (...) {
    if (StorageFailureBeingHandled()) throw;
    // Missing, or unreadable: either way the change is applied as new, and
    // the local operation finds out for itself what is missing.
    return false;
  }
}

// The local replicator as the tasks see it: every call passes to the real
// one, and a failure of the database on its way out is noted in `failed`.
class CStorageWatch final : public ILocalReplicator {
 public:
  CStorageWatch(ILocalReplicator& local, bool& failed) : m_local(local), m_failed(failed) {}

  void UpdateLoop(CLoopItem& loop) override {
    Watch([&] { m_local.UpdateLoop(loop); });
  }
  void UpdateFrame(const CFrameItem& frame) override {
    Watch([&] { m_local.UpdateFrame(frame); });
  }
  void UpdateCommentEx(const CCommentItem& comment) override {
    Watch([&] { m_local.UpdateCommentEx(comment); });
  }
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) override {
    Watch([&] { m_local.IncrementViewCount(loopId, frameId, views); });
  }
  void CreateLoopEx(CLoopItem& loop) override {
    Watch([&] { m_local.CreateLoopEx(loop); });
  }
  void RemoveLoopEx(ULONG loopId) override {
    Watch([&] { m_local.RemoveLoopEx(loopId); });
  }
  void CreateFrameEx(CFrameAdd& add) override {
    Watch([&] { m_local.CreateFrameEx(add); });
  }
  void UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) override {
    Watch([&] { m_local.UpdateFrameThumbnailEx(loopId, frameId); });
  }
  void RemoveFrameEx(ULONG loopId, ULONG frameId) override {
    Watch([&] { m_local.RemoveFrameEx(loopId, frameId); });
  }
  void CreateCommentEx(CCommentItem& comment, bool notify) override {
    Watch([&] { m_local.CreateCommentEx(comment, notify); });
  }
  void RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) override {
    Watch([&] { m_local.RemoveCommentEx(loopId, frameId, commentId); });
  }
  void CreateSubscriberEx(CSubscriber& member) override {
    Watch([&] { m_local.CreateSubscriberEx(member); });
  }
  void RemoveSubscriberEx(ULONG loopId, ULONG memberId) override {
    Watch([&] { m_local.RemoveSubscriberEx(loopId, memberId); });
  }

 private:
  template <class Call>
  void Watch(const Call& call) {
    try {
      call();
    } catch (...) {
      if (StorageFailureBeingHandled()) m_failed = true;
      throw;
    }
  }

  ILocalReplicator& m_local;
  bool& m_failed;
};

}  // namespace

CNotificationPoll::CNotificationPoll(std::shared_ptr<CSessionPolicy> session, std::shared_ptr<IRemoteReplicator> remote,
                                     std::shared_ptr<ILocalReplicator> local)
    : m_spSession(std::move(session)), m_spRemote(std::move(remote)), m_spLocal(std::move(local)) {}

CNotificationPoll::~CNotificationPoll() = default;

bool CNotificationPoll::GetNotifications(CServerProxy& proxy, std::string& versionTag) {
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  logger->Info("Retrieving notifications...");
  NotificationList notifications;
  bool refused = false;
  const std::string previousTag = versionTag;
  if (!Fetch(proxy, versionTag, notifications, refused)) return !refused;
  m_storageFailed = false;

  TaskList list;
  list.tasks.reserve(notifications.size());
  logger->Debug("Number of Notifications: %d", static_cast<int>(notifications.size()));
  int number = 0;
  while (!notifications.empty()) {
    // A notification goes as soon as its task is built, and a task once it
    // has run: the tasks keep what they need, and a large answer is given
    // back as it is applied.
    const std::shared_ptr<CNotificationItem> notification = std::move(notifications.front());
    notifications.pop_front();
    logger->Debug("Processing notification item %d", ++number);
    try {
      AddTask(proxy, notification, list);
    } catch (...) {
      // One notification that cannot be handled must not cost the rest of
      // the answer, which the service will not send again.
      if (StorageFailureBeingHandled()) m_storageFailed = true;
      logger->Error("Unknown exception occurred while processing notification item...");
    }
  }

  // The adds were kept for the answer's later notifications alone.
  list.frameAdds.clear();
  RunTasks(proxy, list.tasks);
  list = TaskList();
  if (m_storageFailed) {
    // Whatever the database could not take is asked for again: the next
    // answer repeats the whole of this one, and what was stored meanwhile
    // is found and not stored twice.
    logger->Warning("Notifications could not be stored; they will be retrieved again");
    versionTag = previousTag;
  }
  SaveState(versionTag);
  ReturnFreedMemory(number);
  return true;
}

void CNotificationPoll::ReturnFreedMemory(int notifications) {
  // The C library keeps what a thread freed for the thread's next use, and
  // the replication thread needs a large answer's memory again only when the
  // next large answer comes: the service runs for weeks.
  constexpr int kLargeAnswer = 2000;
  if (notifications >= kLargeAnswer) ::malloc_trim(0);
}

bool CNotificationPoll::Fetch(CServerProxy& proxy, std::string& versionTag, NotificationList& notifications,
                              bool& refused) {
  try {
    CProxyConnection connection(proxy, false);
    proxy.GetNotifications(versionTag, notifications);
    return true;
  } catch (const CHttpException& e) {
    GetProcessLogger()->Error("GetNotifications Operation Failed, HTTP Exception: %s", HttpExceptionText(e).c_str());
  } catch (const CSessionException& e) {
    if (e.GetCode() == 409) {
      refused = true;
    } else {
      GetProcessLogger()->Error("GetNotifications Operation Failed, Session Exception: %d, %s", e.GetCode(),
                                e.GetMessage().c_str());
    }
  } catch (...) {
    GetProcessLogger()->Error("Exception occurred in GetNotification...");
  }
  return false;
}

void CNotificationPoll::AddTask(CServerProxy& proxy, const std::shared_ptr<CNotificationItem>& item, TaskList& list) {
  const CNotificationItem& notification = *item;
  std::vector<Task>& tasks = list.tasks;
  const std::string frameKey = CreateFrameKey(notification.GetLoopId(), notification.GetItemId());
  const auto frameAdd = list.frameAdds.find(frameKey);
  const bool added = frameAdd != list.frameAdds.end();
  switch (notification.GetKind()) {
    case NotificationMessages:
    case NotificationSettings:
      // Nothing here reads messages or settings.
      break;
    case NotificationSubscriptionAdd:
      tasks.push_back(ProcessSubscriptionAdd(notification));
      break;
    case NotificationSubscriptionRemove:
      tasks.push_back(ProcessSubscriptionRemove(notification));
      break;
    case NotificationLoopInfo:
      tasks.push_back(ProcessLoopUpdate(notification));
      break;
    case NotificationCommentAdd:
      tasks.push_back(ProcessCommentAdd(notification));
      break;
    case NotificationCommentRemove:
      tasks.push_back(ProcessCommentRemove(notification));
      break;
    case NotificationSubscriberAdd:
      tasks.push_back(ProcessSubscriberAdd(notification));
      break;
    case NotificationSubscriberRemove:
      tasks.push_back(ProcessSubscriberRemove(notification));
      break;
    case NotificationFrameAdd:
      if (!added) {
        if (std::shared_ptr<CFrameAdd> add = ProcessFrameAdd(notification)) {
          tasks.push_back(FrameAddedTask(add));
          list.frameAdds.emplace(frameKey, std::move(add));
        }
      }
      break;
    case NotificationFrameRemove:
      if (!added) {
        tasks.push_back(ProcessFrameRemove(notification));
      } else if (notification.HasData()) {
        // The row is known only once the add has run: looked up now, a
        // photo new here would not be found, and would stay once added.
        frameAdd->second->storedRowWanted = true;
        tasks.push_back(AddedFrameRemovedTask(frameAdd->second));
      }
      break;
    case NotificationFrameUpdate:
      if (!added) {
        tasks.push_back(ProcessFrameUpdate(notification));
      } else {
        FoldFrameUpdate(*frameAdd->second, item);
      }
      break;
    case NotificationFrameImage:
      if (!added) tasks.push_back(ProcessFrameImage(notification));
      break;
    case NotificationFrameThumb:
      if (!added) {
        tasks.push_back(ProcessFrameThumbnail(notification));
      } else if (notification.HasData()) {
        // Whether the photo was stored already is known only once its add
        // has run: a photo stored then brings its thumbnail with it.
        frameAdd->second->storedRowWanted = true;
        tasks.push_back(AddedFrameThumbnailTask(frameAdd->second));
      }
      break;
    case NotificationOwnership:
      tasks.push_back(ProcessOwnershipChange(proxy, notification));
      break;
    default:
      GetProcessLogger()->Warning("Unknown resource type in Notification...");
      break;
  }
}

void CNotificationPoll::RunTasks(CServerProxy& proxy, std::vector<Task>& tasks) {
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  // Not owned: the tasks run within this call.
  CStorageWatch watch(*m_spLocal, m_storageFailed);
  const std::shared_ptr<ILocalReplicator> local(std::shared_ptr<ILocalReplicator>(), &watch);
  // The fetch-first tasks need the proxy connected; a proxy that cannot
  // connect fails those alone, and the local tasks still run.
  std::unique_ptr<CProxyConnection> connection;
  try {
    connection = std::make_unique<CProxyConnection>(proxy, false);
  } catch (const CHttpException& e) {
    logger->Error("GetNotifications: the server could not be opened: %s", HttpExceptionText(e).c_str());
  }
  logger->Debug("Notification Queue Size: %d", static_cast<int>(tasks.size()));
  int number = 0;
  for (Task& slot : tasks) {
    logger->Debug("Executing NotificationItem:  %d...", ++number);
    const Task task = std::move(slot);
    if (!task) continue;
    try {
      // Nothing is stashed or reported for a notification: its two parts do
      // nothing, and the status is not looked at.
      (void)task->Execute(m_spRemote, local, nullptr, nullptr, false);
    } catch (const CServiceException& e) {
      logger->Error("Exception occurred in Notification processing, details:");
      e.Log();
      if (SQLException::isStorageFailure(e.code)) m_storageFailed = true;
    } catch (...) {
      logger->Error("Unknown exception occurred while executing notification item...");
    }
  }
}

void CNotificationPoll::SaveState(const std::string& versionTag) {
  m_spSession->SyncSequenceNumber();
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return;
  key.WriteString(kNotificationETagValue, versionTag);
  key.WriteString(kSequenceNumValue, m_spSession->GetSequenceNumber());
}

// Look-ups.

ULONG CNotificationPoll::LocalLoopId(const CNotificationItem& notification) {
  ULONG loopId = 0;
  m_loops.GetLocalLoopId(notification.GetLoopId(), loopId);
  return loopId;
}

ULONG CNotificationPoll::LocalFrameId(ULONG loopId, const CNotificationItem& notification) {
  ULONG frameId = 0;
  m_frames.GetLocalFrameId(loopId, notification.GetItemId(), frameId);
  return frameId;
}

// Loops.

CNotificationPoll::Task CNotificationPoll::ProcessSubscriptionAdd(const CNotificationItem& notification) {
  if (!NamesServerIds(notification, ItemIdOnly)) return nullptr;
  const ULONG serverLoopId = notification.GetItemId();
  ULONG loopId = 0;
  if (Found([&] { m_loops.GetLocalLoopId(serverLoopId, loopId); })) return nullptr;
  CLoopItem loop;
  loop.LOOP_ID = serverLoopId;
  return SubscriptionAddedTask(serverLoopId, loop);
}

CNotificationPoll::Task CNotificationPoll::ProcessSubscriptionRemove(const CNotificationItem& notification) {
  if (!NamesServerIds(notification, ItemIdOnly)) return nullptr;
  return Guarded([&] {
    ULONG loopId = 0;
    m_loops.GetLocalLoopId(notification.GetItemId(), loopId);
    return SubscriptionRemovedTask(loopId);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessLoopUpdate(const CNotificationItem& notification) {
  if (!NamesServerIds(notification, LoopIdOnly)) return nullptr;
  return Guarded([&] {
    auto loop = std::make_shared<CLoopItem>();
    m_loops.GetLoopById(LocalLoopId(notification), loop);
    if (!notification.HasData()) return LoopInfoTask(notification.GetLoopId(), *loop);
    notification.GetLoopItem(*loop);
    return LoopUpdatedTask(*loop);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessOwnershipChange(CServerProxy& proxy,
                                                                  const CNotificationItem& notification) {
  if (!NamesServerIds(notification, ItemIdOnly)) return nullptr;
  CLoopItem loop;
  {
    CProxyConnection connection(proxy, false);
    m_spRemote->GetLoopInfo(notification.GetItemId(), loop);
  }
  return LoopUpdatedTask(loop);
}

// Frames.

std::shared_ptr<CFrameAdd> CNotificationPoll::ProcessFrameAdd(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    auto add = std::make_shared<CFrameAdd>();
    CFrameItem& frame = add->frame;
    notification.GetFrameItem(frame);
    frame.LOOP_ID = notification.GetLoopId();
    // A photo of a loop that is not here yet (joined in the same answer)
    // comes with the loop, and is no news of its own. Whether the photo is
    // here already is for its task to find out, once: a task before it in
    // the answer may store it.
    add->notify = Found([&] { LocalLoopId(notification); });
    GetProcessLogger()->Info("ProcessFrameAdd: LoopId: %d [%d], FrameId: %d [%d]",
                             static_cast<int>(notification.GetLoopId()), static_cast<int>(frame.LOOP_ID),
                             static_cast<int>(notification.GetItemId()), static_cast<int>(frame.FRAME_ID));
    return add;
  });
}

void CNotificationPoll::FoldFrameUpdate(CFrameAdd& add, const std::shared_ptr<CNotificationItem>& update) {
  // An update that gives nothing leaves the add as it was: otherwise the
  // photo is never added.
  if (!update->HasData()) return;
  Guarded([&] {
    // The photo is added once, as the update left it; a photo stored
    // already gets the update over its row, as an update alone would.
    CFrameItem updated(add.frame);
    update->GetFrameItem(updated);
    add.frame.Assign(updated);
    add.update = [earlier = std::move(add.update), update](CFrameItem& frame) {
      if (earlier) earlier(frame);
      update->GetFrameItem(frame);
    };
    return true;
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessFrameUpdate(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    const ULONG loopId = LocalLoopId(notification);
    auto frame = std::make_shared<CFrameItem>();
    m_frames.GetFrameById(loopId, LocalFrameId(loopId, notification), frame);
    notification.GetFrameItem(*frame);
    return FrameUpdatedTask(*frame);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessFrameImage(const CNotificationItem&) {
  // A changed full image is fetched when the user next opens the photo.
  return nullptr;
}

CNotificationPoll::Task CNotificationPoll::ProcessFrameThumbnail(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    const ULONG loopId = LocalLoopId(notification);
    const ULONG frameId = LocalFrameId(loopId, notification);
    m_frames.GetFrameById(loopId, frameId, std::make_shared<CFrameItem>());
    return FrameThumbnailTask(loopId, frameId);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessFrameRemove(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    const ULONG loopId = LocalLoopId(notification);
    return FrameRemovedTask(loopId, LocalFrameId(loopId, notification));
  });
}

// Comments.

CNotificationPoll::Task CNotificationPoll::ProcessCommentAdd(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&]() -> Task {
    CCommentItem comment;
    notification.GetCommentItem(comment);
    comment.LOOP_ID = notification.GetLoopId();
    ULONG loopId = 0;
    ULONG frameId = 0;
    ULONG commentId = 0;
    const bool loopStored = Found([&] { loopId = LocalLoopId(notification); });
    if (loopStored && Found([&] {
          m_frames.GetLocalFrameId(loopId, comment.FRAME_ID, frameId);
          m_comments.GetLocalCommentId(loopId, notification.GetItemId(), commentId);
        })) {
      return nullptr;
    }
    return CommentAddedTask(comment, loopStored);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessCommentRemove(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    ULONG commentId = 0;
    m_comments.GetLocalCommentId(LocalLoopId(notification), notification.GetItemId(), commentId);
    auto comment = std::make_shared<CCommentItem>();
    m_comments.GetCommentById(commentId, comment);
    return CommentRemovedTask(comment->LOOP_ID, comment->FRAME_ID, comment->LOCAL_ID);
  });
}

// Members.

CNotificationPoll::Task CNotificationPoll::ProcessSubscriberAdd(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&]() -> Task {
    CSubscriber member;
    notification.GetSubscriber(member);
    member.LOOP_ID = notification.GetLoopId();
    ULONG memberId = 0;
    if (Found([&] { m_members.GetLocalSubscriberId(LocalLoopId(notification), member.SUBSCRIBER_ID, memberId); })) {
      return nullptr;
    }
    return SubscriberAddedTask(member);
  });
}

CNotificationPoll::Task CNotificationPoll::ProcessSubscriberRemove(const CNotificationItem& notification) {
  if (!notification.HasData() || !NamesServerIds(notification, LoopAndItemIds)) return nullptr;
  return Guarded([&] {
    const ULONG loopId = LocalLoopId(notification);
    ULONG memberId = 0;
    m_members.GetLocalSubscriberId(loopId, notification.GetItemId(), memberId);
    return SubscriberRemovedTask(loopId, memberId);
  });
}
