// CServerModule: the program's one global object, which owns every long-lived
// object of the process and hands the shared ones out through its accessors.
//
// The shared pointers are set on the main thread during start-up, before any
// other thread starts, and are not reassigned until process exit, so any
// thread may call the accessors without a lock.
#pragma once

#include <memory>

#include "storage/Logger.h"

class CServerModule {
 public:
  CServerModule();
  CServerModule(const CServerModule&) = delete;
  CServerModule& operator=(const CServerModule&) = delete;
  ~CServerModule();

  // The file logger. Before start-up has set one (and in tests that set
  // none), this is a logger that drops every line, so callers never check.
  std::shared_ptr<ILogger> GetLogger() const;

  // Start-up installs the logger here; an empty pointer goes back to the
  // logger that drops every line.
  void SetLogger(std::shared_ptr<ILogger> logger);

  std::shared_ptr<ILogger> m_spLogger;
};

// The process's module; constructed by static initialisation before main runs.
extern CServerModule g_Module;
