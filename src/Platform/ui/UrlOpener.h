// Opening web addresses for the person at the desktop, and ShellExecute
// for that one use. Only http and https addresses open: they go to
// `xdg-open` as one argument of an argument vector, never through a shell,
// so no address can run a command. The child starts with no signal blocked
// and every signal's handling at its default, whatever the server changed
// for itself (it blocks SIGTERM and SIGINT, and children inherit the mask
// and ignored signals), with its standard input on /dev/null and no other
// descriptor of the server. The server does not wait for the opener; a
// reaper collects it.
//
// Thread rules: any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "ui/Resource.h"
#include "ui/Window.h"

class CUrlOpener {
 public:
  using Opener = std::function<bool(const std::string& url)>;

  // An http or https address (scheme without regard to case) with a host,
  // and no space or control character.
  static bool IsOpenableUrl(const std::string& url);
  // Opens an openable address; false for any other, or when the opener
  // could not be started.
  static bool Open(const std::string& url);
  // Starts `xdg-open url` from PATH as described above and returns its
  // process id (-1 on failure); the caller reaps it. Open uses it.
  static pid_t SpawnXdgOpen(const std::string& url);

  // Replaces what Open hands openable addresses to; an empty opener
  // restores xdg-open.
  static void SetOpenerForTesting(Opener opener);
};

// ShellExecute errors (results of 32 or less).
constexpr uintptr_t SE_ERR_FNF = 2;
constexpr uintptr_t SE_ERR_ACCESSDENIED = 5;
constexpr uintptr_t SE_ERR_NOASSOC = 31;

// Opens `file` when it is an openable address and the verb is null or
// "open" (without regard to case) with no parameters; the result is above
// 32 on success. A refused address gives SE_ERR_ACCESSDENIED, another verb
// SE_ERR_NOASSOC, a failed start SE_ERR_FNF. `show` is the desktop's
// business.
HINSTANCE ShellExecute(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
