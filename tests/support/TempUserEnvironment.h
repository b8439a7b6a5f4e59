// A throw-away user environment: a fresh folder holding the application-data,
// configuration and runtime folders, the temporary folder and the machine
// registry file, with the XDG variables and TMPDIR pointed into it. The
// previous values come back when it is destroyed. One per process at a time;
// not thread-safe (it changes the environment).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zbtest {

class TempUserEnvironment {
 public:
  TempUserEnvironment();
  TempUserEnvironment(const TempUserEnvironment&) = delete;
  TempUserEnvironment& operator=(const TempUserEnvironment&) = delete;
  ~TempUserEnvironment();

  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path DataHome() const { return m_root / "data"; }
  std::filesystem::path ConfigHome() const { return m_root / "config"; }
  std::filesystem::path RuntimeDir() const { return m_root / "runtime"; }
  std::filesystem::path TempDir() const { return m_root / "tmp"; }
  std::filesystem::path MachineRegistry() const { return m_root / "machine.reg"; }

 private:
  void SetVariable(const char* name, const std::string& value);

  std::filesystem::path m_root;
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace zbtest
