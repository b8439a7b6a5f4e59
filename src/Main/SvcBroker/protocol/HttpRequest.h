// IHttpRequest: one HTTP request being set up and then sent. The setters may
// be called in any order before Send. Handed out by shared pointer by an
// IHttpService; a request and its response are used by the thread that
// created the service.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/HttpResponse.h"
#include "win32/WinTypes.h"

class IHttpResponse;

// Verbs; values outside 0 to 4 make Send throw 14003.
enum EHttpVerb : int32_t {
  HttpVerbHead = 0,
  HttpVerbGet = 1,
  HttpVerbPut = 2,
  HttpVerbPost = 3,
  HttpVerbDelete = 4,
};

// Protocol versions; values other than 0 and 1 make Send throw 14004.
enum EHttpVersion : int32_t {
  HttpVersion10 = 0,  // "HTTP/1.0"
  HttpVersion11 = 1,  // "HTTP/1.1"
};

class IHttpRequest {
 public:
  virtual ~IHttpRequest() = default;

  virtual EHttpVerb GetVerb() const = 0;
  virtual const char* GetPath() const = 0;
  virtual EHttpVersion GetVersion() const = 0;
  virtual const void* GetBody() const = 0;
  virtual DWORD GetBodyLength() const = 0;
  // HTTPS (with full certificate checks) when true.
  virtual void SetSecure(bool secure) = 0;
  virtual bool IsSecure() const = 0;
  // When true the request sends the user's stored cookies and stores the
  // ones the answer sets.
  virtual void SetCookies(bool cookies) = 0;
  virtual bool GetCookies() const = 0;
  // The value set for `name`; null when none is set or `name` is null. The
  // text stays valid until that header is set again.
  virtual const char* GetHeader(const char* name) const = 0;
  virtual void SetVerb(EHttpVerb verb) = 0;
  virtual void SetPath(const char* path) = 0;
  virtual void SetVersion(EHttpVersion version) = 0;
  // Keeps the pointer: the caller keeps the bytes alive until Send returns.
  virtual void SetBody(const void* body) = 0;
  virtual void SetBodyLength(DWORD length) = 0;
  // A null name does nothing; otherwise any header of that name is removed
  // and, when `value` is not null, the pair is added: a null value deletes.
  virtual void SetHeader(const char* name, const char* value) = 0;
  // Sends the request and returns its response. Throws CWin32HttpException
  // (14003 to 14009) when there is no usable answer; an HTTP error status is
  // an answer.
  virtual std::shared_ptr<IHttpResponse> Send() = 0;
};
