#include "stores/AdManager.h"

#include <unistd.h>

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "net/Connectivity.h"
#include "net/UrlDownload.h"
#include "protocol/HttpException.h"
#include "protocol/HttpRequest.h"
#include "protocol/HttpResponse.h"
#include "protocol/HttpService.h"
#include "res/RegistrySettings.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"
#include "stores/PartnerSetting.h"
#include "stores/StoreSite.h"
#include "stores/StoreSupport.h"

namespace {

// The kinds with a list, in the order of m_lists, with the list length
// after which the oldest ad is evicted.
struct SAdKind {
  const char* name;
  size_t limit;
  bool rotates;  // handed out in turn; the others always give their oldest
};

constexpr SAdKind kKinds[CAdManager::kKindCount] = {
    {"thumb", 40, true}, {"zoom", 40, true}, {"org", 10, false}, {"public", 10, false}, {"msg", 10, false},
};

constexpr char kUserAgent[] = "Zembla Player 1.0";

// No cached ad of the kind.
constexpr int kAdCacheFailureCode = 1063;
constexpr UINT kAdCacheFailureString = 129;

constexpr char kSelectAdSql[] = "SELECT * FROM ZB_TAB_AD_FRAME WHERE LOCAL_ID = ?";
constexpr char kDeleteAdSql[] = "DELETE FROM ZB_TAB_AD_FRAME WHERE LOCAL_ID = ?";
constexpr char kSelectIdsByTypeSql[] = "SELECT LOCAL_ID FROM ZB_TAB_AD_FRAME WHERE AD_TYPE = ?";
constexpr char kInsertAdSql[] =
    "INSERT INTO ZB_TAB_AD_FRAME(AD_TYPE, CAPTION, CLICK_URL, AD_IMAGE_PATH) VALUES(?,?,?,?)";

// The index of `kind` in kKinds; kKindCount for any other kind.
size_t KindIndex(const std::string& kind) {
  for (size_t i = 0; i < CAdManager::kKindCount; ++i) {
    if (kind == kKinds[i].name) return i;
  }
  return CAdManager::kKindCount;
}

bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A text as one segment of a request path. Texts come from the user's
// profile and from callers, so a "/" or "?" in one must not change the
// path's shape: everything but the unreserved characters is
// percent-encoded, which leaves ordinary values byte for byte as they are.
std::string EncodePathText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

// The kind as part of a file name. The kind comes from the caller: anything
// but letters, digits, "_" and "-" becomes "_", so no kind names another
// folder.
std::string KindForFileName(const std::string& kind) {
  std::string name = kind;
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!IsAsciiLetterOrDigit(u) && c != '_' && c != '-') c = '_';
  }
  return name;
}

// The part of both request paths that describes the user and the page: the
// age cut to two characters, the gender letter ('m' only for 1), the zip
// code, the client, the loop (as "lid" and as "pageid") and the keywords.
// Numbers go out as signed decimals, as the server has always read them.
std::string UserPath(const CUserProfile& profile, ULONG clientId, ULONG loopId, const std::string& keywords) {
  std::string age = profile.GetAge();
  if (age.size() > 2) age.resize(2);
  const std::string loop = std::to_string(static_cast<int>(loopId));
  std::string path = "/age=" + EncodePathText(age);
  path += "/gender=";
  path += profile.Gender == 1 ? 'm' : 'f';
  path += "/zip_code=" + EncodePathText(profile.GetZipCode());
  path += "/pid=" + std::to_string(static_cast<int>(clientId));
  path += "/lid=" + loop + "/pageid=" + loop;
  path += "/keyword=" + EncodePathText(keywords);
  return path;
}

// The machine's ad server port, as the port of the data servers is read: a
// value outside the port range is a broken setting and the default stands.
WORD ToPort(DWORD value) { return value >= 1 && value <= 65535 ? static_cast<WORD>(value) : kDefaultAdPort; }

std::string AdCacheFolder() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetAdCacheFolder() : std::string();
}

ULONG ClientId() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetClientId() : 0;
}

}  // namespace

CAdManager::CAdManager() : m_strAdFolder(AdCacheFolder()) {
  std::string adHost;
  DWORD adPort = kDefaultAdPort;
  CRegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false)) {
    adHost = key.ReadString(kAdHostValue, "");
    adPort = key.ReadDWORD(kAdPortValue, kDefaultAdPort);
  }
  m_settings.SetUserAgent(kUserAgent);
  m_settings.SetServerHost(adHost);
  m_settings.SetServerPort(ToPort(adPort));
  m_settings.SetConnectionType(CHttpConnectionSettings::ConnectionTypeSystem);
}

