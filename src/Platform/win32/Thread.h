// Thread identity and sleeping, as the program's Win32 callers expect them.
#pragma once

#include "win32/WinTypes.h"

// The kernel thread id (gettid): what log lines and connection maps show.
DWORD GetCurrentThreadId();

void Sleep(DWORD milliseconds);
