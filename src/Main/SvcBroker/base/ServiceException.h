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

  // Composes a message from a string-table entry used as a printf format
  // (codes 1101, 1131 and 1132); the arguments are never formats themselves.
  static CServiceException Formatted(int code, UINT formatId, ...);

  std::string GetMessage() const { return message; }

  // Three lines: "ServiceException:", "\tError Code: <code>", "\tError Msg : <message>".
  void Print(std::ostream& out) const;

  // One ERROR line "ServiceException: %d - %s" through the module's logger.
  void Log() const;

  int code;
  std::string message;
};
