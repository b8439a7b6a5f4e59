// What every transfer of the engine sets the same way: the library's one-time
// start, the trust store, the proxy choice and the mapping of the library's
// failures to the engine's error numbers. Internal to the net folder; safe
// from any thread.
#pragma once

#include <curl/curl.h>

#include <string>

#include "win32/WinTypes.h"

namespace zbnet {

// Starts the transfer library once per process, and ignores SIGPIPE when the
// process has left it at its default; later calls do nothing.
void EnsureCurlStarted();

// Full peer and host-name verification against the system trust store. The
// library's built-in bundle path would hide SSL_CERT_FILE, so when that
// variable is set its file is the bundle. Nothing here can turn verification
// off.
void ApplyTrustStore(CURL* easy);

// INTERNET_OPEN_TYPE_PRECONFIG: the environment's proxy variables, with
// loopback always reached directly; INTERNET_OPEN_TYPE_PROXY: `proxy`, or a
// direct connection when it is empty; anything else: direct.
void ApplyProxy(CURL* easy, DWORD accessType, const std::string& proxy);

// Only http and https, for the transfer and for any redirect.
void ApplyProtocols(CURL* easy);

// The engine error number for a failed transfer on `easy`.
DWORD MapCurlError(CURL* easy, CURLcode code);

// The calling thread's reusable transfer handle (reset it before use); null
// when the library cannot make one.
CURL* ThreadTransferHandle();

// Runs the transfer set up on `easy` on the calling thread's multi handle,
// whose connection cache keeps connections alive between transfers. The
// library bounds the connect phase; once connected, a wait of `idleMs` with
// no byte sent or received ends the transfer with `*timedOut` set (and the
// connection closed). Sets the handle's pre-request and progress callbacks.
// CURLE_OK or the transfer's error.
//
// When a reused connection breaks (closes or resets) before any answer byte,
// the library sends the request again on a new one. With `resendRefused` given,
// it never does: the transfer ends there with CURLE_GOT_NOTHING and
// `*resendRefused` set. Requests that must not reach the server twice (signed
// ones) ask for this.
CURLcode PerformTransfer(CURL* easy, DWORD idleMs, bool* timedOut, bool* resendRefused = nullptr);

}  // namespace zbnet
