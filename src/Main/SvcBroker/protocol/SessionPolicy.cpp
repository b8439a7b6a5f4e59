#include "protocol/SessionPolicy.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/ProcessLogger.h"
#include "protocol/HttpRequest.h"
#include "protocol/HttpService.h"

CSessionPolicy::CSessionPolicy() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

CSessionPolicy::~CSessionPolicy() = default;

void CSessionPolicy::SetClientId(ULONG clientId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nClientId = clientId;
  if (!m_pSigningState) m_pSigningState = InitSigningState(&m_signingContext);
}

ULONG CSessionPolicy::GetClientId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nClientId;
}

void CSessionPolicy::SetSecretKey(const std::string& secretKey) {
  if (secretKey.empty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before the client id there is no context to check the key against; the
    // text is kept for the moment one exists.
    if (!m_pSigningState) {
      m_strSecretKey = secretKey;
      return;
    }
    if (SetSigningKey(m_pSigningState, secretKey.c_str()) == 0) {
      m_strSecretKey = secretKey;
      m_strCandidateKey.clear();
      m_bTryingCandidate = false;
      return;
    }
    // The context may hold a candidate under trial, and a failed decode
    // leaves part of the bad key in it: the key in force signs again.
    if (!m_strSecretKey.empty()) SetSigningKey(m_pSigningState, m_strSecretKey.c_str());
    m_bTryingCandidate = false;
  }
  // A key that does not decode to 20 bytes would break every later signature
  // until the client registered again: the old key stays. The text is a
  // secret, so only its length is logged.
  GetProcessLogger()->Warning("Ignoring a secret key from the service that is not a 20-byte key (%zu characters)",
                              secretKey.size());
}

void CSessionPolicy::OfferSecretKey(const std::string& secretKey) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (secretKey.empty() || secretKey == m_strSecretKey) return;
  m_strCandidateKey = secretKey;
}

bool CSessionPolicy::TryCandidateKey() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pSigningState || m_strCandidateKey.empty() || m_bTryingCandidate) return false;
  if (SetSigningKey(m_pSigningState, m_strCandidateKey.c_str()) != 0) {
    // Not a 20-byte key: the key in force signs on.
    SetSigningKey(m_pSigningState, m_strSecretKey.c_str());
    m_strCandidateKey.clear();
    return false;
  }
  m_bTryingCandidate = true;
  return true;
}

void CSessionPolicy::AdoptTriedKey() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bTryingCandidate) return;
  m_strSecretKey = m_strCandidateKey;
  m_strCandidateKey.clear();
  m_bTryingCandidate = false;
}

bool CSessionPolicy::RejectTriedKey() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bTryingCandidate) return false;
  SetSigningKey(m_pSigningState, m_strSecretKey.c_str());
  m_strCandidateKey.clear();
  m_bTryingCandidate = false;
  return true;
}

void CSessionPolicy::SuspendKeyTrial() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bTryingCandidate) return;
  SetSigningKey(m_pSigningState, m_strSecretKey.c_str());
  m_bTryingCandidate = false;
}

std::string CSessionPolicy::GetSecretKey() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strSecretKey;
}

void CSessionPolicy::SetSequenceNumber(const std::string& sequenceNumber) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strSequenceNumber =
      sequenceNumber.empty() ? std::string(1, static_cast<char>('0' + std::rand() % 10)) : sequenceNumber;
  if (m_pSigningState) SetSigningSequence(m_pSigningState, sequenceNumber.c_str());
}

std::string CSessionPolicy::GetSequenceNumber() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strSequenceNumber;
}

void CSessionPolicy::SyncSequenceNumber() {
  std::lock_guard<std::mutex> lock(m_mutex);
  char text[12];
  if (GetSigningSequence(m_pSigningState, text) > 0) m_strSequenceNumber = text;
}

void CSessionPolicy::AddSecurityHeaders(IHttpRequest& request, const char* path) {
  char digest[ZBS_DIGEST_LEN + 1];
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int length = SignMessage(m_pSigningState, path, path ? std::strlen(path) : 0, digest);
    digest[length > 0 ? length : 0] = '\0';
  }
  request.SetHeader("X-ZB-DIGEST", digest);
  GetProcessLogger()->Debug("AddSecurityHeaders: X-ZB-DIGEST: %s", digest);
  request.SetHeader("X-ZB-URI", path);
}

std::string CSessionPolicy::NextServer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nServerIndex = m_nServerIndex + 1 < m_servers.size() ? m_nServerIndex + 1 : 0;
  // An empty list has no entry; the position is back at its start, so a
  // later list begins again with its second entry.
  return m_servers.empty() ? std::string() : m_servers[m_nServerIndex];
}

std::vector<std::string> CSessionPolicy::GetServerList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_servers;
}

void CSessionPolicy::ReplaceServerList(std::vector<std::string> servers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_servers = std::move(servers);
}

std::string CSessionPolicy::GetServerHost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strServerHost;
}

void CSessionPolicy::SetServerHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strServerHost = host;
}

std::shared_ptr<IHttpService> CSessionPolicy::CreateService(bool useSiteHost) const {
  CHttpConnectionSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    settings = *this;
  }
  return settings.CreateService(useSiteHost);
}
