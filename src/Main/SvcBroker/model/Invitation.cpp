/*
 * Replaces the sender's names and address together, leaving message and recipients alone.
 */
#include "model/Invitation.h"

void CInvitation::SetSender(const std::string& firstName, const std::string& lastName, const std::string& email) {
  FirstName = firstName;
  LastName = lastName;
  Email = email;
}
