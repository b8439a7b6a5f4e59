// COM initialisation per thread. This layer needs no set-up, but callers
// written for COM initialise and uninitialise their threads, and a server
// checks that its main thread is initialised before it serves anything.
// Each thread's count is its own.
#pragma once

#include "com/HResult.h"

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// S_OK for the thread's first call, S_FALSE for later ones (each still
// needs its CoUninitialize). `reserved` must be null.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
HRESULT CoInitialize(void* reserved);
// Balances one successful CoInitializeEx; extra calls are ignored.
void CoUninitialize();
bool IsComInitializedOnThread();
