#include "stores/ServiceBrokerImpl.h"

#include <stdexcept>

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "model/AbuseReport.h"
#include "requests/ReplicationQueueInterface.h"
#include "requests/RequestCatalogue.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"
#include "stores/BrokerHost.h"
#include "stores/PartnerSetting.h"

namespace {

constexpr char kUserProfileKey[] = "SOFTWARE\\Zembla Player\\UserProfile";

// Failure codes and their string-table texts; the codes reach clients.
constexpr int kLoopMissingCode = 1001;
constexpr UINT kLoopMissingString = 101;
constexpr int kFrameMissingCode = 1011;
constexpr UINT kFrameMissingString = 142;
constexpr int kNoRightsCode = 1051;
constexpr UINT kNoRightsString = 120;
constexpr int kOfflineCode = 1110;
constexpr UINT kOfflineString = 123;

IBrokerHost& InstalledHost() {
  IBrokerHost* host = GetBrokerHost();
  if (!host) throw std::logic_error("no broker host is installed");
  return *host;
}

// The service's ids of a stored loop and of a frame stored in it; the same
// failures, with the same log lines, as reading the whole items.
// TODO(frame store issue): read through CLoopManagerImpl::GetLoopById and
// CFrameManagerImpl::GetFrameById once both stores exist.
ULONG GetServerLoopId(Connection& connection, ULONG loopId) {
  std::shared_ptr<PreparedStatement> statement =
      connection.prepareStatement("SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = ?");
  statement->setInt(1, static_cast<int>(loopId));
  std::shared_ptr<ResultSet> rows = statement->executeQuery();
  if (!rows->next()) {
    GetProcessLogger()->Error("Failed to get local Loop Item, LoopId: %d", static_cast<int>(loopId));
    throw CServiceException(kLoopMissingCode, kLoopMissingString);
  }
  return static_cast<ULONG>(rows->getInt(1));
}

ULONG GetServerFrameId(Connection& connection, ULONG loopId, ULONG frameId) {
  std::shared_ptr<PreparedStatement> statement =
      connection.prepareStatement("SELECT FRAME_ID FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND LOCAL_ID = ?");
  statement->setInt(1, static_cast<int>(loopId));
  statement->setInt(2, static_cast<int>(frameId));
  std::shared_ptr<ResultSet> rows = statement->executeQuery();
  if (!rows->next()) {
    GetProcessLogger()->Error("Failed to get local Frame Item, For LoopId: %d, FrameId %d", static_cast<int>(loopId),
                              static_cast<int>(frameId));
    throw CServiceException(kFrameMissingCode, kFrameMissingString);
  }
  return static_cast<ULONG>(rows->getInt(1));
}

}  // namespace

CServiceBrokerImpl::CServiceBrokerImpl() : CServiceBrokerImpl(InstalledHost()) {}

CServiceBrokerImpl::CServiceBrokerImpl(IBrokerHost& host) : m_host(host), m_adManager(host) {
  m_spUserProfile = std::make_shared<CUserProfile>();
  LoadUserProfile(m_spUserProfile);
}

CServiceBrokerImpl::~CServiceBrokerImpl() = default;

// The profile and abuse reports.

void CServiceBrokerImpl::LoadUserProfile(const std::shared_ptr<CUserProfile>& profile) {
  CRegistryKey key;
  if (key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, false)) {
    profile->FirstName = key.ReadString("FirstName", "");
    profile->LastName = key.ReadString("LastName", "");
    profile->Email = key.ReadString("Email", "");
    profile->Country = key.ReadString("Country", "");
    profile->ZipCode = key.ReadString("ZipCode", "");
    profile->Age = key.ReadString("Age", "");
    profile->Gender = static_cast<SHORT>(key.ReadDWORD("Gender", 0) & 0xFFFF);
    key.Close();
  }
  (void)ReadPartner(profile->Income);
}

