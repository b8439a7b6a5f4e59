// IHttpService: makes requests to one server. Made and opened in one step by
// CHttpConnectionSettings::CreateService; held by shared pointer. The
// requests it makes keep it alive, so it may be let go before them. Used by
// the thread that created it.
#pragma once

#include <memory>

#include "protocol/HttpRequest.h"

class IHttpService {
 public:
  virtual ~IHttpService() = default;

  // A new request with the defaults (plain HTTP, GET, HTTP/1.1, empty path,
  // no body, no cookies, no headers), bound to this service.
  virtual std::shared_ptr<IHttpRequest> CreateRequest() = 0;
  // Drops the reference it is given; always true.
  virtual bool ReleaseRequest(std::shared_ptr<IHttpRequest> request) = 0;
};
