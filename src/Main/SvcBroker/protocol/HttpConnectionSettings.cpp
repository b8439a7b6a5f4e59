#include "protocol/HttpConnectionSettings.h"

#include "protocol/Win32HttpServiceImpl.h"

CHttpConnectionSettings::CHttpConnectionSettings() = default;

CHttpConnectionSettings::~CHttpConnectionSettings() = default;

std::shared_ptr<IHttpService> CHttpConnectionSettings::CreateService(bool useSiteHost) const {
  // A throw from Open destroys the new service on the way out.
  auto service = std::make_shared<CWin32HttpServiceImpl>();
  service->Open(*this, useSiteHost);
  return service;
}
