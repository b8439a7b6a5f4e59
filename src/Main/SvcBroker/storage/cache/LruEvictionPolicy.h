// CLruEvictionPolicy: least-recently-used eviction for a cache with a limit.
// Collections are kept in the order their entries were created (newest at
// the front); inside a collection, items are ordered by use (most recent at
// the front). The victim is the least recently used item of the oldest
// collection, found in constant time.
//
// The state survives restarts in a file of little-endian 32-bit numbers:
// N, then N records of M followed by M (collection, item) pairs, front
// first. The layout has no header or version and must not change: files
// written by earlier runs are read back. A save replaces the file in one
// step (a synced temporary file renamed over it), so a crash or a full disk
// leaves the previous state whole; a file that is damaged all the same is
// read as far as it makes sense and reported.
//
// Not synchronised: the owner (CImageCacheManager) serialises every call.
#pragma once

#include <functional>
#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/cache/ICacheAccessListener.h"
#include "storage/cache/ICacheListener.h"
#include "storage/cache/IEvictionPolicy.h"

class CLruEvictionPolicy : public IEvictionPolicy, public ICacheListener, public ICacheAccessListener {
 public:
  struct Collection {
    DWORD id = 0;
    // Front is the most recently used; never empty while the entry exists.
    std::list<Pair> pairs;
    std::unordered_map<DWORD, std::list<Pair>::iterator> index;
  };

  // A save writes "<path><suffix>" in the same folder first.
  static constexpr char kTemporarySuffix[] = ".tmp";

  CLruEvictionPolicy() = default;
  CLruEvictionPolicy(const CLruEvictionPolicy&) = delete;
  CLruEvictionPolicy& operator=(const CLruEvictionPolicy&) = delete;

  // Loads the state file (a missing one gives an empty policy).
  bool Open(const std::string& path);
  // Saves the state file, then forgets everything.
  bool Close(const std::string& path);

  // Replaces the state by the file's; a missing file gives an empty policy,
  // and a file cut short keeps the pairs read before its end. A damaged
  // file is logged as a WARNING. False only when an existing file cannot be
  // opened.
  bool Load(const std::string& path);
  // The stream may hold anything: reading stops at its end, allocates
  // nothing in proportion to the counts it claims, and skips a pair it has
  // already seen. True when it held exactly what a save writes: nothing
  // after the last record, no empty record, and no collection or pair
  // twice or under another collection's record.
  bool Load(std::istream& in);
  // Replaces the file atomically and durably; on failure (logged) the file
  // keeps its previous content. Callers may ignore the result.
  bool Save(const std::string& path) const;
  void Save(std::ostream& out) const;

  // Puts the pair at the front of its collection, creating the collection's
  // entry at the front when needed. A pair already present is left alone.
  void Add(DWORD collection, DWORD item);
  void Remove(DWORD collection, DWORD item);
  Collection& AddCollection(DWORD collection);
  void RemoveCollection(DWORD collection);
  // Takes on a cached item that the state did not list, as the least
  // recently used: its age is unknown, and the entries a damaged file loses
  // are its last, the oldest. False when the pair is already listed.
  bool Adopt(DWORD collection, DWORD item);

  size_t GetCollectionCount() const { return m_collections.size(); }

  // Items that are never victims while `pinned` says so; empty: none.
  void SetPinned(std::function<bool(DWORD collection, DWORD item)> pinned) { m_pinned = std::move(pinned); }

  // IEvictionPolicy: the least recently used item of the oldest collection
  // that holds one not pinned; pinned items are passed over where they
  // stand, so they keep their age for when they are released.
  bool PeekVictim(Pair& victim) override;

  // ICacheListener
  void OnStored(DWORD collection, DWORD item, const std::string& path) override;
  void OnStoreFailed(DWORD collection, DWORD item, const std::string& path) override;
  void OnRemoved(DWORD collection, DWORD item) override;
  void OnCollectionRemoved(DWORD collection) override;
  void OnCleared() override;

  // ICacheAccessListener
  void OnHit(DWORD collection, DWORD item) override;
  void OnMiss(DWORD collection, DWORD item) override;

 private:
  // Moves the pair to the front of its collection.
  void Touch(DWORD collection, DWORD item);
  // Adds at the back, which rebuilds saved lists in their saved order.
  // False when the pair is already there.
  bool Append(DWORD collection, DWORD item);
  std::vector<char> Serialize() const;

  // Front is the newest entry; the index points into this list.
  std::list<Collection> m_collections;
  std::function<bool(DWORD, DWORD)> m_pinned;
  std::unordered_map<DWORD, std::list<Collection>::iterator> m_index;
};
