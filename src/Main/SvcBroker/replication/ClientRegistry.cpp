#include "replication/ClientRegistry.h"

#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "win32/DataProtection.h"

std::string ReadSecretKey(CRegistryKey& key) {
  const std::string stored = key.ReadString(kSecretKeyValue, "");
  if (stored.empty()) return std::string();
  std::string secret;
  bool wasProtected = false;
  if (!UnprotectSecret(stored, &secret, &wasProtected)) {
    // Neither form: what it held is useless for signing, and never logged.
    GetProcessLogger()->Warning("The stored SecretKey cannot be read");
    return std::string();
  }
  // An older value is the key text in the clear; unprotecting it decoded
  // the text to its bytes, which is not what signing takes.
  return wasProtected ? secret : stored;
}

bool WriteSecretKey(CRegistryKey& key, const std::string& keyText) {
  if (keyText.empty()) return false;
  std::string stored;
  if (!ProtectSecret(keyText, &stored)) {
    GetProcessLogger()->Error("Failed to protect the SecretKey, it is not stored");
    return false;
  }
  return key.WriteString(kSecretKeyValue, stored);
}
