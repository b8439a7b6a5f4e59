// CHttpException: what the HTTP transport throws. Abstract; thrown by value
// as CWin32HttpException and caught by const reference. Every caller that
// catches one dumps it into a text stream and logs that text as the argument
// of its own message ("Remote Operation Failed, HTTP Exception: %s").
#pragma once

#include <ostream>
#include <string>

#include "win32/WinTypes.h"

// Transport failure codes. They reach the log and the layers above, which
// test some of them, so their values never change.
enum EHttpErrorCode {
  HttpErrorOpen = 14001,           // the session could not be opened
  HttpErrorConnect = 14002,        // the connection could not be opened
  HttpErrorVerb = 14003,           // the verb is not one of EHttpVerb
  HttpErrorVersion = 14004,        // the version is not one of EHttpVersion
  HttpErrorOpenRequest = 14005,    // the request could not be opened
  HttpErrorSend = 14006,           // no answer: connection, time-out, certificate, invalid answer
  HttpErrorStatusCode = 14007,     // the status code could not be read
  HttpErrorStatusText = 14008,     // the status text or a header could not be read
  HttpErrorContentLength = 14009,  // the Content-Length is there but not a number
  HttpErrorRead = 14010,           // the body could not be read whole
};

class CHttpException {
 public:
  virtual ~CHttpException() = default;

  // One of EHttpErrorCode.
  virtual int GetCode() const = 0;
  // The network layer's error number (12002, 12029...); 0 for 14003 and 14004.
  virtual DWORD GetOSErrorCode() const = 0;
  // The text for that number, ending in its own line break; may be empty.
  virtual const char* GetOSErrorMessage() const = 0;
  // Four lines, each ended by a new-line: "Http Exception:", then
  // "\tException Code: <code>", "\tOS Error Code: <number>" and
  // "\tOS Error Msg: <text>", the text as it stands.
  virtual void Dump(std::ostream& out) const = 0;
};

// The Dump text, as the callers' log lines carry it.
std::string HttpExceptionText(const CHttpException& e);
