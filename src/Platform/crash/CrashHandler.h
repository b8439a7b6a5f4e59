// The crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) it writes a report with a backtrace into a file of the log
// folder, "crash-<unix seconds>-<pid>.txt", then lets the signal take its
// default course, so the process still dies by it (and a parent sees the
// signal). Nothing is sent anywhere: the report address is only written
// into the report, for whoever collects it.
//
// One handler per process. Install and uninstall from the main thread at the
// program entry; the handler itself runs on whichever thread faulted and
// does only async-signal-safe work.
#pragma once

#include "win32/WinTypes.h"

// Called first when a fatal signal arrives, in signal context: it must be
// async-signal-safe. Returning false skips the report (the process still
// dies by the signal).
using CrashCallback = bool (*)(void* context);

using HCRASHHANDLER = struct CrashHandler__*;

// Installs the handler for the five signals, keeping the handlers it
// replaces. `logFolder` is created (with its parents) when a report is
// written, if it does not exist then. Texts longer than the handler's
// buffers are cut. Returns null when a handler is already installed or the
// folder is empty.
HCRASHHANDLER InstallCrashHandler(const char* reportUrl, const char* logFolder, CrashCallback callback = nullptr,
                                  void* context = nullptr);

// Puts back the handlers InstallCrashHandler replaced. FALSE for a handle
// that is not the installed one.
BOOL UninstallCrashHandler(HCRASHHANDLER handle);
