#include "win32/Registry.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/RegistryHive.h"
#include "win32/RegistryNames.h"

namespace {

using registry::CRegistryHive;
using registry::CRegistryTree;
using registry::RegValue;
using Key = CRegistryTree::CKey;

enum class HiveId { User, Machine };

}  // namespace

// A handle opened by RegOpenKeyExA or RegCreateKeyExA. It names its key by
// path, so it stays usable across re-reads of the hive file; a key deleted
// behind it answers ERROR_KEY_DELETED.
struct HKEY__ {
  HiveId hive;
  std::vector<std::string> parts;  // the key's path within the hive, as spelled in the hive
  REGSAM access;
};

namespace {

// Only their addresses matter: the predefined roots are recognised by them.
HKEY__ g_classesRoot{HiveId::User, {}, KEY_ALL_ACCESS};
HKEY__ g_currentUser{HiveId::User, {}, KEY_ALL_ACCESS};
HKEY__ g_localMachine{HiveId::Machine, {}, KEY_ALL_ACCESS};

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;
HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

namespace {

// ---------------------------------------------------------------------------
// Hives

std::string UserHivePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    base = std::string(home) + "/.config";
  }
  return base + "/Zembla/user.reg";
}

std::string MachineHivePath() {
  const char* path = std::getenv("ZB_MACHINE_REGISTRY");
  return (path != nullptr && *path != '\0') ? path : "/etc/Zembla/machine.reg";
}

CRegistryHive& GetHive(HiveId id) {
  static CRegistryHive user(UserHivePath, true);
  static CRegistryHive machine(MachineHivePath, false);
  return id == HiveId::User ? user : machine;
}

// Keys that exist in every hive whether or not the file holds them: a hive's
// root and the class root that HKEY_CLASSES_ROOT stands for.
bool IsPredefinedPath(HiveId hive, const std::vector<std::string>& parts) {
  return parts.empty() || (hive == HiveId::User && parts.size() == 2 && registry::NamesEqual(parts[0], "software") &&
                           registry::NamesEqual(parts[1], "classes"));
}

// ---------------------------------------------------------------------------
// Handles

std::mutex& HandleMutex() {
  static std::mutex mutex;
  return mutex;
}

// The handles given out and not yet closed.
std::set<const HKEY__*>& LiveHandles() {
  static std::set<const HKEY__*> handles;
  return handles;
}

bool IsPredefinedRoot(HKEY key) {
  return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
}

HKEY NewHandle(HiveId hive, std::vector<std::string> parts, REGSAM access) {
  HKEY handle = new HKEY__{hive, std::move(parts), access};
  std::lock_guard<std::mutex> lock(HandleMutex());
  LiveHandles().insert(handle);
  return handle;
}

// What a call works on, copied out of its handle so that a concurrent close
// cannot pull it away.
struct KeyRef {
  HiveId hive = HiveId::User;
  std::vector<std::string> parts;
  REGSAM access = 0;
  bool throughRoot = false;  // named through a predefined root rather than an opened handle
};

