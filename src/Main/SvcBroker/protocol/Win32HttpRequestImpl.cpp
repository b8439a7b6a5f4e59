/*
 * Turns a prepared request into one network exchange. Send checks the version and verb, opens the
 * network layer's request, adds the headers, sends the body and passes the open request to a
 * response, which reads the status before the caller gets it. Failures on the way leave as
 * CWin32HttpException with a code for the step that failed.
 */
#include "protocol/Win32HttpRequestImpl.h"

#include <cstring>

#include "base/ProcessLogger.h"
#include "net/InternetErrors.h"
#include "protocol/Win32HttpException.h"
#include "protocol/Win32HttpResponseImpl.h"
#include "protocol/Win32HttpServiceImpl.h"

CWin32HttpRequestImpl::CWin32HttpRequestImpl(std::shared_ptr<CWin32HttpServiceImpl> service)
    : m_spService(std::move(service)) {}

CWin32HttpRequestImpl::~CWin32HttpRequestImpl() = default;

const char* CWin32HttpRequestImpl::GetVersionText(EHttpVersion version) {
  switch (version) {
    case HttpVersion10:
      return "HTTP/1.0";
    case HttpVersion11:
      return "HTTP/1.1";
  }
  throw CWin32HttpException(HttpErrorVersion, 0);
}

const char* CWin32HttpRequestImpl::GetVerbText(EHttpVerb verb) {
  switch (verb) {
    case HttpVerbHead:
      return "HEAD";
    case HttpVerbGet:
      return "GET";
    case HttpVerbPut:
      return "PUT";
    case HttpVerbPost:
      return "POST";
    case HttpVerbDelete:
      return "DELETE";
  }
  throw CWin32HttpException(HttpErrorVerb, 0);
}

// The version is checked first, so its error wins when both values are bad.
void CWin32HttpRequestImpl::Prepare(const char** versionText, const char** verbText) const {
  *versionText = GetVersionText(m_eVersion);
  *verbText = GetVerbText(m_eVerb);
}

void CWin32HttpRequestImpl::AddHeaders() {
  for (const auto& [name, value] : m_mapHeaders) {
    if (!m_pRequest->AddHeader(name, value)) {
      // Only the name's clean start is logged: a value may be a signature.
      size_t shown = std::strcspn(name.c_str(), "\r\n");
      // The precision cuts the name at its first line break: "X-A\r\nX-B" is logged as X-A.
      GetProcessLogger()->Warning("HTTP request header \"%.*s\" left out: its name or value holds a line break or NUL",
                                  static_cast<int>(shown), name.c_str());
    }
  }
}

std::shared_ptr<IHttpResponse> CWin32HttpRequestImpl::Send() {
  const char* versionText = nullptr;
  const char* verbText = nullptr;
  Prepare(&versionText, &verbText);

  m_pRequest =
      CInternetRequest::Open(m_spService->GetConnection(), verbText, m_strPath, versionText, m_bSecure, m_bCookies);
  if (!m_pRequest) {
    // Built before the logger runs, because the constructor reads the thread's last network error
    // and a later call could replace it.
    CWin32HttpException error(HttpErrorOpenRequest);
    GetProcessLogger()->Debug("HTTP request could not be opened: %lu",
                              static_cast<unsigned long>(error.GetOSErrorCode()));
    throw error;
  }
  AddHeaders();
  if (!m_pRequest->Send(m_pBody, m_dwBodyLength)) {
    CWin32HttpException error(HttpErrorSend);
    GetProcessLogger()->Debug("HTTP %s failed: %lu %s", verbText, static_cast<unsigned long>(error.GetOSErrorCode()),
                              GetLastInternetErrorDetail());
    // Drops the failed request now rather than holding it until this object is destroyed or sends
    // again.
    m_pRequest.reset();
    throw error;
  }
  // The response owns the answer from here; a failure reading its status
  // destroys it with the response.
  auto response = std::make_shared<CWin32HttpResponseImpl>(std::move(m_pRequest));
  response->ReadStatus();
  return response;
}
