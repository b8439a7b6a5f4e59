// CRegistryTree: the keys and values of one hive in memory. Every key holds
// its own name, its values and its subkeys, so the tree costs memory in
// proportion to the names it holds, however deep its keys are. Key and value
// names compare without regard to ASCII case; each keeps the spelling it was
// created with.
//
// Not synchronised: its owner (a hive, or a caller parsing a file) locks.
// Paths given to it are within the bounds of RegistryNames.h, which also
// bounds how deep its recursive walks go.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/Registry.h"

namespace registry {

struct RegValue {
  std::string name;  // "" is the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class CRegistryTree {
 public:
  class CKey {
   public:
    // Subkeys by folded name: the case-insensitive name order that
    // enumeration gives.
    using Subkeys = std::map<std::string, std::unique_ptr<CKey>>;

    explicit CKey(std::string name = std::string());
    CKey(const CKey& other);  // copies the whole subtree
    CKey& operator=(const CKey&) = delete;
    CKey(CKey&&) noexcept;
    CKey& operator=(CKey&&) noexcept;
    ~CKey();

    const std::string& Name() const { return m_name; }

    // Values, in the order they were first set.
    const std::vector<RegValue>& Values() const { return m_values; }
    // Null when the key has no value of that name.
    const RegValue* FindValue(const char* name) const;
    // Replaces the value of that name (keeping its spelling and place), or
    // adds it last.
    void SetValue(RegValue value);
    // False when the key has no value of that name.
    bool DeleteValue(const char* name);
    void ClearValues();

    const Subkeys& GetSubkeys() const { return m_subkeys; }
    // The subkey of that name, created with this spelling when missing;
    // `created` (optional) tells which.
    CKey& EnsureSubkey(const std::string& name, bool* created);
    // Removes the subkey of that name with everything below it.
    void DeleteSubkey(const std::string& name);
    void ClearSubkeys();

   private:
    std::string m_name;
    std::vector<RegValue> m_values;
    // Folded name to index in m_values.
    std::unordered_map<std::string, size_t> m_valueIndex;
    Subkeys m_subkeys;
  };

  CKey& Root() { return m_root; }
  const CKey& Root() const { return m_root; }

  // The key at `parts` (names in any case; none is the root), or null.
  // `spelled` (optional) receives the path as the tree spells it.
  const CKey* Find(const std::vector<std::string>& parts, std::vector<std::string>* spelled = nullptr) const;
  CKey* Find(const std::vector<std::string>& parts);

  // The key at `parts`, created with the spelling given, together with any
  // missing parent; `created` (optional) tells whether the key itself was new.
  CKey& Ensure(const std::vector<std::string>& parts, bool* created);

  // Removes the key at `parts` with everything below it; false when there is
  // no such key. The root stays.
  bool Erase(const std::vector<std::string>& parts);

  // Calls `visit` for every key, the root first, with the key's path (names
  // as spelled, joined by "\"), in the order of the folded paths compared as
  // bytes. That is the order of the sections in a hive file, which never
  // changes, so a rewritten file differs only where its content did.
  void VisitInPathOrder(const std::function<void(const std::string& path, const CKey& key)>& visit) const;

 private:
  CKey m_root;
};

}  // namespace registry
