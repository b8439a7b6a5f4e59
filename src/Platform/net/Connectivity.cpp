/*
 * Decides whether the machine counts as online by asking sources in a fixed order: the in-process
 * probe, then ZB_CONNECTIVITY, then the network interfaces. The first source that gives an answer
 * wins, and nothing is cached between calls.
 */
#include "net/Connectivity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex g_probeMutex;
std::function<bool()> g_probe;  // guarded by g_probeMutex

bool HasNetworkInterface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool online = false;
  // Stops at the first match. Entries without an address are tested first because ifa_addr may be
  // null.
  for (ifaddrs* entry = list; entry && !online; entry = entry->ifa_next) {
    online = entry->ifa_addr && (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK) &&
             (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
  }
  ::freeifaddrs(list);
  return online;
}

// The state a test writes into a file, read afresh at every probe.
bool FileSaysOnline(const char* path) {
  std::ifstream file(path);
  std::string word;
  return static_cast<bool>(file >> word) && strcasecmp(word.c_str(), "online") == 0;
}

bool ProbeOnline() {
  {
    // The probe runs with the lock held, so it must not call back into this API: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(g_probeMutex);
    if (g_probe) return g_probe();
  }
  const char* forced = std::getenv("ZB_CONNECTIVITY");
  constexpr char kFilePrefix[] = "file:";
  // sizeof counts the terminator, hence the - 1: five characters are compared, and "file:/tmp/s"
  // leaves "/tmp/s".
  if (forced && std::strncmp(forced, kFilePrefix, sizeof kFilePrefix - 1) == 0) {
    return FileSaysOnline(forced + sizeof kFilePrefix - 1);
  }
  if (forced && strcasecmp(forced, "online") == 0) return true;
  if (forced && strcasecmp(forced, "offline") == 0) return false;
  // Reached when the variable is unset or holds an unknown word.
  return HasNetworkInterface();
}

}  // namespace

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  bool online = ProbeOnline();
  if (flags) *flags = online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
  return online ? TRUE : FALSE;
}

void SetConnectivityProbeForTesting(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probe = std::move(probe);
}
