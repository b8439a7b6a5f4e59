// The process's one logger, reachable from every layer without knowing who
// owns it. Start-up installs the file logger here (CServerModule::SetLogger);
// until then, and after an empty pointer is installed, lines are dropped.
//
// Thread rules: GetProcessLogger is for any thread. SetProcessLogger is for
// the main thread while no other thread logs (start-up, shutdown, or a test
// between its threads): the pointer itself is not guarded, so that a log
// call costs one shared-pointer copy and nothing more.
#pragma once

#include <memory>

#include "base/Logger.h"

// Never empty: a logger that drops every line while none is installed.
std::shared_ptr<ILogger> GetProcessLogger();

// Installs `logger`; an empty pointer goes back to the dropping one.
void SetProcessLogger(std::shared_ptr<ILogger> logger);

// The line of 52 equals signs that opens the log of one service operation
// (a client's method, a server call), so a reader finds where each begins.
inline constexpr char kOperationRule[] = "====================================================";