CAdManager::~CAdManager() = default;

void CAdManager::GetAdImage(const CUserProfile& profile, const std::string& kind, ULONG size, ULONG loopId,
                            const std::string& keywords, std::string& caption, std::string& clickUrl,
                            std::string& imagePath) {
  CAd ad;
  if (!FetchAd(profile, kind, size, loopId, keywords, ad)) ad = GetCachedAd(kind);
  caption = ad.caption;
  clickUrl = ad.clickUrl;
  imagePath = ad.imagePath;
}

void CAdManager::GetCachedAdImage(const std::string& kind, std::string& caption, std::string& clickUrl,
                                  std::string& imagePath) {
  CAd ad = GetCachedAd(kind);
  caption = ad.caption;
  clickUrl = ad.clickUrl;
  imagePath = ad.imagePath;
}

void CAdManager::SetPrintClick(const CUserProfile& profile, ULONG loopId) {
  if (!CanReachServer()) return;
  const std::string path =
      "/xserver/site=print_click/area=/aamsz=1x1" + UserPath(profile, ClientId(), loopId, std::string());
  try {
    (void)SendGet(path);
  } catch (const CHttpException& e) {
    // The click is a courtesy to the ad server; the caller printed anyway.
    GetProcessLogger()->Error("SetPrintClick failed, HTTP Exception: %s", HttpExceptionText(e).c_str());
    return;
  }
  GetProcessLogger()->Debug("SetPrintClick: %s", path.c_str());
}

void CAdManager::LoadCachedAds() {
  std::lock_guard<std::mutex> lock(m_listMutex);
  for (size_t i = 0; i < kKindCount; ++i) {
    m_lists[i].clear();
    LoadIdsByType(kKinds[i].name, m_lists[i]);
  }
}

// Fresh ads.

bool CAdManager::FetchAd(const CUserProfile& profile, const std::string& kind, ULONG size, ULONG loopId,
                         const std::string& keywords, CAd& ad) {
  if (!CanReachServer()) return false;
  std::string partner = "ZB";
  (void)ReadPartner(partner);
  const std::string path = "/xserver/site=" + EncodePathText(partner) + "/area=" + EncodePathText(kind) +
                           "/aamsz=" + std::to_string(static_cast<int>(size)) +
                           UserPath(profile, ClientId(), loopId, keywords);
  CAd fresh;
  std::string imageUrl;
  try {
    if (!RequestAd(path, fresh, imageUrl)) return false;
  } catch (const CHttpException& e) {
    // A server that is down while the machine is online is no different
    // for the caller from being offline: the cached ad answers.
    GetProcessLogger()->Error("AdImage request failed, HTTP Exception: %s", HttpExceptionText(e).c_str());
    return false;
  }
  if (!DownloadAd(kind, imageUrl, fresh)) return false;
  GetProcessLogger()->Debug("AdCaption: %s", fresh.caption.c_str());
  GetProcessLogger()->Debug("AdClickUrl: %s", fresh.clickUrl.c_str());
  ad = fresh;
  return true;
}

bool CAdManager::RequestAd(const std::string& path, CAd& ad, std::string& imageUrl) {
  std::shared_ptr<IHttpResponse> response = SendGet(path);
  if (response->GetStatusCode() != 302) return false;
  ad.caption = response->GetHeader("x-zb-caption");
  ad.clickUrl = response->GetHeader("x-zb-clickurl");
  imageUrl = response->GetHeader("Location");
  return true;
}

bool CAdManager::DownloadAd(const std::string& kind, const std::string& imageUrl, CAd& ad) {
  const std::string file = ImageFilePath(imageUrl, kind);
  const bool existed = ::access(file.c_str(), F_OK) == 0;
  // The download goes to a temporary file beside `file` that replaces it
  // only when complete, so a failure leaves a cached image as it was; only
  // http and https addresses are fetched.
  const HRESULT result = URLDownloadToFileA(nullptr, imageUrl.c_str(), file.c_str(), 0, nullptr);
  if (FAILED(result)) {
    const std::string text = "Download failed. " + GetDownloadResultText(result);
    GetProcessLogger()->Error("AdImage %s", text.c_str());
    GetProcessLogger()->Error("AdImage Download failed");
    return false;
  }
  ad.imagePath = file;
  // A file that was there already has its row: it was only refreshed.
  return existed || CacheAd(kind, ad);
}

std::shared_ptr<IHttpResponse> CAdManager::SendGet(const std::string& path) const {
  std::shared_ptr<IHttpService> service = m_settings.CreateService(false);
  std::shared_ptr<IHttpRequest> request = service->CreateRequest();
  request->SetVerb(HttpVerbGet);
  request->SetPath(path.c_str());
  request->SetCookies(true);
  return request->Send();
}

