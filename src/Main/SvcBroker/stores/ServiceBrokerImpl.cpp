/*
 * Keeps the user's profile in memory and in the registry, and passes most other calls on to the
 * broker host or the ad manager. A new profile and an abuse report go out as queued requests, so
 * their callers do not wait for the service. The profile in memory is shared between calls and
 * guarded by m_profileMutex; the ad calls work on a copy of it. A host has to be installed before
 * the default constructor runs.
 */
#include "stores/ServiceBrokerImpl.h"

#include <stdexcept>

#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "model/AbuseReport.h"
#include "requests/RequestCatalogue.h"
#include "res/RegistrySettings.h"
#include "stores/BrokerHost.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/PartnerSetting.h"
#include "stores/StoreSupport.h"

namespace {

// Failure codes and their string-table texts; the codes reach clients.
constexpr int kNoRightsCode = 1051;
constexpr UINT kNoRightsString = 120;

// A missing host is a mistake in the program's start-up and not a failure for clients, hence a
// logic_error without a service code.
IBrokerHost& InstalledHost() {
  IBrokerHost* host = GetBrokerHost();
  if (!host) throw std::logic_error("no broker host is installed");
  return *host;
}

}  // namespace

CServiceBrokerImpl::CServiceBrokerImpl() : CServiceBrokerImpl(InstalledHost()) {}

// The profile is loaded without the lock, since no other thread can reach the object yet.
CServiceBrokerImpl::CServiceBrokerImpl(IBrokerHost& host) : m_host(host) {
  m_spUserProfile = std::make_shared<CUserProfile>();
  LoadUserProfile(m_spUserProfile);
}

CServiceBrokerImpl::~CServiceBrokerImpl() = default;

// The profile and abuse reports.

void CServiceBrokerImpl::LoadUserProfile(const std::shared_ptr<CUserProfile>& profile) {
  CRegistryKey key;
  // The key is opened but not created. Without it the fields keep the values the profile came
  // with; Income is read separately below in either case.
  if (key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, false)) {
    profile->FirstName = key.ReadWholeString(kFirstNameValue, "");
    profile->LastName = key.ReadWholeString(kLastNameValue, "");
    profile->Email = key.ReadWholeString(kEmailValue, "");
    profile->Country = key.ReadWholeString(kCountryValue, "");
    profile->ZipCode = key.ReadWholeString(kZipCodeValue, "");
    profile->Age = key.ReadWholeString(kAgeValue, "");
    // Only the low 16 bits count, which undoes the widening in SetUserProfile: -1 is stored as
    // 0xFFFFFFFF, masked to 0xFFFF and becomes -1 again.
    profile->Gender = static_cast<SHORT>(key.ReadDWORD(kGenderValue, 0) & 0xFFFF);
    key.Close();
  }
  (void)ReadPartner(profile->Income);
}

void CServiceBrokerImpl::SetUserProfile(const std::shared_ptr<CUserProfile>& profile) {
  {
    // The lock covers only the copy in memory, so CopyUserProfile never waits for the registry or
    // the queue.
    std::lock_guard<std::mutex> lock(m_profileMutex);
    m_spUserProfile->Assign(*profile);
  }
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, true)) {
    throw CServiceException(kNoRightsCode, kNoRightsString);
  }
  // A failing write goes unnoticed: the service still gets the profile.
  key.WriteString(kFirstNameValue, profile->FirstName);
  key.WriteString(kLastNameValue, profile->LastName);
  key.WriteString(kEmailValue, profile->Email);
  key.WriteString(kCountryValue, profile->Country);
  key.WriteString(kZipCodeValue, profile->ZipCode);
  key.WriteString(kAgeValue, profile->Age);
  // Widened through LONG so that the sign is kept: -1 becomes 0xFFFFFFFF.
  key.WriteDWORD(kGenderValue, static_cast<DWORD>(static_cast<LONG>(profile->Gender)));
  stores::QueueRequest(SetUserProfileRequest(*profile));
  key.Close();
}

void CServiceBrokerImpl::ReportAbuse(ULONG loopId, ULONG frameId, LONG adult, LONG offensive, LONG copyright,
                                     LONG other, const std::string& message) {
  try {
    // Comes before the lookups, so a call that is not admitted fails without touching the
    // database.
    stores::CheckAdmission();
    auto loop = std::make_shared<CLoopItem>();
    CLoopManagerImpl().GetLoopById(loopId, loop);
    auto frame = std::make_shared<CFrameItem>();
    CFrameManagerImpl().GetFrameById(loopId, frameId, frame);
    CAbuseReport report;
    report.SetFlags(adult != 0, offensive != 0, copyright != 0, other != 0);
    report.SetMessage(message);
    // The caller's ids are local; the request carries the service's ids from the two stored rows.
    stores::QueueRequest(ReportAbuseRequest(loop->LOOP_ID, frame->FRAME_ID, report));
  } catch (const CServiceException& e) {
    // Logged here and passed on unchanged; other exception types go through without this log
    // entry.
    e.Log();
    throw;
  }
}

std::shared_ptr<CUserProfile> CServiceBrokerImpl::CopyUserProfile() const {
  auto copy = std::make_shared<CUserProfile>();
  // Taken after the allocation and held just for the copying, so callers can use the result for as
  // long as they like without the lock.
  std::lock_guard<std::mutex> lock(m_profileMutex);
  copy->Assign(*m_spUserProfile);
  return copy;
}

// Forwarded to the server module.

void CServiceBrokerImpl::Connect(ULONG* sessionKey) {
  // The cached ads are loaded before the host connects; if loading throws, no connection is made.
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
  // A copy, so that a slow ad call does not block SetUserProfile.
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
