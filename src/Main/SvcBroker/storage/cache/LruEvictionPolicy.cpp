#include "storage/cache/LruEvictionPolicy.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

bool ReadU32(std::istream& in, DWORD& value) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
          (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
  return true;
}

void PutU32(std::vector<char>& out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool CLruEvictionPolicy::Open(const std::string& path) {
  Load(path);
  return true;
}

bool CLruEvictionPolicy::Close(const std::string& path) {
  Save(path);
  OnCleared();
  return true;
}

CLruEvictionPolicy::Collection& CLruEvictionPolicy::AddCollection(DWORD collection) {
  auto found = m_index.find(collection);
  if (found != m_index.end()) return *found->second;
  m_collections.emplace_front();
  m_collections.front().id = collection;
  m_index[collection] = m_collections.begin();
  return m_collections.front();
}

void CLruEvictionPolicy::RemoveCollection(DWORD collection) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) return;
  m_collections.erase(found->second);
  m_index.erase(found);
}

void CLruEvictionPolicy::Add(DWORD collection, DWORD item) {
  Collection& entry = AddCollection(collection);
  if (entry.index.count(item) != 0) return;
  entry.pairs.emplace_front(collection, item);
  entry.index[item] = entry.pairs.begin();
}

void CLruEvictionPolicy::Append(DWORD collection, DWORD item) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) {
    m_collections.emplace_back();
    m_collections.back().id = collection;
    found = m_index.emplace(collection, std::prev(m_collections.end())).first;
  }
  Collection& entry = *found->second;
  if (entry.index.count(item) != 0) return;
  entry.pairs.emplace_back(collection, item);
  entry.index[item] = std::prev(entry.pairs.end());
}

void CLruEvictionPolicy::Remove(DWORD collection, DWORD item) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) return;
  Collection& entry = *found->second;
  auto pair = entry.index.find(item);
  if (pair == entry.index.end()) return;
  entry.pairs.erase(pair->second);
  entry.index.erase(pair);
  if (entry.pairs.empty()) RemoveCollection(collection);
}

void CLruEvictionPolicy::Touch(DWORD collection, DWORD item) {
  Remove(collection, item);
  Add(collection, item);
}

bool CLruEvictionPolicy::PeekVictim(Pair& victim) {
  if (m_collections.empty()) return false;
  const Collection& oldest = m_collections.back();
  victim = Pair(oldest.id, oldest.pairs.back().second);
  return true;
}

void CLruEvictionPolicy::OnStored(DWORD collection, DWORD item, const std::string&) {
  Touch(collection, item);
}

void CLruEvictionPolicy::OnStoreFailed(DWORD, DWORD, const std::string&) {
  // Nothing was stored, so there is nothing to track.
}

void CLruEvictionPolicy::OnRemoved(DWORD collection, DWORD item) { Remove(collection, item); }

void CLruEvictionPolicy::OnCollectionRemoved(DWORD collection) { RemoveCollection(collection); }

void CLruEvictionPolicy::OnCleared() {
  m_index.clear();
  m_collections.clear();
}

void CLruEvictionPolicy::OnHit(DWORD collection, DWORD item) { Touch(collection, item); }

void CLruEvictionPolicy::OnMiss(DWORD, DWORD) {
  // A miss adds nothing: only cached items are tracked.
}

bool CLruEvictionPolicy::Load(const std::string& path) {
  OnCleared();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code error;
    return !std::filesystem::exists(path, error);
  }
  Load(in);
  return true;
}

void CLruEvictionPolicy::Load(std::istream& in) {
  OnCleared();
  DWORD records = 0;
  if (!ReadU32(in, records)) return;
  for (DWORD r = 0; r < records; ++r) {
    DWORD pairs = 0;
    if (!ReadU32(in, pairs)) return;
    for (DWORD k = 0; k < pairs; ++k) {
      DWORD collection = 0;
      DWORD item = 0;
      if (!ReadU32(in, collection) || !ReadU32(in, item)) return;
      Append(collection, item);
    }
  }
}

void CLruEvictionPolicy::Save(std::ostream& out) const {
  std::vector<char> bytes;
  PutU32(bytes, m_collections.size());
  for (const Collection& entry : m_collections) {
    PutU32(bytes, entry.pairs.size());
    for (const Pair& pair : entry.pairs) {
      PutU32(bytes, pair.first);
      PutU32(bytes, pair.second);
    }
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool CLruEvictionPolicy::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  Save(out);
  out.close();
  return !out.fail();
}
