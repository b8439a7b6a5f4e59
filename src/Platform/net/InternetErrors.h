// Error numbers of the HTTP engine, their texts, and the calling thread's
// last engine error. The numbers are the ones the transport exception carries
// to the log and to the layers above, so they never change meaning.
//
// Every engine call that fails sets the calling thread's last error (and a
// detail text for the log) before it returns; nothing else touches them.
#pragma once

#include "win32/WinTypes.h"

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// The text for an engine error number or a system error the engine reports
// (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER...), ended by "\r\n"
// like the system's own texts; null when there is none.
const char* GetInternetErrorText(DWORD error);

// The calling thread's last engine error (0 when none has been set).
DWORD GetLastInternetError();
void SetLastInternetError(DWORD error);

// A one-line description of the last failure for the log (the transfer
// library's own message, say); empty when there is none. Never holds a
// request header or body.
const char* GetLastInternetErrorDetail();
void SetLastInternetError(DWORD error, const char* detail);
