#include "stores/PartnerSetting.h"

#include "base/RegistryKey.h"

bool ReadPartner(std::string& partner) {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true)) return false;
  partner = key.ReadWholeString("Partner", "ZB");
  key.Close();
  return true;
}
