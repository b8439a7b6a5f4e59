// CServiceException: the one error type that the stores throw to the COM
// methods. Its code identifies the failure (a fixed set of program codes, or
// the SQLite result code of a database failure) and reaches clients as the
// help context of the COM error, so codes must never change meaning. Its
// message is the text the user sees. A value type: thrown by value, caught by
// const reference.
#pragma once

#include <ostream>
#include <string>

#include "win32/WinTypes.h"

class CServiceException {
 public:
  CServiceException(int code, const char* message);
  CServiceException(int code, const std::string& message);
  // The message is the string-table entry `stringId`; empty when there is none.
  CServiceException(int code, UINT stringId);
  CServiceException(const CServiceException&) = default;
  CServiceException& operator=(const CServiceException&) = default;

  // The composed messages: a string-table entry whose conversions take the
  // arguments, one function per entry, so that an argument of the wrong type
  // or in the wrong place does not compile. Arguments are copied into the
  // message, never read as formats.
  //
  // 1101, "Zembla Player cannot communicate with the Zembla Server. ...
  // (<systemError>:<text>)": a transport failure and its system error.
  static CServiceException TransportFailure(int systemError, const std::string& text);
  // 1131, "The Zembla Server has encountered a problem. (<reason>) ...": the
  // server answered with an error.
  static CServiceException ServerError(const std::string& reason);
  // 1132, "Zembla has encountered a network problem (<message>) ...": any
  // other failure of the session.
  static CServiceException SessionFailure(const std::string& message);

  std::string GetMessage() const { return message; }

  // Three lines: "ServiceException:", "\tError Code: <code>", "\tError Msg : <message>".
  void Print(std::ostream& out) const;

  // One ERROR line "ServiceException: %d - %s" through the module's logger.
  void Log() const;

  int code;
  std::string message;
};
