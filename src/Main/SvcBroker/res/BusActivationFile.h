// CBusActivationFile: the session bus's activation file for the server,
// "$XDG_DATA_HOME/dbus-1/services/<bus name>.service". Registration writes it
// beside the per-user class keys so that a client asking for the server's bus
// name starts the server the way the system starts a local server (no
// command-line switch); unregistration removes it.
//
// Any thread; callers serialise writes (registration runs once per process).
#pragma once

#include <string>

#include "com/HResult.h"

class CBusActivationFile {
 public:
  // The file's path; empty when there is no application-data folder.
  static std::string GetPath();

  // The file's text for the server at `modulePath`. The path is quoted for
  // the bus's command-line parser, so spaces and quotes survive.
  static std::string Compose(const std::string& modulePath);

  // Writes the file (creating its folders) atomically; E_FAIL when it cannot.
  static HRESULT Write(const std::string& modulePath);
  // Removes the file; one that is already gone is no failure.
  static HRESULT Remove();
};
