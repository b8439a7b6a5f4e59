// CInvitation: an invitation to a loop as the stores hand it to the server
// protocol: the sender, a message and the recipients' e-mail addresses in the
// order added. Texts are UTF-8. Not a data item; one thread at a time.
#pragma once

#include <string>
#include <vector>

class CInvitation {
 public:
  CInvitation() = default;

  void SetSender(const std::string& firstName, const std::string& lastName, const std::string& email);
  void SetMessage(const std::string& message) { Message = message; }
  void AddRecipient(const std::string& email) { Recipients.push_back(email); }

  std::string GetFirstName() const { return FirstName; }
  std::string GetLastName() const { return LastName; }
  std::string GetEmail() const { return Email; }
  std::string GetMessage() const { return Message; }
  std::vector<std::string> GetRecipients() const { return Recipients; }

  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Message;
  std::vector<std::string> Recipients;
};
