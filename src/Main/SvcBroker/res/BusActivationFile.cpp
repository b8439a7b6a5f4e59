/*
 * Composes the activation file's text and puts it in place or deletes it. Write and Remove both
 * take their target from GetPath, and Write stores what Compose returns in a neighbouring
 * temporary file before renaming it over the target, so a reader finds the old text or the new,
 * not a part.
 */
#include "res/BusActivationFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "res/Resource.h"
#include "win32/Paths.h"

namespace {

// Single quotes keep every character but the quote itself, which closes the
// quote, is escaped and reopens it.
std::string QuoteForBus(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // For example o'neil becomes 'o'\''neil'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string CBusActivationFile::GetPath() {
  const std::string dataHome = GetAppDataFolder();
  if (dataHome.empty()) return std::string();
  return dataHome + "/dbus-1/services/" + kBrokerBusName + ".service";
}

std::string CBusActivationFile::Compose(const std::string& modulePath) {
  return std::string("[D-BUS Service]\nName=") + kBrokerBusName + "\nExec=" + QuoteForBus(modulePath) + "\n";
}

HRESULT CBusActivationFile::Write(const std::string& modulePath) {
  const std::string path = GetPath();
  if (path.empty()) return E_FAIL;
  std::error_code error;
  // An existing folder is no error here, so the error code is tested and not the returned bool.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return E_FAIL;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Compose(modulePath);
    // The stream buffers, so a write error may show only at the flush; the test after it also
    // catches a failed open.
    out.flush();
    if (!out) {
      ::unlink(temporary.c_str());
      return E_FAIL;
    }
  }
  // The block above has closed the stream by now, and both names lie in one folder, which lets the
  // rename replace the old file in one step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CBusActivationFile::Remove() {
  const std::string path = GetPath();
  if (path.empty()) return S_OK;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return E_FAIL;
  return S_OK;
}