void CServiceBrokerImpl::SetUserProfile(const std::shared_ptr<CUserProfile>& profile) {
  {
    std::lock_guard<std::mutex> lock(m_profileMutex);
    m_spUserProfile->Assign(*profile);
  }
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, true)) {
    throw CServiceException(kNoRightsCode, kNoRightsString);
  }
  // A failing write goes unnoticed: the service still gets the profile.
  key.WriteString("FirstName", profile->FirstName);
  key.WriteString("LastName", profile->LastName);
  key.WriteString("Email", profile->Email);
  key.WriteString("Country", profile->Country);
  key.WriteString("ZipCode", profile->ZipCode);
  key.WriteString("Age", profile->Age);
  key.WriteDWORD("Gender", static_cast<DWORD>(static_cast<LONG>(profile->Gender)));
  Queue(SetUserProfileRequest(*profile));
  key.Close();
}

void CServiceBrokerImpl::ReportAbuse(ULONG loopId, ULONG frameId, LONG adult, LONG offensive, LONG copyright,
                                     LONG other, const std::string& message) {
  try {
    IReplicationQueue* queue = m_host.GetReplicationQueue();
    if (queue && !queue->CanQueueRequest()) throw CServiceException(kOfflineCode, kOfflineString);
    ULONG serverLoopId = 0;
    ULONG serverFrameId = 0;
    try {
      std::shared_ptr<Connection> connection = GetStoreConnection(m_host);
      serverLoopId = GetServerLoopId(*connection, loopId);
      serverFrameId = GetServerFrameId(*connection, loopId, frameId);
    } catch (const SQLException& e) {
      e.log();
      throw CServiceException(e.getErrorCode(), e.getMessage());
    }
    CAbuseReport report;
    report.SetFlags(adult != 0, offensive != 0, copyright != 0, other != 0);
    report.SetMessage(message);
    Queue(ReportAbuseRequest(serverLoopId, serverFrameId, report));
  } catch (const CServiceException& e) {
    e.Log();
    throw;
  }
}

std::shared_ptr<CUserProfile> CServiceBrokerImpl::CopyUserProfile() const {
  auto copy = std::make_shared<CUserProfile>();
  std::lock_guard<std::mutex> lock(m_profileMutex);
  copy->Assign(*m_spUserProfile);
  return copy;
}

// Forwarded to the server module.

void CServiceBrokerImpl::Connect(ULONG* sessionKey) {
  m_adManager.LoadCachedAds();
  m_host.Connect(sessionKey);
}

void CServiceBrokerImpl::Disconnect(ULONG sessionKey, LONG bExit) { m_host.Disconnect(sessionKey, bExit); }

ULONG CServiceBrokerImpl::GetCacheUsage(ULONG* size) { return m_host.GetCacheUsage(size); }

void CServiceBrokerImpl::ClearCache() { m_host.ClearCache(); }

void CServiceBrokerImpl::ApplySettingChanges() { m_host.ApplySettingChanges(); }

// Forwarded to the ad client.

void CServiceBrokerImpl::GetAdImage(const std::string& kind, ULONG size, ULONG loopId, const std::string& keywords,
                                    std::string& caption, std::string& clickUrl, std::string& imagePath) {
  std::shared_ptr<CUserProfile> profile = CopyUserProfile();
  m_adManager.GetAdImage(*profile, kind, size, loopId, keywords, caption, clickUrl, imagePath);
}

void CServiceBrokerImpl::GetCachedAdImage(const std::string& kind, std::string& caption, std::string& clickUrl,
                                          std::string& imagePath) {
  m_adManager.GetCachedAdImage(kind, caption, clickUrl, imagePath);
}

void CServiceBrokerImpl::SetPrintClick(ULONG loopId) {
  std::shared_ptr<CUserProfile> profile = CopyUserProfile();
  m_adManager.SetPrintClick(*profile, loopId);
}

void CServiceBrokerImpl::Queue(const KeyedRequest& request) {
  IReplicationQueue* queue = m_host.GetReplicationQueue();
  if (queue) queue->AddRequest(request.key, request.request);
}
