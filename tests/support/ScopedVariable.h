// Sets or unsets one environment variable for the length of a scope, and
// puts back what was there. Header only; the test's own thread, while no
// other thread reads the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zbtest {

class ScopedVariable {
 public:
  // A null `value` unsets the variable.
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace zbtest
