// CWin32HttpResponseImpl: the transport's response. It owns the network
// layer's request once Send has handed it over; the whole answer is already
// in memory, so the queries and reads below never wait. Used by the thread
// that sent the request.
#pragma once

#include <memory>
#include <string>

#include "net/InternetRequest.h"
#include "protocol/HttpResponse.h"

class CWin32HttpResponseImpl : public IHttpResponse {
 public:
  explicit CWin32HttpResponseImpl(std::unique_ptr<CInternetRequest> request);
  CWin32HttpResponseImpl(const CWin32HttpResponseImpl&) = delete;
  CWin32HttpResponseImpl& operator=(const CWin32HttpResponseImpl&) = delete;
  ~CWin32HttpResponseImpl() override;

  // Reads the status code (14007), the status text, which must fit in 255
  // bytes with its terminator (14008), and the content length (0 when
  // absent; 14009 when it is not a number). Run once, by Send.
  void ReadStatus();

  // IHttpResponse
  int GetStatusCode() const override { return m_nStatusCode; }
  const char* GetStatusText() const override { return m_strStatusText.c_str(); }
  std::string GetHeader(const char* name) override;
  int GetContentLength() const override { return m_nContentLength; }
  DWORD Read(void* buffer, DWORD size) override;

 private:
  static constexpr DWORD kStatusTextBufferSize = 255;
  static constexpr DWORD kHeaderBufferSize = 255;

  std::unique_ptr<CInternetRequest> m_pRequest;
  int m_nStatusCode = 0;
  std::string m_strStatusText;
  int m_nContentLength = 0;
};
