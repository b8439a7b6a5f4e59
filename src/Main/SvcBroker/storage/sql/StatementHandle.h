// StatementHandle: sole ownership of one compiled SQLite statement. The
// statement is given up exactly once, when the handle is reset or destroyed,
// so a statement can never outlive the object that owns it, even when an
// exception unwinds past it. Its connection must stay open until then.
//
// A handle made with a cache hands its statement back to that cache, reset
// and with its bindings cleared, for the next prepare of the same text;
// without a cache, or once the cache is gone, the statement is finalized.
#pragma once

#include <sqlite3.h>

#include <memory>

class StatementCache;

struct StatementFinalizer {
  StatementFinalizer() = default;
  explicit StatementFinalizer(std::weak_ptr<StatementCache> owner) : cache(std::move(owner)) {}
  void operator()(sqlite3_stmt* statement) const noexcept;

  std::weak_ptr<StatementCache> cache;
};

using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