bool CAdManager::CanReachServer() const {
  return !m_settings.GetServerHost().empty() && InternetGetConnectedState(nullptr, 0);
}

std::string CAdManager::ImageFilePath(const std::string& imageUrl, const std::string& kind) const {
  // The image's name: its address after the last "/", "\" or ":", without
  // its last extension. None of those separators is left in it.
  std::string name = imageUrl;
  const size_t separator = name.find_last_of("/\\:");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);

  std::string path = m_strAdFolder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + "_" + KindForFileName(kind);
}

// The cache.

CAdManager::CAd CAdManager::GetCachedAd(const std::string& kind) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  const size_t index = KindIndex(kind);
  CAd ad;
  bool found = false;
  if (index < kKindCount && !m_lists[index].empty()) {
    const std::deque<DWORD>& ids = m_lists[index];
    size_t pick = 0;
    if (kKinds[index].rotates) {
      ULONG& position = m_positions[index];
      pick = position < ids.size() ? position : 0;
      position = pick + 1 < ids.size() ? static_cast<ULONG>(pick + 1) : 0;
    }
    found = GetCachedAdRow(ids[pick], ad);
  }
  if (!found) throw CServiceException(kAdCacheFailureCode, kAdCacheFailureString);
  return ad;
}

bool CAdManager::GetCachedAdRow(DWORD id, CAd& ad) {
  try {
    std::shared_ptr<Connection> connection = stores::GetConnection();
    std::shared_ptr<PreparedStatement> statement = connection->prepareStatement(kSelectAdSql);
    statement->setInt(1, static_cast<int>(id));
    std::shared_ptr<ResultSet> rows = statement->executeQuery();
    if (!rows->next()) return false;
    ad.caption = rows->getString(3);
    ad.clickUrl = rows->getString(4);
    ad.imagePath = rows->getString(5);
    return true;
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to get cached ad for AdId [%d]...", static_cast<int>(id));
    e.log();
    return false;
  }
}

bool CAdManager::CacheAd(const std::string& kind, const CAd& ad) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  bool cached = false;
  try {
    std::shared_ptr<Connection> connection = stores::GetConnection();
    std::shared_ptr<PreparedStatement> statement = connection->prepareStatement(kInsertAdSql);
    statement->setString(1, kind);
    statement->setString(2, ad.caption);
    statement->setString(3, ad.clickUrl);
    statement->setString(4, ad.imagePath);
    if (statement->execute() == 0) {
      GetProcessLogger()->Error("Failed to cache Ad Frame");
    } else {
      cached = true;
      const size_t index = KindIndex(kind);
      if (index < kKindCount) {
        std::deque<DWORD>& ids = m_lists[index];
        ids.push_back(static_cast<DWORD>(connection->getLastInsertRowId()));
        if (ids.size() > kKinds[index].limit) {
          EvictAd(ids.front());
          ids.pop_front();
        }
      }
    }
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to cache Ad Frame, Exception:");
    e.log();
  } catch (const CServiceException& e) {
    GetProcessLogger()->Error("Failed to cache Ad Frame, Exception:");
    e.Log();
  }
  // A file without its row would never be handed out or evicted: it would
  // stay in the folder for good.
  if (!cached) (void)::unlink(ad.imagePath.c_str());
  return cached;
}

void CAdManager::EvictAd(DWORD id) {
  CAd ad;
  if (!GetCachedAdRow(id, ad)) return;
  GetProcessLogger()->Debug("Deleting AdFrame image at [%s]...", ad.imagePath.c_str());
  (void)::unlink(ad.imagePath.c_str());
  try {
    std::shared_ptr<Connection> connection = stores::GetConnection();
    std::shared_ptr<PreparedStatement> statement = connection->prepareStatement(kDeleteAdSql);
    statement->setInt(1, static_cast<int>(id));
    (void)statement->execute();
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to delete AdFrame for ID [%d]...", static_cast<int>(id));
    e.log();
  }
}

void CAdManager::LoadIdsByType(const char* kind, std::deque<DWORD>& ids) {
  try {
    std::shared_ptr<Connection> connection = stores::GetConnection();
    std::shared_ptr<PreparedStatement> statement = connection->prepareStatement(kSelectIdsByTypeSql);
    statement->setString(1, kind);
    std::shared_ptr<ResultSet> rows = statement->executeQuery();
    while (rows->next()) ids.push_back(static_cast<DWORD>(rows->getInt(1)));
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to load cached ads for AdType [%s]...", kind);
    e.log();
  }
}
