// Where the registry reports what it could not read or had to drop: the
// callback set with RegSetWarningCallback (Registry.h), else standard error.
// The platform has no log of its own; a program with one routes the lines
// into it. Any thread; never called with a registry lock held, so the
// callback may use the registry.
#pragma once

#include <string>

namespace registry {

void ReportWarning(const std::string& message);

}  // namespace registry
