/*
 * Keeps one error number and one detail string per thread, and maps error numbers to fixed texts.
 * Both setters write the pair together, so a detail never outlives the number it was stored with.
 * A failing step such as CInternetRequest::Conclude stores them, and the caller must read them on
 * that same thread.
 */
#include "net/InternetErrors.h"

#include <string>

namespace {

thread_local DWORD t_lastError = 0;
thread_local std::string t_lastDetail;

struct ErrorText {
  DWORD error;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {static_cast<DWORD>(ERROR_INVALID_PARAMETER), "The parameter is incorrect.\r\n"},
    {static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), "The data area passed to a system call is too small.\r\n"},
    {static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY),
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out\r\n"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the network layer\r\n"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid\r\n"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol\r\n"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved\r\n"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established\r\n"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally\r\n"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset\r\n"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The certificate date is invalid or has expired\r\n"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The certificate principal name is invalid or does not match\r\n"},
    {ERROR_INTERNET_INVALID_CA, "The certificate authority is invalid or incorrect\r\n"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be located\r\n"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed\r\n"},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid\r\n"},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request made to the header query is invalid\r\n"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "A security channel error occurred\r\n"},
};

}  // namespace

// Scans the table in order: 12002 matches the fourth row, while 12001 has no row and gives null.
// The texts are string literals, so the pointer stays valid.
const char* GetInternetErrorText(DWORD error) {
  for (const auto& entry : kTexts) {
    if (entry.error == error) return entry.text;
  }
  return nullptr;
}

DWORD GetLastInternetError() { return t_lastError; }

void SetLastInternetError(DWORD error) {
  t_lastError = error;
  // Without this, a header miss (12150) after a timed-out Send would still show the time-out's
  // detail.
  t_lastDetail.clear();
}

void SetLastInternetError(DWORD error, const char* detail) {
  t_lastError = error;
  // Copies the text, because Conclude passes a buffer that lives in Send's frame. Null becomes "",
  // as a std::string cannot be assigned from a null pointer.
  t_lastDetail = detail ? detail : "";
}

// Never null, but the next set on this thread may invalidate the pointer, so copy the text before
// another engine call.
const char* GetLastInternetErrorDetail() { return t_lastDetail.c_str(); }
