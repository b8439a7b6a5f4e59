// CLruEvictionPolicy: least-recently-used eviction for a cache with a limit.
// Collections are kept in the order their entries were created (newest at
// the front); inside a collection, items are ordered by use (most recent at
// the front). The victim is the least recently used item of the oldest
// collection, found in constant time.
//
// The state survives restarts in a file of little-endian 32-bit numbers:
// N, then N records of M followed by M (collection, item) pairs, front
// first. The layout has no header or version and must not change: files
// written by earlier runs are read back.
//
// Not synchronised: the owner (CImageCacheManager) serialises every call.
#pragma once

#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <unordered_map>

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

  CLruEvictionPolicy() = default;
  CLruEvictionPolicy(const CLruEvictionPolicy&) = delete;
  CLruEvictionPolicy& operator=(const CLruEvictionPolicy&) = delete;

  // Loads the state file (a missing one gives an empty policy).
  bool Open(const std::string& path);
  // Saves the state file, then forgets everything.
  bool Close(const std::string& path);

  // Replaces the state by the file's; a missing file gives an empty policy,
  // and a file cut short keeps the pairs read before its end. False only
  // when an existing file cannot be opened.
  bool Load(const std::string& path);
  // The stream may hold anything: reading stops at its end, allocates
  // nothing in proportion to the counts it claims, and skips a pair it has
  // already seen.
  void Load(std::istream& in);
  // A failed write is reported by the result only; callers may ignore it.
  bool Save(const std::string& path) const;
  void Save(std::ostream& out) const;

  // Puts the pair at the front of its collection, creating the collection's
  // entry at the front when needed. A pair already present is left alone.
  void Add(DWORD collection, DWORD item);
  void Remove(DWORD collection, DWORD item);
  Collection& AddCollection(DWORD collection);
  void RemoveCollection(DWORD collection);

  size_t GetCollectionCount() const { return m_collections.size(); }

  // IEvictionPolicy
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
  void Append(DWORD collection, DWORD item);

  // Front is the newest entry; the index points into this list.
  std::list<Collection> m_collections;
  std::unordered_map<DWORD, std::list<Collection>::iterator> m_index;
};
