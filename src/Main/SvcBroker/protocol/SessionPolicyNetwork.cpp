#include "protocol/SessionPolicyNetwork.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "protocol/HttpResponse.h"
#include "protocol/HttpService.h"
#include "protocol/JsonCodec.h"
#include "protocol/NotificationItem.h"
#include "protocol/ServerProxyVerbs.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"

namespace {

constexpr int kServerListAttempts = 5;
constexpr const char* kRegistrationError =
    "A client registration was received with a client ID of 0 or an invalid location header.";

std::mutex g_pauseMutex;
std::function<void(DWORD)> g_pauseForTesting;

void Pause(DWORD milliseconds) {
  std::function<void(DWORD)> pause;
  {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    pause = g_pauseForTesting;
  }
  if (pause) {
    pause(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

// The path of a registration's Location: from the first "/" after "://", or
// the whole text when it is a path already. Empty when there is none.
std::string LocationPath(const std::string& location) {
  if (location.empty()) return std::string();
  // A bare path would otherwise be searched from its third character and
  // lose its "/clients" prefix.
  if (location[0] == '/') return location;
  size_t scheme = location.find("://");
  size_t start = scheme != std::string::npos ? location.find('/', scheme + 3)
                                             : (location.size() > 2 ? location.find('/', 2) : std::string::npos);
  return start == std::string::npos ? std::string() : location.substr(start);
}

// The body of the site's server list, asked for up to five times while the
// site refuses the signature; empty after five refusals. A refusal that
// brings a key puts it in force; one without tries a candidate key once.
std::string FetchServerList(CSessionPolicy& session, IHttpService& service, const std::string& path) {
  for (int attempt = 0; attempt < kServerListAttempts; ++attempt) {
    try {
      std::shared_ptr<IHttpResponse> response = get_server_list_response(session, service, path);
      // The site accepted the signature: a candidate under trial is the key.
      session.AdoptTriedKey();
      session.SetSequenceNumber(response->GetHeader("X-ZB-SN"));
      session.SetSecretKey(response->GetHeader("X-ZB-MS"));
      return ReadResponseBody(*response);
    } catch (const CAuthException& conflict) {
      Pause(200 + static_cast<DWORD>(std::rand() % 301));
      session.SetSequenceNumber(conflict.GetSequenceNumber());
      if (!conflict.GetSecretKey().empty()) {
        session.SetSecretKey(conflict.GetSecretKey());
      } else {
        // The site refused without a key of its own. A key a data server
        // offered is tried once; refused as well, it was never the
        // service's, and the key in force signs again.
        if (!session.RejectTriedKey()) session.TryCandidateKey();
      }
    }
  }
  // After five refusals the body is empty, which fails as not JSON.
  return std::string();
}

}  // namespace

void SetServerListPauseForTesting(std::function<void(DWORD)> pause) {
  std::lock_guard<std::mutex> lock(g_pauseMutex);
  g_pauseForTesting = std::move(pause);
}

ULONG RegisterSessionClient(CSessionPolicy& session) {
  std::shared_ptr<IHttpService> service = session.CreateService(true);
  std::shared_ptr<IHttpResponse> response = post_registration(session, *service);

  // The key is a secret: the body that may carry it is read without logging.
  std::string key = response->GetHeader("X-ZB-MS");
  if (key.empty()) key = ReadResponseBody(*response, false);
  session.SetSecretKey(key);
  session.SetSequenceNumber(response->GetHeader("X-ZB-SN"));

  const std::string path = LocationPath(response->GetHeader("Location"));
  if (path.empty()) ThrowProtocolError(kRegistrationError);
  ULONG clientId = 0, loopId = 0, frameId = 0;
  ENotificationKind kind;
  try {
    kind = ParseNotificationPath(UpdateAdd, path, clientId, loopId, frameId);
  } catch (const std::invalid_argument&) {
    ThrowProtocolError(kRegistrationError);
  }
  if (clientId == 0 || kind != NotificationClient) ThrowProtocolError(kRegistrationError);
  return clientId;
}

void RefreshSessionServerList(CSessionPolicy& session) {
  std::shared_ptr<IHttpService> service = session.CreateService(true);
  const std::string path = "/clients/" + std::to_string(session.GetClientId()) + "/servers";
  // A trial an earlier refresh began is begun again: its first request
  // would go out with a counter that may have gone stale since.
  session.SuspendKeyTrial();
  try {
    session.ReplaceServerList(ParseServerList(FetchServerList(session, *service, path)));
  } catch (...) {
    // A trial the site never decided (a reset, a busy or failing site, an
    // answer that could not be read) ends here: the candidate is unproven,
    // so the key in force signs every request until the next refresh tries
    // it again.
    session.SuspendKeyTrial();
    throw;
  }
}

ULONG CSessionPolicy::RegisterClient() { return RegisterSessionClient(*this); }

void CSessionPolicy::RefreshServerList() { RefreshSessionServerList(*this); }
