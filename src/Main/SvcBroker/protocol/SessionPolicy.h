// CSessionPolicy: the client's standing with the service: where to connect
// (its connection settings), who the client is (the id the service gave it at
// registration), how it proves it (a 20-byte secret key and a 32-bit sequence
// counter that sign every request) and which data servers it may use (the
// server list with a round-robin position).
//
// One object per process, shared by shared pointer between the main thread
// and the replication thread. Any thread: every operation takes the session
// lock while it reads or changes the session's state, and none holds it
// across a network call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/HttpConnectionSettings.h"
#include "security/secclient.h"
#include "win32/WinTypes.h"

class IHttpRequest;
class IHttpService;

class CSessionPolicy : public CHttpConnectionSettings {
 public:
  // Empty texts, no signing context, no client id, empty server list. Seeds
  // the runtime's pseudo-random generator, which picks the random sequence
  // digit.
  CSessionPolicy();
  CSessionPolicy(const CSessionPolicy&) = delete;
  CSessionPolicy& operator=(const CSessionPolicy&) = delete;
  ~CSessionPolicy() override;

  // Stores the id; the first call sets up the signing context (key and
  // counter zero). Until then every signature fails and requests go out
  // with an empty digest.
  void SetClientId(ULONG clientId);
  ULONG GetClientId() const;

  // An empty text changes nothing. Otherwise the text is kept and decoded
  // into the signing key; a text that does not decode to 20 bytes is
  // reported (and leaves at most its first 20 bytes in the key).
  void SetSecretKey(const std::string& secretKey);
  std::string GetSecretKey() const;

  // A key that came where anyone on the path could have written it (a data
  // server's plain-HTTP 409) is only a candidate: the key signing goes on
  // unchanged, and the site, reached over HTTPS, decides. An empty text or
  // the current key changes nothing. SetSecretKey drops the candidate.
  void OfferSecretKey(const std::string& secretKey);
  // When the site refused the current key without sending one: signs from
  // now on with the candidate, for one trial. False (nothing changes) when
  // there is no candidate, or it is no 20-byte key.
  bool TryCandidateKey();
  // The site accepted a request signed with the candidate under trial: it
  // becomes the key (GetSecretKey, what is stored). Nothing without a trial.
  void AdoptTriedKey();
  // The site refused the candidate too: the key is signed with again and
  // the candidate is forgotten. False (nothing changes) without a trial.
  bool RejectTriedKey();
  // A trial cut short (the site could not be reached, or failed in any way
  // that is no answer about the key): the key signs again
  // and the candidate waits for the next trial. A refusal of a request
  // signed with a counter that went stale meanwhile says nothing of the
  // candidate, so only a trial made right after the site gave its counter
  // may reject it.
  void SuspendKeyTrial();

  // Keeps the text (an empty one is replaced by one random decimal digit) and
  // loads the counter from the text as given, read as hexadecimal (empty: 0).
  // Without a signing context only the text is kept.
  void SetSequenceNumber(const std::string& sequenceNumber);
  std::string GetSequenceNumber() const;
  // Replaces the sequence text by the counter in lower-case hexadecimal;
  // callers run it before saving the text. Without a signing context the
  // text stays.
  void SyncSequenceNumber();

  // Signs `path` and sets the request's X-ZB-DIGEST (the 28-character MAC,
  // empty when signing fails) and X-ZB-URI (the path) headers; the counter
  // advances with each signature. The verb, body and host are not signed.
  void AddSecurityHeaders(IHttpRequest& request, const char* path);

  // Advances round robin through the server list and returns that entry: the
  // first call gives the second entry, since session creation starts on the
  // first. An empty list gives an empty text and puts the position back at
  // the start.
  std::string NextServer();
  std::vector<std::string> GetServerList() const;
  // Replaces the list with a fresh one from the service; the round-robin
  // position stays.
  void ReplaceServerList(std::vector<std::string> servers);

  // The session's own requests, over HTTPS on the site host (defined in
  // SessionPolicyNetwork.cpp). RegisterClient registers this client and
  // returns its new id, keeping the key and sequence number of the answer as
  // texts; RefreshServerList fetches the server list, retrying up to five
  // times while the service answers 409. Both throw CWin32HttpException and
  // the session exceptions.
  ULONG RegisterClient();
  void RefreshServerList();

  // The server host under the session lock: the replication thread changes
  // it while other threads open services.
  std::string GetServerHost() const override;
  void SetServerHost(const std::string& host) override;

  // Copies the settings under the session lock, then opens a service on the
  // copy (site host when `useSiteHost`, else the current server host).
  // Throws CWin32HttpException (14001, 14002).
  std::shared_ptr<IHttpService> CreateService(bool useSiteHost) const override;

 private:
  // m_mutex guards everything below and the server host of the settings.
  mutable std::mutex m_mutex;
  // The key as the service sends it: base64 of 20 bytes. A secret: never
  // logged.
  std::string m_strSecretKey;
  // A key offered by a plain-HTTP answer, not yet confirmed by the site;
  // empty when there is none. A secret: never logged.
  std::string m_strCandidateKey;
  // The signing context holds the candidate, for one trial with the site.
  bool m_bTryingCandidate = false;
  // Hexadecimal digits as last received or synchronised.
  std::string m_strSequenceNumber;
  // Null until SetClientId; then &m_signingContext.
  SigningContext* m_pSigningState = nullptr;
  SigningContext m_signingContext{};
  ULONG m_nServerIndex = 0;
  std::vector<std::string> m_servers;
  ULONG m_nClientId = 0;
};