// The step every call starts with: the handle, then `subKey` below it (null
// for none), then the rights the call needs.
LONG ResolveKey(HKEY key, LPCSTR subKey, REGSAM needed, KeyRef& ref) {
  if (IsPredefinedRoot(key)) {
    ref.hive = key == HKEY_LOCAL_MACHINE ? HiveId::Machine : HiveId::User;
    ref.access = KEY_ALL_ACCESS;
    ref.throughRoot = true;
    if (key == HKEY_CLASSES_ROOT) ref.parts = {"Software", "Classes"};
  } else {
    std::lock_guard<std::mutex> lock(HandleMutex());
    if (LiveHandles().count(key) == 0) return ERROR_INVALID_HANDLE;
    ref.hive = key->hive;
    ref.parts = key->parts;
    ref.access = key->access;
  }
  if (registry::AppendKeyPath(subKey, ref.parts) != registry::EKeyPath::Valid) return ERROR_INVALID_PARAMETER;
  return (ref.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The path of the existing key `ref` names, as the hive spells it.
// ERROR_FILE_NOT_FOUND when there is no such key.
LONG FindExistingKey(const KeyRef& ref, std::vector<std::string>& spelled) {
  return GetHive(ref.hive).Read([&](const CRegistryTree& tree) {
    if (tree.Find(ref.parts, &spelled) != nullptr) return ERROR_SUCCESS;
    if (!IsPredefinedPath(ref.hive, ref.parts)) return ERROR_FILE_NOT_FOUND;
    spelled = ref.parts;
    return ERROR_SUCCESS;
  });
}

// Runs `read` on the key `ref` names; a predefined key that the file does not
// hold reads as an empty key. ERROR_KEY_DELETED when the key is gone.
template <typename Read>
LONG ReadKey(const KeyRef& ref, const Read& read) {
  return GetHive(ref.hive).Read([&](const CRegistryTree& tree) {
    static const Key kEmpty;
    const Key* key = tree.Find(ref.parts);
    if (key == nullptr && IsPredefinedPath(ref.hive, ref.parts)) key = &kEmpty;
    return key != nullptr ? read(*key) : ERROR_KEY_DELETED;
  });
}

// Runs `change` on the key `ref` names, for writing; a predefined key that the
// file does not hold comes into being (and is stored if `change` sets
// `changed`). ERROR_KEY_DELETED when the key is gone.
template <typename Change>
LONG WriteKey(const KeyRef& ref, const Change& change) {
  return GetHive(ref.hive).Write([&](CRegistryTree& tree, bool& changed) {
    Key* key = tree.Find(ref.parts);
    if (key == nullptr && IsPredefinedPath(ref.hive, ref.parts)) key = &tree.Ensure(ref.parts, nullptr);
    return key != nullptr ? change(*key, changed) : ERROR_KEY_DELETED;
  });
}

const char* ValueName(LPCSTR name) { return name != nullptr ? name : ""; }

// Copies a name out for the enumerations; `length` counts the zero on input.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD length) {
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type != nullptr) *type = value.type;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, subKey, 0, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  std::vector<std::string> spelled;
  const LONG found = FindExistingKey(ref, spelled);
  if (found != ERROR_SUCCESS) return found;
  *result = NewHandle(ref.hive, std::move(spelled), desired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, void*, PHKEY result,
                     LPDWORD disposition) {
  if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, subKey, 0, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  if (!registry::SectionRoundTrips(ref.parts)) return ERROR_INVALID_PARAMETER;

  // An existing key opens even in a read-only hive.
  std::vector<std::string> spelled;
  bool created = false;
  if (FindExistingKey(ref, spelled) != ERROR_SUCCESS) {
    if (!ref.throughRoot && (ref.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    const LONG stored = GetHive(ref.hive).Write([&](CRegistryTree& tree, bool& changed) {
      tree.Ensure(ref.parts, &created);
      spelled.clear();
      tree.Find(ref.parts, &spelled);
      changed = created;
      return ERROR_SUCCESS;
    });
    if (stored != ERROR_SUCCESS) return stored;
  }
  *result = NewHandle(ref.hive, std::move(spelled), desired);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, nullptr, KEY_QUERY_VALUE, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  return ReadKey(ref, [&](const Key& found) {
    const RegValue* value = found.FindValue(ValueName(name));
    return value != nullptr ? CopyData(*value, type, data, size) : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, nullptr, KEY_SET_VALUE, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  RegValue value{ValueName(name), type, std::vector<BYTE>(data, data + size)};
  if (!registry::NameFitsTextForm(value.name)) return ERROR_INVALID_PARAMETER;
  return WriteKey(ref, [&](Key& target, bool& changed) {
    target.SetValue(std::move(value));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  KeyRef ref;
  const LONG resolved = ResolveKey(key, nullptr, KEY_SET_VALUE, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  return WriteKey(ref, [&](Key& target, bool& changed) {
    changed = target.DeleteValue(ValueName(name));
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, subKey, 0, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  if (IsPredefinedPath(ref.hive, ref.parts)) return ERROR_ACCESS_DENIED;
  return GetHive(ref.hive).Write([&](CRegistryTree& tree, bool& changed) {
    const Key* target = tree.Find(ref.parts);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!target->GetSubkeys().empty()) return ERROR_ACCESS_DENIED;
    changed = tree.Erase(ref.parts);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  KeyRef ref;
  const LONG resolved = ResolveKey(key, subKey, 0, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  // A predefined root is emptied, never removed.
  const bool keepKey = subKey == nullptr || IsPredefinedPath(ref.hive, ref.parts);
  return GetHive(ref.hive).Write([&](CRegistryTree& tree, bool& changed) {
    Key* target = tree.Find(ref.parts);
    if (target == nullptr) {
      if (IsPredefinedPath(ref.hive, ref.parts)) return ERROR_SUCCESS;
      return subKey == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    if (keepKey) {
      target->ClearSubkeys();
      target->ClearValues();
    } else {
      tree.Erase(ref.parts);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR, LPDWORD, void*) {
  if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  const LONG resolved = ResolveKey(key, nullptr, KEY_ENUMERATE_SUB_KEYS, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  return ReadKey(ref, [&](const Key& found) {
    const Key::Subkeys& subkeys = found.GetSubkeys();
    if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
    return CopyName(std::next(subkeys.begin(), index)->second->Name(), name, nameLength);
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD size) {
  if (name == nullptr || nameLength == nullptr || (data != nullptr && size == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref;
  const LONG resolved = ResolveKey(key, nullptr, KEY_QUERY_VALUE, ref);
  if (resolved != ERROR_SUCCESS) return resolved;
  return ReadKey(ref, [&](const Key& found) {
    if (index >= found.Values().size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = found.Values()[index];
    const LONG named = CopyName(value.name, name, nameLength);
    return named != ERROR_SUCCESS ? named : CopyData(value, type, data, size);
  });
}

LONG RegFlushKey(HKEY key) {
  KeyRef ref;
  return ResolveKey(key, nullptr, 0, ref);
}

LONG RegCloseKey(HKEY key) {
  if (IsPredefinedRoot(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(HandleMutex());
    if (LiveHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

std::string RegGetHiveFilePath(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return MachineHivePath();
  if (root == HKEY_CURRENT_USER || root == HKEY_CLASSES_ROOT) return UserHivePath();
  return std::string();
}

void RegDropCachedHivesForTesting() {
  GetHive(HiveId::User).Forget();
  GetHive(HiveId::Machine).Forget();
}

size_t RegOpenHandleCountForTesting() {
  std::lock_guard<std::mutex> lock(HandleMutex());
  return LiveHandles().size();
}
