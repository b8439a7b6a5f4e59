/*
 * Gives a test its own folder tree and points the process environment into it. The constructor
 * makes the folders before it sets the variables, and each change goes through SetVariable, which
 * remembers what was there. The destructor restores those values and then deletes the tree.
 */
#include "TempUserEnvironment.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zbtest {

namespace {

std::filesystem::path MakeUniqueFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zbtest-XXXXXX";
  // mkdtemp fills in the six X characters inside `pattern` itself, so the same string is the
  // finished path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return pattern;
}

}  // namespace

TempUserEnvironment::TempUserEnvironment() : m_root(MakeUniqueFolder()) {
  for (const auto& dir : {DataHome(), ConfigHome(), RuntimeDir(), TempDir()}) {
    std::filesystem::create_directories(dir);
  }
  std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all);
  SetVariable("XDG_DATA_HOME", DataHome());
  SetVariable("XDG_CONFIG_HOME", ConfigHome());
  SetVariable("XDG_RUNTIME_DIR", RuntimeDir());
  SetVariable("TMPDIR", TempDir());
  SetVariable("ZB_MACHINE_REGISTRY", MachineRegistry());
}

TempUserEnvironment::~TempUserEnvironment() {
  for (const auto& [name, value] : m_saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ignored;  // a test that left a read-only folder behind must not fail here
  std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(m_root, ignored);
}

void TempUserEnvironment::SetVariable(const char* name, const std::string& value) {
  // Saves on the first change of a name alone, so a repeated call cannot replace the outer value
  // with one set here.
  if (m_saved.find(name) == m_saved.end()) {
    const char* old = std::getenv(name);
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

}  // namespace zbtest
