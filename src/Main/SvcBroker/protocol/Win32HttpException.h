// CWin32HttpException: the transport's one concrete exception: a code from
// EHttpErrorCode, the network layer's error number and its text. A copyable
// value; thrown by value, caught as const CHttpException&.
#pragma once

#include <string>

#include "protocol/HttpException.h"

class CWin32HttpException : public CHttpException {
 public:
  // The error number is the calling thread's last network-layer error at the
  // moment of the throw, and the message its text (empty when it has none).
  explicit CWin32HttpException(int code);
  // An explicit error number with no message (14003 and 14004 pass 0).
  CWin32HttpException(int code, DWORD osError);
  CWin32HttpException(const CWin32HttpException&) = default;
  CWin32HttpException& operator=(const CWin32HttpException&) = default;
  ~CWin32HttpException() override = default;

  // CHttpException
  int GetCode() const override { return m_nCode; }
  DWORD GetOSErrorCode() const override { return m_dwOSError; }
  const char* GetOSErrorMessage() const override { return m_strOSErrorMessage.c_str(); }
  void Dump(std::ostream& out) const override;

 private:
  void FormatError();

  int m_nCode;
  DWORD m_dwOSError;
  std::string m_strOSErrorMessage;
};
