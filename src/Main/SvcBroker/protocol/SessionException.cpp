/*
 * Builds the session exceptions: each derived constructor hands its status and message to the
 * base, so a handler of CSessionException can read both whatever was thrown, and keeps its extra
 * data in its own members.
 */
#include "protocol/SessionException.h"

#include <utility>

// Parameters and members share their names: code added to this body would see the moved-from
// parameter unless it wrote this->message.
CSessionException::CSessionException(int code, std::string message) : code(code), message(std::move(message)) {}

CSessionException::~CSessionException() = default;

CAuthException::CAuthException(int code, std::string message, std::string sequenceNumber, std::string secretKey)
    : CSessionException(code, std::move(message)),
      m_sequenceNumber(std::move(sequenceNumber)),
      m_secretKey(std::move(secretKey)) {}

CRetryException::CRetryException(int code, std::string message, int retryAfter)
    : CSessionException(code, std::move(message)), m_retryAfter(retryAfter) {}

CSessionErrorException::CSessionErrorException(int code, std::string message, int errorCode, std::string reason,
                                               std::string detail)
    : CSessionException(code, std::move(message)),
      m_errorCode(errorCode),
      m_reason(std::move(reason)),
      m_detail(std::move(detail)) {}

CUnusableAnswerException::CUnusableAnswerException(int status, std::string message)
    : CSessionException(status, std::move(message)) {}
