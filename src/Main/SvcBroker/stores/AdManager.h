// CAdManager: the advertising client. It asks the advertising server for an
// ad, downloads the ad's image into the ad cache folder with one row per ad
// in ZB_TAB_AD_FRAME, hands out a cached ad when the machine is offline, the
// server cannot be reached or has no ad, and reports print clicks. It talks
// plain HTTP with connection settings of its own (unsigned, cookies on,
// redirects not followed); the user's connection settings and the session
// do not apply to ads.
//
// Five kinds of ad have a list each, oldest first: "thumb" and "zoom" (40
// kept, handed out in turn) and "org", "public" and "msg" (10 kept, the
// oldest handed out). Ads of any other kind are stored but never handed out
// from the cache.
//
// Thread rules: the main thread (the broker's methods) and the popup's ad
// worker call it at once. m_listMutex guards the lists and the rotation
// positions; it is held while an id is picked and its row read, from an
// insert through its eviction, and for a whole refill, never while the
// network is used. Each thread works on its own database connection, which
// it opened before its first call.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "model/UserProfile.h"
#include "protocol/HttpConnectionSettings.h"
#include "win32/WinTypes.h"

class IHttpResponse;

class CAdManager {
 public:
  // What the cache and the server give for one ad.
  struct CAd {
    std::string caption;
    std::string clickUrl;
    std::string imagePath;  // full path of the image file in the ad folder
  };

  // The ad kinds that have a list, in the order LoadCachedAds fills them.
  static constexpr size_t kKindCount = 5;

  // Reads the advertising server's host and port (`AdHost`, `AdPort` under
  // HKLM "SOFTWARE\Zembla Player"; no host: ads come from the cache only)
  // and takes the ad folder from the store site. The lists stay empty until
  // LoadCachedAds.
  CAdManager();
  CAdManager(const CAdManager&) = delete;
  CAdManager& operator=(const CAdManager&) = delete;
  virtual ~CAdManager();

  // A fresh ad of `kind` for the profile, or, when none can be had (offline,
  // no ad server, a transport failure, an answer other than 302, a failed
  // download), the cached ad GetCachedAdImage would give. `profile` is read
  // only during the call. The outputs are written only on success. Throws
  // CServiceException 1063 when there is neither.
  void GetAdImage(const CUserProfile& profile, const std::string& kind, ULONG size, ULONG loopId,
                  const std::string& keywords, std::string& caption, std::string& clickUrl, std::string& imagePath);

  // The next cached ad of `kind`; CServiceException 1063 when there is none.
  void GetCachedAdImage(const std::string& kind, std::string& caption, std::string& clickUrl, std::string& imagePath);

  // Tells the ad server that the loop was printed. Nothing when offline or
  // without an ad server; a failure is only logged. Never throws.
  void SetPrintClick(const CUserProfile& profile, ULONG loopId);

  // Refills the five lists from the table; the rotation positions stay.
  // Database failures are logged; what was read stays.
  void LoadCachedAds();

 private:
  // Asks the server and downloads the ad's image. False when there is no
  // fresh ad to hand out; `ad` is then untouched.
  bool FetchAd(const CUserProfile& profile, const std::string& kind, ULONG size, ULONG loopId,
               const std::string& keywords, CAd& ad);
  // The server's answer: true for a redirect to an ad. Throws CHttpException.
  bool RequestAd(const std::string& path, CAd& ad, std::string& imageUrl);
  // Downloads the image into its file and caches a new ad. False when the
  // download failed or a new file could not be recorded.
  bool DownloadAd(const std::string& kind, const std::string& imageUrl, CAd& ad);
  // Sends a GET with cookies to the ad server. Throws CHttpException.
  std::shared_ptr<IHttpResponse> SendGet(const std::string& path) const;
  // Whether ads may be asked for now: a server is set and the machine online.
  bool CanReachServer() const;
  // Where the image of `imageUrl` for `kind` is kept in the ad folder.
  std::string ImageFilePath(const std::string& imageUrl, const std::string& kind) const;

  // The next cached ad of `kind`; throws 1063 when there is none.
  CAd GetCachedAd(const std::string& kind);
  // The row of ad `id`; false when there is none or it cannot be read.
  bool GetCachedAdRow(DWORD id, CAd& ad);
  // Inserts the row and lists it under its kind, evicting the oldest ad of a
  // list grown past its limit. False when the row could not be inserted.
  bool CacheAd(const std::string& kind, const CAd& ad);
  // Deletes the ad's image file and row. Under m_listMutex.
  void EvictAd(DWORD id);
  // Appends the ids stored for `kind` to `ids`. Under m_listMutex.
  void LoadIdsByType(const char* kind, std::deque<DWORD>& ids);

  // Constant after construction.
  const std::string m_strAdFolder;
  CHttpConnectionSettings m_settings;

  // m_listMutex guards the state below.
  std::mutex m_listMutex;
  // Ad row ids per kind (in the order of the kinds table), oldest first.
  std::array<std::deque<DWORD>, kKindCount> m_lists;
  // Per kind, the index of the next ad to hand out; only the rotating kinds
  // ("thumb", "zoom") move theirs.
  std::array<ULONG, kKindCount> m_positions{};
};
