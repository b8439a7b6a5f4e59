/*
 * Builds the transport's exception from a code and a network error number, and prints both with
 * the error's text.
 */
#include "protocol/Win32HttpException.h"

#include "net/InternetErrors.h"

CWin32HttpException::CWin32HttpException(int code) : m_nCode(code), m_dwOSError(GetLastInternetError()) {
  FormatError();
}

CWin32HttpException::CWin32HttpException(int code, DWORD osError) : m_nCode(code), m_dwOSError(osError) {}

void CWin32HttpException::FormatError() {
  const char* text = GetInternetErrorText(m_dwOSError);
  // A null text becomes an empty string, since a std::string cannot be assigned from null.
  m_strOSErrorMessage = text ? text : "";
}

void CWin32HttpException::Dump(std::ostream& out) const {
  out << "Http Exception:\n"
      << "\tException Code: " << m_nCode << "\n"
      << "\tOS Error Code: " << m_dwOSError << "\n"
      << "\tOS Error Msg: " << m_strOSErrorMessage << "\n";
}
