/*
 * Keeps the eviction order as a list of collections, each with a list of its pairs, and hash maps
 * that point into the lists so that an entry is unlinked without a search. Cache events end in
 * Touch, Remove, RemoveCollection or OnCleared, which must change list and map together. Stores
 * and hits add at the front, while loading and adopting add at the back. PeekVictim reads from the
 * back and removes nothing, so a victim stays tracked until its removal is reported. Saving turns
 * the whole state into bytes before it touches a file.
 */
#include "storage/cache/LruEvictionPolicy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/DebugCheck.h"
#include "base/ProcessLogger.h"
#include "storage/cache/FileDescriptor.h"

namespace {

// Reads four bytes, lowest first: 0x0C, 0, 0, 0 gives 12. False when fewer are left, and value is
// then unchanged.
bool ReadU32(std::istream& in, DWORD& value) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would not fit
  // once shifted by 24.
  value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
          (static_cast<DWORD>(bytes[3]) << 24);
  return true;
}

// Takes 64 bits so that list sizes can be passed as they are; the low 32 bits are written, lowest
// byte first.
void PutU32(std::vector<char>& out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A regular file takes a write whole unless the disk is full or the file
// would grow too large, so a short write is reported as a full disk.
bool WriteWhole(int fd, const std::vector<char>& bytes) {
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) return false;
  if (static_cast<size_t>(written) == bytes.size()) return true;
  // A short write sets no errno of its own, and Save builds its log message from errno.
  errno = ENOSPC;
  return false;
}

// Makes a rename in the folder reach the disk; a failure costs only that.
void SyncFolderOf(const std::string& path) {
  // A bare file name has no parent path; its folder is the current one.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  CFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsOpen()) ::fsync(fd.Get());
}

}  // namespace

bool CLruEvictionPolicy::Open(const std::string& path) {
  Load(path);
  return true;
}

bool CLruEvictionPolicy::Close(const std::string& path) {
  // Must come before the clearing, which would otherwise have an empty state written over the
  // file.
  Save(path);
  OnCleared();
  return true;
}

// Finds the collection or creates it at the front, as the newest. One that exists keeps its place,
// which is what keeps collections in creation order. A new entry has no pairs yet, so the caller
// has to add one; Add does so at once.
CLruEvictionPolicy::Collection& CLruEvictionPolicy::AddCollection(DWORD collection) {
  auto found = m_index.find(collection);
  if (found != m_index.end()) return *found->second;
  m_collections.emplace_front();
  m_collections.front().id = collection;
  // The map can hold list iterators because a std::list keeps them valid while other elements are
  // added or erased.
  m_index[collection] = m_collections.begin();
  return m_collections.front();
}

void CLruEvictionPolicy::RemoveCollection(DWORD collection) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) return;
  // The list entry goes first, since its iterator is stored in the map entry that the next line
  // erases.
  m_collections.erase(found->second);
  m_index.erase(found);
}

void CLruEvictionPolicy::Add(DWORD collection, DWORD item) {
  Collection& entry = AddCollection(collection);
  if (entry.index.count(item) != 0) return;
  entry.pairs.emplace_front(collection, item);
  entry.index[item] = entry.pairs.begin();
  ZB_DCHECK(entry.index.size() == entry.pairs.size(), "a collection indexes each of its pairs once");
}

bool CLruEvictionPolicy::Append(DWORD collection, DWORD item) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) {
    // Only a collection not yet known goes to the back, as the oldest. It is empty, so the pair
    // below is sure to be added and no empty entry is left.
    m_collections.emplace_back();
    m_collections.back().id = collection;
    found = m_index.emplace(collection, std::prev(m_collections.end())).first;
  }
  Collection& entry = *found->second;
  if (entry.index.count(item) != 0) return false;
  entry.pairs.emplace_back(collection, item);
  entry.index[item] = std::prev(entry.pairs.end());
  ZB_DCHECK(entry.index.size() == entry.pairs.size(), "a collection indexes each of its pairs once");
  return true;
}

bool CLruEvictionPolicy::Adopt(DWORD collection, DWORD item) { return Append(collection, item); }

void CLruEvictionPolicy::Remove(DWORD collection, DWORD item) {
  auto found = m_index.find(collection);
  if (found == m_index.end()) return;
  Collection& entry = *found->second;
  auto pair = entry.index.find(item);
  if (pair == entry.index.end()) return;
  entry.pairs.erase(pair->second);
  entry.index.erase(pair);
  // An empty collection must not stay, or Save would write a record with no pairs, which Load
  // reports as damage. This destroys the object entry refers to, so entry must not be used after
  // it.
  if (entry.pairs.empty()) RemoveCollection(collection);
  ZB_DCHECK(m_index.size() == m_collections.size(), "every collection is indexed once");
}

