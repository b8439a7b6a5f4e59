// StatementHandle: sole ownership of one compiled SQLite statement. The
// statement is finalized exactly once, when the handle is reset or destroyed,
// so a statement can never outlive the object that owns it, even when an
// exception unwinds past it. Its connection must stay open until then.
#pragma once

#include <sqlite3.h>

#include <memory>

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
