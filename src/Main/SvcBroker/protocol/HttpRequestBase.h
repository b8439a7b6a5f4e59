// CHttpRequestBase: the state half of every IHttpRequest: the settings a
// request is built from, with their defaults. Derived classes add Send.
// Layers that add headers of their own (signatures, security headers) work
// on this class through SetHeader and GetHeaders. Used by one thread.
#pragma once

#include <map>
#include <string>

#include "protocol/HttpRequest.h"

class CHttpRequestBase : public IHttpRequest {
 public:
  // Header name to value. std::less<std::string> compares bytes as unsigned
  // values, so the headers go out in ascending byte order of their names
  // ("Content-type" before "X-ZB-DIGEST" before "X-ZB-URI").
  using HeaderMap = std::map<std::string, std::string>;

  CHttpRequestBase() = default;
  CHttpRequestBase(const CHttpRequestBase&) = delete;
  CHttpRequestBase& operator=(const CHttpRequestBase&) = delete;
  ~CHttpRequestBase() override = default;

  // IHttpRequest
  EHttpVerb GetVerb() const override { return m_eVerb; }
  const char* GetPath() const override { return m_strPath.c_str(); }
  EHttpVersion GetVersion() const override { return m_eVersion; }
  const void* GetBody() const override { return m_pBody; }
  DWORD GetBodyLength() const override { return m_dwBodyLength; }
  void SetSecure(bool secure) override { m_bSecure = secure; }
  bool IsSecure() const override { return m_bSecure; }
  void SetCookies(bool cookies) override { m_bCookies = cookies; }
  bool GetCookies() const override { return m_bCookies; }
  const char* GetHeader(const char* name) const override;
  void SetVerb(EHttpVerb verb) override { m_eVerb = verb; }
  void SetPath(const char* path) override { m_strPath = path ? path : ""; }
  void SetVersion(EHttpVersion version) override { m_eVersion = version; }
  void SetBody(const void* body) override { m_pBody = body; }
  void SetBodyLength(DWORD length) override { m_dwBodyLength = length; }
  void SetHeader(const char* name, const char* value) override;

  // Every header set, in the order they are sent.
  const HeaderMap& GetHeaders() const { return m_mapHeaders; }

 protected:
  bool m_bSecure = false;
  EHttpVerb m_eVerb = HttpVerbGet;
  std::string m_strPath;
  EHttpVersion m_eVersion = HttpVersion11;
  const void* m_pBody = nullptr;  // not owned; alive until Send returns
  DWORD m_dwBodyLength = 0;
  bool m_bCookies = false;
  HeaderMap m_mapHeaders;
};
