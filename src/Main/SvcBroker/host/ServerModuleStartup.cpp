// CServerModule's start-up steps that make this computer a client of the
// service (the connection settings, the client identity and its
// registration, the replication manager), and how start-up tells a person
// what went wrong: on standard error, in one line, since the log may not
// exist or be writable yet.
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/RegistryKey.h"
#include "host/ServerModule.h"
#include "protocol/HttpException.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "replication/ReplicaManager.h"
#include "res/RegistrySettings.h"
#include "win32/DataProtection.h"
#include "win32/Registry.h"

namespace {

// What the service sees of this client, and where it is reached: the site
// (registration, server list, profile) on its port, the data servers on
// port 80.
constexpr char kUserAgent[] = "Zembla/1.0.6";
constexpr WORD kServerPort = 80;

}  // namespace

// Start-up reports.

void CServerModule::ReportStartupProblem(const char* format, ...) {
  m_bStartupProblemReported = true;
  std::va_list args;
  va_start(args, format);
  std::fputs("zbsvcbroker: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

void CServerModule::ReportStartupProblemWithLog(const char* format, ...) {
  m_bStartupProblemReported = true;
  std::va_list args;
  va_start(args, format);
  std::fputs("zbsvcbroker: ", stderr);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (!m_strLogPath.empty()) std::fprintf(stderr, " (the log: %s)", m_strLogPath.c_str());
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void CServerModule::ReportStartupFailure(const char* format, ...) {
  if (m_bStartupFailureReported) return;
  m_bStartupFailureReported = true;
  char reason[2048];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof(reason), format, args);
  va_end(args);
  // A server the bus started has no terminal: its log is where the reason
  // can be read, and what a client quotes.
  if (!m_strLogPath.empty()) GetLogger()->Error("Start-up failed: %s", reason);
  ReportStartupProblemWithLog("%s", reason);
}

void CServerModule::NoteStartupProblem(const char* format, ...) {
  char problem[2048];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(problem, sizeof(problem), format, args);
  va_end(args);
  m_notedStartupProblems.emplace_back(problem);
}

void CServerModule::ReportNotedStartupProblems() {
  for (const std::string& problem : m_notedStartupProblems) ReportStartupProblemWithLog("%s", problem.c_str());
  m_notedStartupProblems.clear();
}

// The client.

bool CServerModule::InitializeClient() {
  DWORD pollInterval = CReplicaManager::kDefaultPollInterval;
  DWORD waitLimit = 0;
  if (!LoadConnectionSettings(pollInterval, waitLimit)) return false;
  if (!LoadClientIdentity()) return false;
  StartReplicaManager(pollInterval, waitLimit);
  return true;
}

bool CServerModule::LoadConnectionSettings(DWORD& pollInterval, DWORD& waitLimit) {
  CRegistryKey machine;
  if (!machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false)) {
    GetLogger()->Error("Failed top open Registry Key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Zembla Player");
    ReportStartupFailure(
        "the machine settings (%s) have no key [%s] naming the service's site: write one there "
        "(\"SiteHost\", \"SitePort\") or set ZB_MACHINE_REGISTRY to a file that has it",
        RegGetHiveFilePath(HKEY_LOCAL_MACHINE).c_str(), kPlayerKey);
    return false;
  }
  // Every setting is in place before the replication thread starts: the
  // session guards only its server host against the threads that use it.
  CSessionPolicy& session = *m_spSessionPolicy;
  const std::string siteHost = machine.ReadString(kSiteHostValue, "");
  session.SetSiteHost(siteHost);
  session.SetSitePort(static_cast<WORD>(machine.ReadDWORD(kSitePortValue, kDefaultSitePort)));
  session.SetServerHost(siteHost);
  session.SetServerPort(kServerPort);
  session.SetUserAgent(kUserAgent);
  session.SetConnectionType(CHttpConnectionSettings::ConnectionTypeSystem);
  pollInterval = machine.ReadDWORD(kPollIntervalValue, CReplicaManager::kDefaultPollInterval);
  waitLimit = machine.ReadDWORD(kWaitLimitValue, 0);

  CRegistryKey connection;
  if (connection.Open(HKEY_CURRENT_USER, kConnectionSettingsKey, KEY_ALL_ACCESS, false)) {
    session.SetProxyServer(connection.ReadString(kProxyServerValue, ""));
    session.SetProxyPort(static_cast<WORD>(connection.ReadDWORD(kProxyPortValue, 0)));
    session.SetConnectionType(
        static_cast<WORD>(connection.ReadDWORD(kConnectionTypeValue, CHttpConnectionSettings::ConnectionTypeSystem)));
  }
  return true;
}

bool CServerModule::LoadClientIdentity() {
  std::shared_ptr<ILogger> logger = GetLogger();
  CRegistryKey key;
  const std::string userSettings = RegGetHiveFilePath(HKEY_CURRENT_USER);
  if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true)) {
    logger->Error("%s", kPlayerKeyOpenError);
    ReportStartupFailure("cannot open or create [HKEY_CURRENT_USER\\%s] in %s", kPlayerKey, userSettings.c_str());
    return false;
  }
  m_nClientId = key.ReadDWORD(kClientIdValue, 0);
  const bool keyStored = !key.ReadString(kSecretKeyValue, "").empty();
  std::string secretKey = ReadSecretKey(key);
  std::string sequenceNumber = key.ReadString(kSequenceNumValue, "");
  if (m_nClientId == 0) {
    // A registration whose key cannot be kept would make every start a new
    // client of the service: the place it goes must take a write first.
    std::string problem;
    if (!CanKeepClientIdentity(key, problem)) {
      logger->Error("Not registering the client: its identity could not be stored: %s", problem.c_str());
      ReportStartupFailure(
          "not registering with the service: this computer's registration could not be kept (%s); "
          "free some disk space and start again",
          problem.c_str());
      return false;
    }
    if (!RegisterClient(key, secretKey, sequenceNumber)) return false;
  }
  key.Close();

  // The id first: it sets up the signing that the key and counter go into.
  CSessionPolicy& session = *m_spSessionPolicy;
  session.SetClientId(m_nClientId);
  if (secretKey.empty()) {
    logger->Error("Clients SecretKey is missing...");
    // A new registration would make this computer a different client of
    // the service, so the start is refused; the user decides.
    const std::string keyFile = GetMasterKeyPath();
    struct stat info {};
    const bool keyFileExists = !keyFile.empty() && ::stat(keyFile.c_str(), &info) == 0;
    if (keyStored) {
      ReportStartupFailure(
          "the stored secret key of client %u cannot be read: the key file %s %s. Put the file back from a backup "
          "if you have one; otherwise remove the value \"ClientId\" from [HKEY_CURRENT_USER\\%s] in %s and the "
          "next start registers this computer as a new client",
          static_cast<unsigned>(m_nClientId), keyFile.c_str(),
          keyFileExists ? "or the stored value is damaged" : "is missing", kPlayerKey, userSettings.c_str());
    } else {
      ReportStartupFailure(
          "client %u has no secret key in [HKEY_CURRENT_USER\\%s] in %s: remove its value \"ClientId\" there and the "
          "next start registers this computer as a new client",
          static_cast<unsigned>(m_nClientId), kPlayerKey, userSettings.c_str());
    }
    return false;
  }
  session.SetSecretKey(secretKey);
  if (sequenceNumber.empty()) {
    // The service answers the first request with the counter to go on from.
    logger->Error("Clients Sequence Number is missing...Recoverable");
  } else {
    session.SetSequenceNumber(sequenceNumber);
  }
  return true;
}

