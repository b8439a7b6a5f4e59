// CServiceBrokerImpl: the store behind the broker's own methods, and the one
// store with state. It holds the user's profile, which it keeps in the
// user's registry and sends to the service, and the ad client. It queues the
// user's abuse reports, and hands the session, cache and setting operations
// on to the server module (IBrokerHost) and the ad operations to the ad
// client.
//
// Thread rules: every operation runs on the main thread, except GetAdImage,
// which the popup's ad worker also calls on its own thread. The member
// profile is therefore replaced by the main thread (SetUserProfile) while
// the worker may read it: both sides take m_profileMutex, and the ad client
// only ever sees a copy made under it, so it never sees a profile half
// assigned. The ad client guards its own lists.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "model/UserProfile.h"
#include "stores/AdManager.h"
#include "win32/WinTypes.h"

class IBrokerHost;

class CServiceBrokerImpl {
 public:
  // On the installed host (GetBrokerHost); throws std::logic_error when none
  // is installed. The member profile is loaded from the registry.
  CServiceBrokerImpl();
  // On `host`, which must outlive the store.
  explicit CServiceBrokerImpl(IBrokerHost& host);
  CServiceBrokerImpl(const CServiceBrokerImpl&) = delete;
  CServiceBrokerImpl& operator=(const CServiceBrokerImpl&) = delete;
  virtual ~CServiceBrokerImpl();

  // The profile and abuse reports.

  // Fills `profile` (not null) from HKCU "SOFTWARE\Zembla Player\UserProfile"
  // (a missing key leaves the fields as they were) and its income from the
  // `Partner` value ("ZB" by default), creating "SOFTWARE\Zembla Player" when
  // it is missing. Never fails, logs nothing.
  static void LoadUserProfile(const std::shared_ptr<CUserProfile>& profile);
  // Makes `profile` (not null) the member profile, writes it to the registry
  // and queues it for the service, without an admission check: a profile
  // change is queued even offline with a full queue. Throws CServiceException
  // 1051 when the profile key cannot be opened or created; the member
  // profile then already holds the new values and nothing is queued.
  void SetUserProfile(const std::shared_ptr<CUserProfile>& profile);
  // Queues an abuse report of the frame; each flag counts as set when it is
  // not zero. Throws CServiceException, logged, before anything is queued:
  // 1110 when the queue refuses new changes, 1001 for a loop that is not
  // stored, 1011 for a frame that is not stored in that loop, or a database
  // failure's code.
  void ReportAbuse(ULONG loopId, ULONG frameId, LONG adult, LONG offensive, LONG copyright, LONG other,
                   const std::string& message);
  // A copy of the member profile, made under the profile lock. Any thread.
  std::shared_ptr<CUserProfile> CopyUserProfile() const;

  // Forwarded to the server module, whose failures pass on unchanged.

  // Refills the ad client's lists first, so that a client that connects
  // finds the cached ads, then hands out a new session key.
  void Connect(ULONG* sessionKey);
  void Disconnect(ULONG sessionKey, LONG bExit);
  ULONG GetCacheUsage(ULONG* size);
  void ClearCache();
  void ApplySettingChanges();

  // Forwarded to the ad client with the member profile as loaded or last
  // set (not a fresh registry read). GetAdImage: any thread.
  void GetAdImage(const std::string& kind, ULONG size, ULONG loopId, const std::string& keywords, std::string& caption,
                  std::string& clickUrl, std::string& imagePath);
  void GetCachedAdImage(const std::string& kind, std::string& caption, std::string& clickUrl, std::string& imagePath);
  void SetPrintClick(ULONG loopId);

 private:
  // Not owned; outlives the store.
  IBrokerHost& m_host;

  // m_profileMutex guards the contents of the member profile (the pointer
  // itself is set once, by the constructor).
  mutable std::mutex m_profileMutex;
  std::shared_ptr<CUserProfile> m_spUserProfile;
  // Destroyed before the profile.
  CAdManager m_adManager;
};
