// StatementHandle: sole ownership of one compiled SQLite statement. The
// statement is given up exactly once, when the handle is reset or destroyed,
// so a statement can never outlive the object that owns it, even when an
// exception unwinds past it. Its connection must stay open until then.
//
// A handle made with a cache hands its statement back to that cache, reset,
// for the next prepare of the same text; without a cache, or once the
// connection is gone, the statement is finalized.
#pragma once

#include <sqlite3.h>

#include <memory>

#include "storage/sql/StatementCache.h"

// Gives a statement back to the slot of `cache` it was lent from, or
// finalizes it when made without a cache. A finalizer with a cache stands
// for one statement lent out (StatementCache::Take or Lend): it is made only
// around a statement, never around null.
struct StatementFinalizer {
  StatementFinalizer() = default;
  StatementFinalizer(StatementCache* owner, StatementCache::Slot* ownerSlot) : cache(owner), slot(ownerSlot) {}
  void operator()(sqlite3_stmt* statement) const noexcept;

  // Not owned: the cache lives until its last lent statement is back.
  StatementCache* cache = nullptr;
  StatementCache::Slot* slot = nullptr;
};

using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
