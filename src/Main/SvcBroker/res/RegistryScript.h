// CRegistryScript: one registration script of the server, as data: the keys
// under HKEY_CLASSES_ROOT it writes with their text values, the keys it
// replaces whole when it registers, and the keys it removes when it
// unregisters. Values may hold placeholders ("%APPID%", "%MODULE%") that
// registration replaces. Roots such as "AppID", "CLSID" and "TypeLib" are
// shared with other programs: a script never removes them.
//
// Immutable after construction; the registry underneath is safe from any
// thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "com/HResult.h"
#include "res/CoClassTable.h"

class CRegistryScript {
 public:
  // One text value: `name` empty is the key's default value.
  struct SValue {
    std::string key;
    std::string name;
    std::string data;
  };

  // Script 101: "AppID\<app id>" with the project name, and
  // "AppID\ZbSvcBroker.EXE" naming the app id.
  static CRegistryScript ForAppId();
  // Scripts 102 to 107: the class's two ProgIDs and its "CLSID\<class id>"
  // key (replaced whole) with its server, ProgIDs, type library and app id.
  static CRegistryScript ForClass(const SCoClassInfo& coClass);
  // The type library's registration: "TypeLib\<library id>\1.0".
  static CRegistryScript ForTypeLib();

  // Deletes the replaced keys, then writes every value with the placeholders
  // replaced. The first failure as an HRESULT; S_OK.
  HRESULT Register(const std::map<std::string, std::string>& replacements) const;
  // Deletes the removed keys with everything below them; a key that is
  // already gone is no failure.
  HRESULT Unregister() const;

  const std::vector<SValue>& GetValues() const { return m_values; }
  const std::vector<std::string>& GetRemovedKeys() const { return m_removedKeys; }

  // `text` with every "%NAME%" of `replacements` replaced (keys include the
  // percent signs).
  static std::string Replace(const std::string& text, const std::map<std::string, std::string>& replacements);

 private:
  std::vector<SValue> m_values;
  std::vector<std::string> m_replacedKeys;
  std::vector<std::string> m_removedKeys;
};
