#include "stores/StoreSupport.h"

#include <ctime>

#include "requests/ReplicationQueueInterface.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/StoreSite.h"

namespace stores {

namespace {

UINT MessageOf(EStoreError error) {
  switch (error) {
    case ErrorLoopNotStored:
      return 101;
    case ErrorRemoteLoopNotStored:
      return 106;
    case ErrorFrameNotStored:
      return 142;
    case ErrorRemoteFrameNotStored:
      return 117;
    case ErrorSubscriberNotStored:
      return 103;
    case ErrorSubscriberNotCreated:
      return 119;
    case ErrorCommentNotStored:
      return 105;
    case ErrorOffline:
      return 123;
  }
  return 0;
}

IReplicationQueue* GetQueue() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetReplicationQueue() : nullptr;
}

}  // namespace

CServiceException StoreError(EStoreError error) { return CServiceException(error, MessageOf(error)); }

std::shared_ptr<Connection> GetConnection() {
  IStoreSite* site = GetStoreSite();
  std::shared_ptr<CZbDataSource> dataSource = site ? site->GetDataSource() : nullptr;
  if (!dataSource) throw SQLException(SQLITE_INTERNAL);
  return dataSource->GetConnection();
}

CServiceException DatabaseFailure(const SQLException& e) {
  e.log();
  return CServiceException(e.getErrorCode(), e.getMessage());
}

void CheckAdmission() {
  IReplicationQueue* queue = GetQueue();
  if (queue && !queue->CanQueueRequest()) throw StoreError(ErrorOffline);
}

void QueueRequest(KeyedRequest request) {
  if (IReplicationQueue* queue = GetQueue()) queue->AddRequest(request.key, std::move(request.request));
}

IBrokerEvents* GetBrokerEvents() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetBrokerEvents() : nullptr;
}

CImageCacheManager* ThumbCache() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetThumbCache() : nullptr;
}

CImageCacheManager* ZoomCache() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetZoomCache() : nullptr;
}

LONG CurrentDate() { return static_cast<LONG>(std::time(nullptr)); }

}  // namespace stores
