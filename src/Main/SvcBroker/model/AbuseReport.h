// CAbuseReport: a report of an abusive photo as the stores hand it to the
// server protocol: four reasons and a message. Its owner sets all four flags
// with SetFlags before the report is used. Not a data item; one thread at a
// time.
#pragma once

#include <string>

class CAbuseReport {
 public:
  CAbuseReport() = default;

  void SetFlags(bool adult, bool offensive, bool copyright, bool other);
  void SetMessage(const std::string& message) { Message = message; }

  bool GetAdult() const { return Adult; }
  bool GetOffensive() const { return Offensive; }
  bool GetCopyright() const { return Copyright; }
  bool GetOther() const { return Other; }
  std::string GetMessage() const { return Message; }

  bool Adult = false;
  bool Offensive = false;
  bool Copyright = false;
  bool Other = false;
  std::string Message;
};
