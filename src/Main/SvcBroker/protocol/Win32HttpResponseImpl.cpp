/*
 * Turns the answer to a sent request into a status, headers and a body by querying the request it
 * owns. ReadStatus fills the cached code, text and length that the plain getters return; until it
 * runs they give 0 and an empty text. GetHeader and Read go to the request on each call. Failed
 * queries throw CWin32HttpException, but an absent header counts as an ordinary answer.
 */
#include "protocol/Win32HttpResponseImpl.h"

#include <vector>

#include "base/ProcessLogger.h"
#include "net/InternetErrors.h"
#include "protocol/Win32HttpException.h"

CWin32HttpResponseImpl::CWin32HttpResponseImpl(std::unique_ptr<CInternetRequest> request)
    : m_pRequest(std::move(request)) {}

CWin32HttpResponseImpl::~CWin32HttpResponseImpl() = default;

void CWin32HttpResponseImpl::ReadStatus() {
  DWORD code = 0;
  if (!m_pRequest->QueryStatusCode(&code)) throw CWin32HttpException(HttpErrorStatusCode);
  m_nStatusCode = static_cast<int>(code);

  char text[kStatusTextBufferSize];
  DWORD length = sizeof text;
  // `length` goes in as the buffer size, 255, and comes back as the length of the text.
  if (!m_pRequest->QueryStatusText(text, &length)) {
    CWin32HttpException error(HttpErrorStatusText);
    GetProcessLogger()->Debug("HTTP status text of %d could not be read: %lu", m_nStatusCode,
                              static_cast<unsigned long>(error.GetOSErrorCode()));
    throw error;
  }
  m_strStatusText.assign(text, length);

  DWORD contentLength = 0;
  // A missing header leaves the default 0; another error throws, with code and text already
  // stored.
  if (m_pRequest->QueryContentLength(&contentLength)) {
    m_nContentLength = static_cast<int>(contentLength);
  } else if (GetLastInternetError() != ERROR_HTTP_HEADER_NOT_FOUND) {
    throw CWin32HttpException(HttpErrorContentLength);
  }
}

std::string CWin32HttpResponseImpl::GetHeader(const char* name) {
  if (!name) return std::string();
  std::vector<char> buffer(kHeaderBufferSize);
  // One byte is held back: a value needing 600 gets a 601-byte buffer while `length` stays 600.
  DWORD length = kHeaderBufferSize - 1;
  for (;;) {
    if (m_pRequest->QueryHeader(name, buffer.data(), &length)) {
      return std::string(buffer.data(), length);
    }
    DWORD error = GetLastInternetError();
    if (error == ERROR_HTTP_HEADER_NOT_FOUND) return std::string();
    if (error != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) {
      throw CWin32HttpException(HttpErrorStatusText);
    }
    // `length` is the size the value needs; grow and ask again.
    buffer.assign(length + 1, '\0');
  }
}

DWORD CWin32HttpResponseImpl::Read(void* buffer, DWORD size) {
  DWORD read = 0;
  if (!m_pRequest->Read(buffer, size, &read)) {
    CWin32HttpException error(HttpErrorRead);
    GetProcessLogger()->Debug("HTTP body could not be read: %lu", static_cast<unsigned long>(error.GetOSErrorCode()));
    throw error;
  }
  return read;
}
