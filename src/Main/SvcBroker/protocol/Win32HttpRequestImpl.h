// CWin32HttpRequestImpl: the transport's request. Send opens the network
// layer's request, adds the headers in map order, sends the body from the
// caller's buffer and hands the answer to a new CWin32HttpResponseImpl. The
// request holds its service by shared pointer, so the service cannot go
// before it. Used by the thread that created the service.
#pragma once

#include <memory>

#include "net/InternetRequest.h"
#include "protocol/HttpRequestBase.h"

class CWin32HttpServiceImpl;

class CWin32HttpRequestImpl : public CHttpRequestBase {
 public:
  explicit CWin32HttpRequestImpl(std::shared_ptr<CWin32HttpServiceImpl> service);
  ~CWin32HttpRequestImpl() override;

  // IHttpRequest
  // Throws CWin32HttpException: 14004 (version) or 14003 (verb) before
  // anything is opened, 14005 when the request cannot be opened (a path with
  // a control character), 14006 when no answer came or a body length was set
  // without a body, and 14007 to 14009 from reading its status. A header whose name or value holds CR, LF or NUL is
  // logged and left out.
  std::shared_ptr<IHttpResponse> Send() override;

  // "HTTP/1.0" or "HTTP/1.1"; throws 14004 for another value.
  static const char* GetVersionText(EHttpVersion version);
  // "HEAD", "GET", "PUT", "POST" or "DELETE"; throws 14003 for another value.
  static const char* GetVerbText(EHttpVerb verb);

 private:
  void Prepare(const char** versionText, const char** verbText) const;
  void AddHeaders();

  const std::shared_ptr<CWin32HttpServiceImpl> m_spService;
  // From Send's open until the response takes it over.
  std::unique_ptr<CInternetRequest> m_pRequest;
};
