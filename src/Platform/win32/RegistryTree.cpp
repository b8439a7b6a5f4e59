#include "win32/RegistryTree.h"

#include <algorithm>

#include "win32/RegistryNames.h"

namespace registry {

namespace {

using Visitor = std::function<void(const std::string& path, const CRegistryTree::CKey& key)>;

// Callers name values by C strings, so a name read from a file is looked up
// as far as its first zero byte.
std::string LookupName(const std::string& name) { return Fold(std::string(name.c_str())); }

// Visits the keys below `key`, whose path `path` holds, in path order. All
// the keys below one subkey share the prefix "name\", so they form one run in
// that order, placed where "name\" sorts among the names of the subkeys
// themselves; a subkey sorts by its name. Sorting those two kinds of entry
// gives the order without ever building a full path per key.
void VisitBelow(const CRegistryTree::CKey& key, std::string& path, const Visitor& visit) {
  struct Entry {
    std::string order;
    const CRegistryTree::CKey* key;
    bool below;  // the run of keys below `key`, rather than `key` itself
  };
  std::vector<Entry> entries;
  for (const auto& [folded, subkey] : key.GetSubkeys()) {
    entries.push_back(Entry{folded, subkey.get(), false});
    if (!subkey->GetSubkeys().empty()) entries.push_back(Entry{folded + '\\', subkey.get(), true});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  for (const Entry& entry : entries) {
    const size_t length = path.size();
    if (!path.empty()) path += '\\';
    path += entry.key->Name();
    if (entry.below) {
      VisitBelow(*entry.key, path, visit);
    } else {
      visit(path, *entry.key);
    }
    path.resize(length);
  }
}

}  // namespace

CRegistryTree::CKey::CKey(std::string name) : m_name(std::move(name)) {}

CRegistryTree::CKey::CKey(const CKey& other)
    : m_name(other.m_name), m_values(other.m_values), m_valueIndex(other.m_valueIndex) {
  for (const auto& [folded, subkey] : other.m_subkeys) {
    m_subkeys.emplace_hint(m_subkeys.end(), folded, std::make_unique<CKey>(*subkey));
  }
}

CRegistryTree::CKey::CKey(CKey&&) noexcept = default;
CRegistryTree::CKey& CRegistryTree::CKey::operator=(CKey&&) noexcept = default;
CRegistryTree::CKey::~CKey() = default;

const RegValue* CRegistryTree::CKey::FindValue(const char* name) const {
  auto it = m_valueIndex.find(Fold(name));
  return it != m_valueIndex.end() ? &m_values[it->second] : nullptr;
}

void CRegistryTree::CKey::SetValue(RegValue value) {
  const std::string lookup = LookupName(value.name);
  auto it = m_valueIndex.find(lookup);
  if (it != m_valueIndex.end()) {
    RegValue& old = m_values[it->second];
    old.type = value.type;
    old.data = std::move(value.data);
    return;
  }
  // A name holding a zero byte (only a file can hold one) is never indexed:
  // no caller can name it, so it is never replaced or deleted.
  const bool named = lookup.size() == value.name.size();
  m_values.push_back(std::move(value));
  if (named) m_valueIndex.emplace(lookup, m_values.size() - 1);
}

bool CRegistryTree::CKey::DeleteValue(const char* name) {
  auto it = m_valueIndex.find(Fold(name));
  if (it == m_valueIndex.end()) return false;
  const size_t index = it->second;
  m_valueIndex.erase(it);
  m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& entry : m_valueIndex) {
    if (entry.second > index) --entry.second;
  }
  return true;
}

void CRegistryTree::CKey::ClearValues() {
  m_values.clear();
  m_valueIndex.clear();
}

CRegistryTree::CKey& CRegistryTree::CKey::EnsureSubkey(const std::string& name, bool* created) {
  std::string folded = Fold(name);
  auto it = m_subkeys.find(folded);
  if (created != nullptr) *created = it == m_subkeys.end();
  if (it == m_subkeys.end()) it = m_subkeys.emplace(std::move(folded), std::make_unique<CKey>(name)).first;
  return *it->second;
}

void CRegistryTree::CKey::DeleteSubkey(const std::string& name) { m_subkeys.erase(Fold(name)); }

void CRegistryTree::CKey::ClearSubkeys() { m_subkeys.clear(); }

const CRegistryTree::CKey* CRegistryTree::Find(const std::vector<std::string>& parts,
                                               std::vector<std::string>* spelled) const {
  const CKey* key = &m_root;
  for (const std::string& part : parts) {
    auto it = key->GetSubkeys().find(Fold(part));
    if (it == key->GetSubkeys().end()) return nullptr;
    key = it->second.get();
    if (spelled != nullptr) spelled->push_back(key->Name());
  }
  return key;
}

CRegistryTree::CKey* CRegistryTree::Find(const std::vector<std::string>& parts) {
  return const_cast<CKey*>(static_cast<const CRegistryTree*>(this)->Find(parts));
}

CRegistryTree::CKey& CRegistryTree::Ensure(const std::vector<std::string>& parts, bool* created) {
  CKey* key = &m_root;
  bool isNew = false;
  for (const std::string& part : parts) key = &key->EnsureSubkey(part, &isNew);
  if (created != nullptr) *created = isNew;
  return *key;
}

bool CRegistryTree::Erase(const std::vector<std::string>& parts) {
  if (parts.empty() || Find(parts) == nullptr) return false;
  Find(std::vector<std::string>(parts.begin(), parts.end() - 1))->DeleteSubkey(parts.back());
  return true;
}

void CRegistryTree::VisitInPathOrder(const Visitor& visit) const {
  std::string path;
  visit(path, m_root);
  VisitBelow(m_root, path, visit);
}

}  // namespace registry
