// URLDownloadToFileA: fetches a web address into a file. Only http and https
// are fetched, redirects are followed (a few, and only to http or https), the
// certificate of an https server is checked in full, and the bytes go to a
// temporary file beside the target that replaces it only when the whole
// answer arrived: a failed download leaves the old file as it was. The body
// is held to the transport's cap (CInternetRequest::kMaxAnswerBytes),
// announced or not. Blocks; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "com/HResult.h"
#include "win32/WinTypes.h"

constexpr HRESULT INET_E_INVALID_URL = MakeHResult(0x800C0002u);
constexpr HRESULT INET_E_NO_SESSION = MakeHResult(0x800C0003u);
constexpr HRESULT INET_E_CANNOT_CONNECT = MakeHResult(0x800C0004u);
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHResult(0x800C0005u);
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHResult(0x800C0008u);
constexpr HRESULT INET_E_CONNECTION_TIMEOUT = MakeHResult(0x800C000Bu);
constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = MakeHResult(0x800C000Du);
constexpr HRESULT INET_E_SECURITY_PROBLEM = MakeHResult(0x800C000Eu);
constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHResult(0x800C0014u);

// S_OK when `file` now holds the answer of `url`. Otherwise:
// INET_E_UNKNOWN_PROTOCOL (not http or https, a redirect included),
// INET_E_INVALID_URL, INET_E_RESOURCE_NOT_FOUND (404, 410 or a name that does
// not resolve), INET_E_CANNOT_CONNECT, INET_E_CONNECTION_TIMEOUT,
// INET_E_SECURITY_PROBLEM (certificate refused), INET_E_REDIRECT_FAILED (too
// many), INET_E_DOWNLOAD_FAILURE (another error status, a cut answer, a body
// over the cap) or STG_E_WRITEFAULT (the file could not be written).
// `caller`, `reserved` and `callback` are accepted for the callers' sake and
// ignored.
HRESULT URLDownloadToFileA(void* caller, const char* url, const char* file, DWORD reserved, void* callback);

// A short English text for a result of URLDownloadToFileA.
std::string GetDownloadResultText(HRESULT result);

// Time-outs of later downloads in milliseconds (connect; the longest wait with
// no data); 0 restores 30 s.
void SetDownloadTimeoutsForTesting(DWORD connectMs, DWORD stallMs);

// The largest body later downloads accept; 0 restores the transport's cap.
void SetDownloadLimitForTesting(size_t bytes);
