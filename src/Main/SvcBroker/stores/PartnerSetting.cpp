/*
 * Reads the partner name from the user's registry, with a default for a missing value.
 */
#include "stores/PartnerSetting.h"

#include "base/RegistryKey.h"
#include "res/RegistrySettings.h"

bool ReadPartner(std::string& partner) {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true)) return false;
  partner = key.ReadWholeString(kPartnerValue, kDefaultPartner);
  key.Close();
  return true;
}
