// IHttpResponse: the answer to one sent request: status, headers and body.
// Any HTTP status is an answer, not a failure; the layer above decides what a
// status means. Handed out by shared pointer; used by the thread that sent
// the request.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class IHttpResponse {
 public:
  virtual ~IHttpResponse() = default;

  virtual int GetStatusCode() const = 0;
  virtual const char* GetStatusText() const = 0;
  // The first value of the header `name`; empty when the answer has none.
  // Throws CWin32HttpException 14008 when the header cannot be read.
  virtual std::string GetHeader(const char* name) = 0;
  // The announced body length; 0 when the answer has no Content-Length.
  virtual int GetContentLength() const = 0;
  // Copies up to `size` bytes of the body into `buffer`; returns the number
  // copied, 0 at the end. Throws CWin32HttpException 14010 when the body did
  // not arrive whole.
  virtual DWORD Read(void* buffer, DWORD size) = 0;
};
