// StatementCache: the compiled statements of one connection that are not in
// use, by SQL text, so that running the same text again skips compiling it.
// Compiling costs about as much as running a small statement, and the stores
// run the same few fixed texts over and over.
//
// It holds code, never rows: a statement comes back reset (its read or write
// transaction ended), and SQLite compiles it again by itself when the schema
// changed. Its last bound values stay with it, idle, until its next user
// binds over them or binds NULL in their place (PreparedStatement). Each
// connection has its own.
//
// Thread rule: the connection's thread only, like the SQLite handle itself,
// which is opened without SQLite's mutex; a lock here could not make a
// statement given back on another thread safe, as resetting it already
// touches the connection. Being lock-free, keeping a statement for the next
// prepare costs a small part of running it.
//
// Lifetime: the connection retires its cache when it goes (Retire). A
// statement lent out then comes back later and is finalized, and the last
// one to come back deletes the cache, so a lent statement never points at a
// cache that is gone.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class StatementCache {
 public:
  // The statements of one text. Its address stays the same while the cache
  // lives, so a statement lent out remembers its slot and comes back without
  // a look-up.
  struct Slot {
    const char* text = nullptr;  // the map's key, the statement's whole text
    std::vector<sqlite3_stmt*> idle;
    int parameterCount = 0;  // the same for every statement of the text
  };

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The slot of `sql`, null when the text was never kept. Looked up first by
  // the text's address (the stores pass fixed texts), checked against the
  // text itself unless it is a string literal, as another text may have
  // come to live at the same address.
  Slot* Find(const char* sql) {
    const RecentText& recent = m_byAddress[AddressIndex(sql)];
    return recent.address == sql && recent.fixed ? recent.slot : FindText(sql);
  }

  // The slot for `compiled`, a text just compiled into a whole statement;
  // null (the statement is not kept) while the cache holds as many texts as
  // it keeps.
  Slot* Add(const char* sql, sqlite3_stmt* compiled);

  // An idle statement of `slot`, now lent to the caller; null when none.
  sqlite3_stmt* Take(Slot* slot) {
    if (slot->idle.empty()) return nullptr;
    sqlite3_stmt* statement = slot->idle.back();
    slot->idle.pop_back();
    --m_idleCount;
    ++m_lent;
    return statement;
  }

  // Lends a statement the caller compiled for `slot`.
  void Lend() { ++m_lent; }

  // Takes back a statement lent from `slot`: reset and kept, or finalized
  // when the cache is full or retired. The last statement back to a retired
  // cache deletes it.
  void Give(Slot* slot, sqlite3_stmt* statement) noexcept;

  // Memory for the object that holds a lent statement (a PreparedStatement
  // with its shared count), from a short list of blocks given back before:
  // the stores make one per statement they run. A block counts as lent
  // until it is given back, so the cache outlives it.
  template <typename T>
  struct Allocator {
    using value_type = T;
    explicit Allocator(StatementCache* owner) : cache(owner) {}
    template <typename U>
    Allocator(const Allocator<U>& other) : cache(other.cache) {}
    T* allocate(size_t n) { return static_cast<T*>(cache->AllocateBlock(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { cache->FreeBlock(block, n * sizeof(T)); }
    template <typename U>
    bool operator==(const Allocator<U>& other) const {
      return cache == other.cache;
    }
    template <typename U>
    bool operator!=(const Allocator<U>& other) const {
      return cache != other.cache;
    }

    StatementCache* cache;  // not owned: lives until the block is back
  };
  void* AllocateBlock(size_t size);
  void FreeBlock(void* block, size_t size) noexcept;

  // Finalizes every idle statement, as the connection must before it closes.
  // Slots stay: statements lent out still name them.
  void Clear() noexcept;

  // Called by the connection as it goes, in place of deleting the cache:
  // finalizes the idle statements, and deletes the cache now or when the
  // last statement lent out comes back.
  void Retire() noexcept;

 private:
  // A block given back, linked into the list of free ones.
  struct FreeBlockLink {
    FreeBlockLink* next;
  };

  ~StatementCache();
  // One lent statement or block is back; the last one back to a retired
  // cache deletes it.
  void Returned() noexcept;

  // More texts or idle statements than the program has fixed texts means
  // texts are being built on the fly; those are not worth keeping.
  static constexpr size_t kMaxTexts = 128;
  static constexpr size_t kMaxIdle = 128;
  // Recent texts by address: a direct-mapped table, so a repeated fixed text
  // is found with one pointer comparison and one text comparison.
  static constexpr size_t kAddressBits = 7;
  // Blocks this large or smaller come from the free list, which keeps as
  // many as statements run at once, up to a few.
  static constexpr size_t kBlockSize = 128;
  static constexpr size_t kMaxFreeBlocks = 8;

  static size_t AddressIndex(const char* sql) {
    // Fibonacci hashing: the address's high bits decide, and fixed texts
    // laid out next to each other land apart.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(sql) * 0x9E3779B97F4A7C15ull) >> (64 - kAddressBits));
  }

  std::map<std::string, Slot, std::less<>> m_slots;
  struct RecentText {
    const char* address = nullptr;
    Slot* slot = nullptr;
    // The text lies in the program's read-only data, a string literal: the
    // same address always holds the same text, and the check is skipped.
    bool fixed = false;
  };
  void Remember(const char* sql, Slot* slot);
  // Find past the address of a string literal.
  Slot* FindText(const char* sql);

  std::array<RecentText, size_t{1} << kAddressBits> m_byAddress{};
  size_t m_idleCount = 0;
  FreeBlockLink* m_freeBlocks = nullptr;
  size_t m_freeBlockCount = 0;
  // Statements and blocks lent out and not yet given back.
  size_t m_lent = 0;
  bool m_retired = false;
};
