/*
 * Describes registry entries as lists of keys and values, and applies or removes them under
 * HKEY_CLASSES_ROOT. The For... methods only fill the lists; Register and Unregister touch the
 * registry, passing key texts through Replace first. Both stop at the first failure and leave the
 * steps already done in place, so a later call starts again from the top of the lists.
 */
#include "res/RegistryScript.h"

#include "res/Guids.h"
#include "res/Resource.h"
#include "win32/Registry.h"

namespace {

HRESULT DeleteKeyTree(const std::string& key) {
  LONG result = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
  // A missing key counts as deleted, which lets a first registration clear its replaced keys and a
  // repeated unregistration succeed.
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(result);
}

HRESULT WriteValue(const CRegistryScript::SValue& value, const std::string& data) {
  HKEY key = nullptr;
  // Opens the key if it exists and otherwise creates it with any missing parents, so the scripts
  // need not list parent keys first.
  LONG result = RegCreateKeyExA(HKEY_CLASSES_ROOT, value.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  // REG_SZ data includes its terminating zero, hence size() + 1: "1.0" is stored as 4 bytes.
  result = RegSetValueExA(key, value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(result);
}

}  // namespace

CRegistryScript CRegistryScript::ForAppId() {
  CRegistryScript script;
  const std::string appIdKey = "AppID\\%APPID%";
  const std::string exeKey = std::string("AppID\\") + kProjectName + ".EXE";
  script.m_values = {{appIdKey, "", kProjectName}, {exeKey, "AppID", "%APPID%"}};
  script.m_removedKeys = {appIdKey, exeKey};
  return script;
}

CRegistryScript CRegistryScript::ForClass(const SCoClassInfo& coClass) {
  CRegistryScript script;
  const std::string clsid = GuidToString(*coClass.clsid);
  const std::string progId = coClass.ProgId();
  const std::string independentProgId = coClass.VersionIndependentProgId();
  const std::string description = coClass.Description();
  const std::string classKey = "CLSID\\" + clsid;
  script.m_values = {
      {progId, "", description},
      {progId + "\\CLSID", "", clsid},
      {independentProgId, "", description},
      {independentProgId + "\\CLSID", "", clsid},
      {independentProgId + "\\CurVer", "", progId},
      {classKey, "", description},
      {classKey, "AppID", "%APPID%"},
      {classKey + "\\ProgID", "", progId},
      {classKey + "\\VersionIndependentProgID", "", independentProgId},
      {classKey + "\\LocalServer32", "", "%MODULE%"},
      {classKey + "\\TypeLib", "", GuidToString(LIBID_ZbSvcBrokerLib)},
  };
  // Only the class key is cleared before writing, so stale values below it vanish; the two ProgID
  // keys are written over as they stand.
  script.m_replacedKeys = {classKey};
  script.m_removedKeys = {progId, independentProgId, classKey};
  return script;
}

CRegistryScript CRegistryScript::ForTypeLib() {
  CRegistryScript script;
  const std::string libraryKey = "TypeLib\\" + GuidToString(LIBID_ZbSvcBrokerLib);
  const std::string versionKey = libraryKey + "\\" + kTypeLibVersion;
  script.m_values = {
      {versionKey, "", kTypeLibHelpString},
      {versionKey + "\\FLAGS", "", "0"},
      {versionKey + "\\0\\linux", "", "%MODULE%"},
  };
  script.m_replacedKeys = {versionKey};
  // Unregistration takes the whole library key with every version below it, whereas registration
  // replaces just its own version.
  script.m_removedKeys = {libraryKey};
  return script;
}

HRESULT CRegistryScript::Register(const std::map<std::string, std::string>& replacements) const {
  // Deletion has to come before the writes, since the replaced keys are parents of values written
  // below and would take them along.
  for (const std::string& key : m_replacedKeys) {
    HRESULT hr = DeleteKeyTree(Replace(key, replacements));
    if (FAILED(hr)) return hr;
  }
  for (const SValue& value : m_values) {
    // Placeholders are replaced in the key and the data; the value's name is used as it stands.
    SValue replaced{Replace(value.key, replacements), value.name, value.data};
    HRESULT hr = WriteValue(replaced, Replace(value.data, replacements));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CRegistryScript::Unregister() const {
  // Keys name the app id through its placeholder; unregistration knows it.
  const std::map<std::string, std::string> replacements = {{"%APPID%", GuidToString(APPID_ZbSvcBroker)}};
  for (const std::string& key : m_removedKeys) {
    HRESULT hr = DeleteKeyTree(Replace(key, replacements));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::string CRegistryScript::Replace(const std::string& text, const std::map<std::string, std::string>& replacements) {
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find('%', pos);
    size_t end = start == std::string::npos ? std::string::npos : text.find('%', start + 1);
    // Without a second percent sign there can be no further placeholder, and the rest is copied
    // after the loop.
    if (end == std::string::npos) break;
    auto found = replacements.find(text.substr(start, end - start + 1));
    if (found == replacements.end()) {
      // Not a placeholder: keep the first '%' and look again from the second.
      result.append(text, pos, end - pos);
      // The second '%' may open a real placeholder. In "50%%APPID%" the first try is "%%", which
      // is unknown, so "50%" is kept and the search resumes at "%APPID%".
      pos = end;
      continue;
    }
    result.append(text, pos, start - pos);
    result += found->second;
    // Continues behind the placeholder in the source text, so inserted text is never searched and
    // the loop always ends.
    pos = end + 1;
  }
  result.append(text, pos, std::string::npos);
  return result;
}
