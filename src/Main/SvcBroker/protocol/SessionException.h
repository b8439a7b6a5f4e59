// The session exceptions: what the protocol layer throws when the service
// answers with a status other than success, or with a text that does not
// decode. Value types, thrown by value and caught by const reference; the
// derived ones are caught by handlers of CSessionException too, so rethrow
// with `throw;` to keep them whole.
//
// The code reaches callers that tell a protocol error (666) from an HTTP
// status, so its meaning never changes.
#pragma once

#include <string>

class CSessionException {
 public:
  // The code of every decoding failure of a server answer.
  static constexpr int kProtocolError = 666;

  CSessionException(int code, std::string message);
  CSessionException(const CSessionException&) = default;
  CSessionException& operator=(const CSessionException&) = default;
  virtual ~CSessionException();

  // The HTTP status, or kProtocolError.
  int GetCode() const { return code; }
  // The status text, or the protocol error's message.
  std::string GetMessage() const { return message; }

  int code;
  std::string message;
};

// Status 409: the service did not accept the request's signature. It sends
// the sequence number to continue from and possibly a new secret key; the key
// is a secret, so nothing that prints or logs this exception shows it.
class CAuthException : public CSessionException {
 public:
  CAuthException(int code, std::string message, std::string sequenceNumber, std::string secretKey);

  std::string GetSequenceNumber() const { return m_sequenceNumber; }
  std::string GetSecretKey() const { return m_secretKey; }

 private:
  std::string m_sequenceNumber;
  std::string m_secretKey;
};

// Status 503: the service asks to come back later.
class CRetryException : public CSessionException {
 public:
  CRetryException(int code, std::string message, int retryAfter);

  // Seconds to wait; 0 when the answer named none.
  int GetRetryAfter() const { return m_retryAfter; }

 private:
  int m_retryAfter;
};

// Any other unexpected status that came with the service's error object.
class CSessionErrorException : public CSessionException {
 public:
  CSessionErrorException(int code, std::string message, int errorCode, std::string reason, std::string detail);

  int GetErrorCode() const { return m_errorCode; }
  std::string GetReason() const { return m_reason; }
  std::string GetDetail() const { return m_detail; }

 private:
  int m_errorCode;
  std::string m_reason;
  std::string m_detail;
};

// A success status whose answer cannot be used: a body that cannot be read
// or decoded, or an id this client cannot take for the new item. The service
// did what was asked, so the change must be neither undone here nor sent
// again; only what the answer would have told is lost. The code is the
// success status.
class CUnusableAnswerException : public CSessionException {
 public:
  CUnusableAnswerException(int status, std::string message);
};
