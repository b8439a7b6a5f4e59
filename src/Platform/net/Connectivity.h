// InternetGetConnectedState: whether the machine has a network to reach the
// service through. Online means a network interface other than loopback is up
// and has an address. Tests replace the probe in process, or set
// ZB_CONNECTIVITY=online|offline for a whole process, or
// ZB_CONNECTIVITY=file:<path> to switch a running process from outside: online
// while that file begins with "online", offline otherwise (a missing file
// too). Safe from any thread.
#pragma once

#include <functional>

#include "win32/WinTypes.h"

constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;

// TRUE when online; `flags` (may be null) receives INTERNET_CONNECTION_LAN or
// INTERNET_CONNECTION_OFFLINE.
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

// Replaces the probe for this process; an empty function restores the real one
// (and the ZB_CONNECTIVITY variable).
void SetConnectivityProbeForTesting(std::function<bool()> probe);
