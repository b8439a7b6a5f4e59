// The program entry: installs the crash handler, then either handles a
// registration switch ("RegServer", "UnregServer") or runs the server until
// it is told to exit. Main thread only.
#include <strings.h>

#include <string>

#include "base/RegistryKey.h"
#include "crash/CrashHandler.h"
#include "host/ServerModule.h"
#include "res/RegistrySettings.h"
#include "win32/Paths.h"

namespace {

std::string ReadCrashReportUrl() {
  CRegistryKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false)) return std::string();
  return key.ReadString(kCrashReportUrlValue, "");
}

// Runs in signal context: it may only return.
bool OnCrash(void*) { return true; }

// "RegServer" or "UnregServer" after "-" or "/", in any case; the first
// such switch decides and the server does not run. Any other command line
// (the bus's activation passes none) runs the server.
HRESULT HandleCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* token = argv[i];
    if (token[0] != '-' && token[0] != '/') continue;
    ++token;
    if (strcasecmp(token, "UnregServer") == 0) {
      HRESULT hr = g_Module.UnregisterServer(true);
      if (SUCCEEDED(hr)) hr = g_Module.UnregisterAppId();
      return hr;
    }
    if (strcasecmp(token, "RegServer") == 0) {
      HRESULT hr = g_Module.RegisterAppId();
      if (SUCCEEDED(hr)) hr = g_Module.RegisterServer(true);
      return hr;
    }
  }
  return g_Module.Run();
}

// A process exit status keeps 8 bits: any result but S_OK must stay
// non-zero in them, or a failure would read as success.
int ExitStatus(HRESULT hr) {
  if (hr == S_OK) return 0;
  const int low = static_cast<int>(static_cast<uint32_t>(hr) & 0xFFu);
  return low != 0 ? low : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string appData = GetAppDataFolder();
  const std::string logFolder = appData.empty() ? std::string() : appData + "/Zembla/Logs";
  const std::string reportUrl = ReadCrashReportUrl();
  HCRASHHANDLER crashHandler = InstallCrashHandler(reportUrl.c_str(), logFolder.c_str(), &OnCrash, nullptr);

  HRESULT hr = FAILED(g_Module.m_hrComInit) ? static_cast<HRESULT>(-1) : HandleCommandLine(argc, argv);

  if (crashHandler) UninstallCrashHandler(crashHandler);
  return ExitStatus(hr);
}
