// The session's two requests of its own, registration and the server list,
// over HTTPS on the site host. The members CSessionPolicy::RegisterClient and
// CSessionPolicy::RefreshServerList run these; they use only the session's
// public operations, which take its lock while they adopt what an answer
// carries and never across the network call. Any thread.
#pragma once

#include <functional>

#include "win32/WinTypes.h"

class CSessionPolicy;

// Registers this client and returns the id the service gave it. The key
// (from X-ZB-MS, else the body, which is then not logged) and the sequence
// number are stored in the session as texts. A Location that names no
// client id, or one that is 0, fails with the registration's protocol error;
// the path grammar's own protocol errors pass through. Throws what the
// transport and the status check throw.
ULONG RegisterSessionClient(CSessionPolicy& session);

// Fetches the server list and replaces the session's list (the round-robin
// position stays). A 409 adopts the sequence number and key it carries and
// tries again after a pause of 200 to 500 ms, five attempts in all; after
// five the empty answer fails as not JSON. A 409 without a key signs the
// next attempt with the key a data server offered, if any
// (CSessionPolicy::TryCandidateKey): the site's acceptance makes it the key,
// its refusal puts the old one back, and any other end of the refresh (a
// reset, a 503, any failure) suspends the trial: the old key signs until
// the next refresh tries the candidate again. Every other failure reaches
// the caller.
void RefreshSessionServerList(CSessionPolicy& session);

// Replaces the pause between server-list attempts (milliseconds); null
// restores the real sleep.
void SetServerListPauseForTesting(std::function<void(DWORD)> pause);