// Also starts tracking a pair that was unknown, since Remove then does nothing. If the pair is the
// only one in its collection, Remove drops the collection and Add creates it anew at the front, so
// the collection becomes the newest.
void CLruEvictionPolicy::Touch(DWORD collection, DWORD item) {
  Remove(collection, item);
  Add(collection, item);
}

bool CLruEvictionPolicy::PeekVictim(Pair& victim) {
  // Without pinned items the first pair looked at is the victim. Each pinned one costs a further
  // step, and a collection whose items are all pinned is passed over for the next newer one.
  // False, with victim unchanged, when nothing is left to evict.
  for (auto collection = m_collections.rbegin(); collection != m_collections.rend(); ++collection) {
    for (auto pair = collection->pairs.rbegin(); pair != collection->pairs.rend(); ++pair) {
      if (m_pinned && m_pinned(pair->first, pair->second)) continue;
      victim = *pair;
      return true;
    }
  }
  return false;
}

void CLruEvictionPolicy::OnStored(DWORD collection, DWORD item, const std::string&) { Touch(collection, item); }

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
    // A missing file and one that cannot be opened both fail the stream; only the first counts as
    // success. The error_code overload keeps this check from throwing.
    std::error_code error;
    return !std::filesystem::exists(path, error);
  }
  if (!Load(in)) {
    GetProcessLogger()->Warning(
        "Image cache: the eviction state %s is damaged; the entries that could be read are kept", path.c_str());
  }
  return true;
}

bool CLruEvictionPolicy::Load(std::istream& in) {
  OnCleared();
  DWORD records = 0;
  if (!ReadU32(in, records)) return false;
  // Oddities clear this flag but reading goes on, so that later pairs are still kept; only the end
  // of the data stops it early.
  bool intact = true;
  for (DWORD r = 0; r < records; ++r) {
    DWORD pairs = 0;
    if (!ReadU32(in, pairs)) return false;
    intact = intact && pairs != 0;
    DWORD recordCollection = 0;
    for (DWORD k = 0; k < pairs; ++k) {
      DWORD collection = 0;
      DWORD item = 0;
      if (!ReadU32(in, collection) || !ReadU32(in, item)) return false;
      if (k == 0) {
        // A collection has one record: seen before, it was saved twice.
        recordCollection = collection;
        intact = intact && m_index.count(collection) == 0;
      }
      intact = intact && collection == recordCollection;
      // Append stands first because it must run even when intact is already false; the other way
      // round, pairs after the first oddity would be lost.
      intact = Append(collection, item) && intact;
    }
  }
  return intact && in.peek() == std::char_traits<char>::eof();
}

// Writes front first, the order in which Load appends at the back, so a round trip keeps the
// eviction order. The size is 4 bytes, plus 4 for each collection and 8 for each pair.
std::vector<char> CLruEvictionPolicy::Serialize() const {
  std::vector<char> bytes;
  PutU32(bytes, m_collections.size());
  for (const Collection& entry : m_collections) {
    PutU32(bytes, entry.pairs.size());
    for (const Pair& pair : entry.pairs) {
      PutU32(bytes, pair.first);
      PutU32(bytes, pair.second);
    }
  }
  return bytes;
}

void CLruEvictionPolicy::Save(std::ostream& out) const {
  const std::vector<char> bytes = Serialize();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool CLruEvictionPolicy::Save(const std::string& path) const {
  const std::vector<char> bytes = Serialize();
  const std::string temporary = path + kTemporarySuffix;
  // What an unfinished save left goes first; the new file is created
  // exclusively, so nothing planted under its name is written through.
  ::unlink(temporary.c_str());
  CFileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool created = fd.IsOpen();
  // Synced before the rename, so that the name never points at a file whose
  // bytes have not reached the disk.
  if (!created || !WriteWhole(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || !fd.Close() ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is taken before the unlink and the logging, which may change it. The temporary file is
    // removed only if this call created it.
    const std::error_code error(errno, std::generic_category());
    if (created) ::unlink(temporary.c_str());
    GetProcessLogger()->Error("Image cache: cannot save the eviction state %s: %s", path.c_str(),
                              error.message().c_str());
    return false;
  }
  // Comes after the rename, because it is the folder's entry for the new name that has to reach
  // the disk.
  SyncFolderOf(path);
  return true;
}