bool CServerModule::RegisterClient(CRegistryKey& key, std::string& secretKey, std::string& sequenceNumber) {
  std::shared_ptr<ILogger> logger = GetLogger();
  logger->Info("Registering Client...");
  try {
    const ULONG clientId = m_spSessionPolicy->RegisterClient();
    if (clientId == 0) {
      logger->Error("Failed to register client");
      ReportStartupFailure("the service at %s did not register this computer", SiteText().c_str());
      return false;
    }
    secretKey = m_spSessionPolicy->GetSecretKey();
    sequenceNumber = m_spSessionPolicy->GetSequenceNumber();
    // The id last: a start that finds an id finds the key it goes with.
    const bool kept = WriteSecretKey(key, secretKey) && key.WriteString(kSequenceNumValue, sequenceNumber) &&
                      key.WriteDWORD(kClientIdValue, clientId);
    if (!kept) {
      logger->Error("Couldn't store the identity of the new client %d", static_cast<int>(clientId));
      ReportStartupFailure("registered with the service as client %u, but could not store that registration in %s",
                           static_cast<unsigned>(clientId), RegGetHiveFilePath(HKEY_CURRENT_USER).c_str());
      return false;
    }
    m_nClientId = clientId;
    logger->Info("New Client ID: %d", static_cast<int>(clientId));
    return true;
  } catch (const CHttpException& e) {
    logger->Error("Failed to register client, HttpException occurred: %s", HttpExceptionText(e).c_str());
    std::string reason = e.GetOSErrorMessage() ? e.GetOSErrorMessage() : "";
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    if (reason.empty()) reason = "HTTP error " + std::to_string(e.GetCode());
    ReportStartupFailure(
        "cannot reach the service at %s to register this computer (%s); check the network and the "
        "site in the machine settings (%s), then start again",
        SiteText().c_str(), reason.c_str(), RegGetHiveFilePath(HKEY_LOCAL_MACHINE).c_str());
  } catch (const CSessionException&) {
    logger->Error("Failed to register client, SessionException occurred");
    ReportStartupFailure("the service at %s refused to register this computer; try again later", SiteText().c_str());
  }
  return false;
}

bool CServerModule::CanKeepClientIdentity(CRegistryKey& key, std::string& problem) {
  std::string sealed;
  if (!ProtectSecret("probe", &sealed)) {
    problem = "the key file " + GetMasterKeyPath() + " cannot be made or read";
    return false;
  }
  // The value a start without an id reads anyway: writing it changes
  // nothing but proves the settings file can be replaced.
  if (!key.WriteDWORD(kClientIdValue, 0)) {
    problem = RegGetHiveFilePath(HKEY_CURRENT_USER) + " cannot be written";
    return false;
  }
  return true;
}

std::string CServerModule::SiteText() const {
  return m_spSessionPolicy->GetSiteHost() + ":" + std::to_string(m_spSessionPolicy->GetSitePort());
}

void CServerModule::StartReplicaManager(DWORD pollInterval, DWORD waitLimit) {
  GetLogger()->Debug("Starting Replication Manager...");
  m_pReplicaManager = new CReplicaManager();
  m_pReplicaManager->SetPollInterval(pollInterval);
  m_pReplicaManager->SetWaitLimit(waitLimit);
  m_pReplicaManager->Start(m_spSessionPolicy, m_spDataSource);
}
