/*
 * Resets the base's fields, then the profile's own ones.
 */
#include "model/UserProfile.h"

void CUserProfile::Reset() {
  CDataObject::Reset();
  FirstName.clear();
  LastName.clear();
  Email.clear();
  Country.clear();
  ZipCode.clear();
  Age.clear();
  Gender = 0;
  ExtraText.clear();
  Income.clear();
}
