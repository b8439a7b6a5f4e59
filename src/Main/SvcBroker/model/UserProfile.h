// CUserProfile: the user profile, kept in the registry rather than a table.
// Texts are UTF-8. A data item: one thread at a time.
#pragma once

#include <string>
#include <tuple>

#include "model/DataItem.h"

class CUserProfile : public CDataItem_t<CUserProfile> {
 public:
  std::string GetFirstName() const { return FirstName; }
  std::string GetLastName() const { return LastName; }
  std::string GetEmail() const { return Email; }
  std::string GetCountry() const { return Country; }
  std::string GetZipCode() const { return ZipCode; }
  std::string GetAge() const { return Age; }
  std::string GetExtraText() const { return ExtraText; }
  std::string GetIncome() const { return Income; }

  // Own fields, in record order.
  std::string FirstName;  // first name
  std::string LastName;   // last name
  std::string Email;      // e-mail address
  std::string Country;    // country
  std::string ZipCode;    // postal code
  std::string Age;        // age, as text
  SHORT Gender = 0;       // 1 male, 2 female, anything else not given
  std::string ExtraText;  // passes through the record form, Assign and Equals only: never loaded, saved or sent
  std::string Income;     // filled from the Partner registry value on load; sent to the server as "income"

 private:
  friend class CDataItem_t<CUserProfile>;

  // The own fields in record order, as references.
  template <typename Self>
  static auto Fields(Self& self) {
    return std::tie(self.FirstName, self.LastName, self.Email, self.Country, self.ZipCode, self.Age, self.Gender,
                    self.ExtraText, self.Income);
  }
};
