// FakeService: the photo-sharing service in process, on loopback, for tests
// and the local development service. It speaks the client's REST protocol
// over real sockets, one test server per address: an HTTPS site
// (registration, server list, profile) with the test PKI, and plain-HTTP
// data servers on several 127.0.0.x addresses that share one port (every
// other resource, and the advertising server's redirect answer). The JSON
// it reads and writes is in FakeServiceJson.h.
//
// Per client it keeps the id, the 20-byte key and the next expected sequence
// counter, and checks every signature as the client computes it: the base64
// HMAC-SHA1 over the counter's four little-endian bytes followed by the
// path. A request that fails the check is answered 409 with the expected
// counter in X-ZB-SN. Strict mode accepts exactly the expected counter;
// window mode, for whole-system tests where two threads sign at once,
// accepts any counter not yet used within a window around it.
//
// A control API lets a test act as another member (loops, photos, comments,
// members; each change queues the notifications of its kind for the other
// members), rotate keys, change the server list, read the request log (the
// last requests, so a long run stays bounded), wait for requests, and inject
// faults per route. Routes are written as the method, a space and the path
// with every decimal segment replaced by "*": "GET /clients/*/loops/*/ticket".
// The route "*" matches every request.
//
// Any thread; every method takes the service's lock. The lock is never held
// while a reply is written or a stall waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeServiceJson.h"
#include "RequestRing.h"
#include "TestHttpServer.h"

namespace zbtest {

// One request as the fake saw it (the server's address, the scheme, the
// request line, headers and body), with what it made of it.
struct FakeRequest : TestHttpRequest {
  std::string path;             // the target without its query
  std::string route;            // "GET /clients/*/servers"
  uint32_t clientId = 0;        // from the path; 0 when it names none
  bool signedRequest = false;   // carried X-ZB-DIGEST
  bool signatureValid = false;  // ... and it matched
  int status = 0;               // what was answered; 0 for raw bytes, a dropped or stalled connection
};

// A scripted answer for one request of a route, served after the signature
// check (which still consumes the request's counter).
struct FakeFault {
  enum class Kind {
    Reply,     // `reply` as it stands: an answer, raw bytes or a connection fault
    Conflict,  // 409, with the expected counter and a new key as asked
    Cut,       // the route's ordinary answer, cut in the middle of its body
  };

  Kind kind = Kind::Reply;
  TestHttpReply reply;
  bool withSequence = true;  // Conflict: send X-ZB-SN (else the counter restarts at 0)
  bool withKey = false;      // Conflict: rotate the key and send it in X-ZB-MS

  // Any reply of the test server.
  static FakeFault Answer(TestHttpReply reply);
  static FakeFault Status(int status, std::string reason, std::string body = std::string());
  // 503 with Retry-After: `retryAfter` as given; no header when empty.
  static FakeFault RetryLater(std::string retryAfter);
  static FakeFault Conflict(bool withSequence, bool withKey);
  // The service's error object {"code","reason","detail"} with the status.
  static FakeFault ErrorObject(int status, int code, std::string reason, std::string detail);
  // A gateway's HTML page, no error object.
  static FakeFault HtmlPage(int status, std::string reason);
  // 200 whose body is not JSON.
  static FakeFault MalformedJson();
  // The refusal of a photo because the loop is full.
  static FakeFault FrameLimit();
  // The connection closes without an answer.
  static FakeFault Drop();
  // No answer until ReleaseStalls or the end of the service.
  static FakeFault Stall();
  // The route's ordinary answer, cut in the middle of its body.
  static FakeFault ShortBody();

  FakeFault& WithHeader(std::string name, std::string value);
};

class FakeService {
 public:
  enum class SignatureMode { Strict, Window };

  struct Options {
    // The site listener's address; certificates of the test PKI name
    // 127.0.0.1 and localhost.
    std::string siteAddress = "127.0.0.1";
    uint16_t sitePort = 0;  // 0: ephemeral
    bool siteTls = true;
    // Data listeners, all on dataPort (0: the first one's ephemeral port).
    std::vector<std::string> dataAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    uint16_t dataPort = 0;
    SignatureMode signatureMode = SignatureMode::Strict;
    uint32_t window = 64;
    // Where the test PKI is made when siteTls is on; empty: the shared one.
    std::filesystem::path pkiFolder;
    // Called after each request with what the fake saw (from a connection
    // thread, outside the lock).
    std::function<void(const FakeRequest&)> observer;
    // How many of the last requests the request log keeps.
    size_t keptRequests = 1000;
  };

  struct Credentials {
    uint32_t clientId = 0;
    std::string secretKey;       // base64 of 20 bytes
    std::string sequenceNumber;  // the next expected counter, lower-case hexadecimal
  };

  // What the registration answer carries. In `location`, "{id}" stands for
  // the new client id and "{site}" for the site's address and port; empty
  // means no Location header.
  struct RegistrationForm {
    std::string location = "https://{site}/clients/{id}";
    bool keyInHeader = true;  // X-ZB-MS; false: the key is the body
    bool sendSequence = true;
  };

  FakeService();
  explicit FakeService(Options options);
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService();

  // Where it listens.
  const std::string& SiteAddress() const { return m_options.siteAddress; }
  uint16_t SitePort() const;
  uint16_t DataPort() const;
  const std::vector<std::string>& DataAddresses() const { return m_options.dataAddresses; }
  // The authority the site certificate chains to (empty without TLS).
  std::filesystem::path CaCertificate() const;
  // Names this service in the machine settings of the current user
  // environment (SiteHost, SitePort, ServerPort), so that a server started
  // there registers with it and replicates to it. False when the settings
  // cannot be written.
  bool WriteMachineSettings() const;

  // Clients.
  // Registers a client as the registration request would; its first
  // expected counter is not 0, so a client that did not adopt it fails.
  Credentials AddClient(const std::string& name = std::string());
  std::optional<Credentials> GetCredentials(uint32_t clientId) const;
  // A new key for the client: its requests signed with the old one get 409
  // with the new key in X-ZB-MS, every one until the client signs with the
  // new key, as a service must for a client whose answer was lost.
  void RotateKey(uint32_t clientId);
  void SetSignatureMode(SignatureMode mode);
  void SetRegistrationForm(RegistrationForm form);
  void SetServerList(std::vector<std::string> servers);

  // Acting as a member. Each change queues, for every other member of the
  // loop, the notification of its kind; `actor` is a client id.
  uint32_t CreateLoop(uint32_t owner, FakeLoop loop);
  void UpdateLoop(uint32_t actor, const FakeLoop& loop);
  void DeleteLoop(uint32_t actor, uint32_t loopId);
  void TransferOwnership(uint32_t loopId, uint32_t newOwner);
  // The client joins: kind 3 for it, kind 8 for the others. Returns the
  // member id.
  uint32_t AddMember(uint32_t loopId, uint32_t clientId);
  // The client leaves: kind 4 for it, kind 9 for the others.
  void RemoveMember(uint32_t loopId, uint32_t clientId);
  uint32_t AddFrame(uint32_t actor, uint32_t loopId, FakeFrame frame);
  void UpdateFrame(uint32_t actor, const FakeFrame& frame);
  void ChangeFrameImage(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string jpeg);
  void ChangeThumbnail(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string jpeg);
  void DeleteFrame(uint32_t actor, uint32_t loopId, uint32_t frameId);
  uint32_t AddComment(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string text);
  void DeleteComment(uint32_t actor, uint32_t loopId, uint32_t commentId);
  // Any notification, as given (kinds 0, 1 and 2, or a broken one).
  void QueueNotification(uint32_t clientId, const std::string& type, const std::string& path,
                         const std::string& dataJson = std::string());
  // The client's notification version tag now.
  std::string NotificationTag(uint32_t clientId) const;

  // Reading the state.
  std::optional<FakeLoop> GetLoop(uint32_t loopId) const;
  std::optional<FakeFrame> GetFrame(uint32_t loopId, uint32_t frameId) const;
  std::vector<FakeFrame> GetFrames(uint32_t loopId) const;
  std::vector<FakeComment> GetComments(uint32_t loopId) const;
  std::vector<FakeMember> GetMembers(uint32_t loopId) const;
  std::vector<uint32_t> GetSubscriptions(uint32_t clientId) const;
  std::string GetProfile(uint32_t clientId) const;  // the last profile JSON
  std::vector<std::string> GetAbuseReports() const;
  std::vector<std::string> GetInvitations() const;

  // The advertising server: its redirect answer, or none (200 without one).
  void SetAd(std::string caption, std::string clickUrl, std::string imageName, std::string imageBytes);
  void ClearAd();

  // The request log: the last requests kept, oldest first. A request that
  // pushed the oldest out counts it as dropped.
  std::vector<FakeRequest> Requests() const;
  std::vector<FakeRequest> Requests(const std::string& route) const;
  size_t DroppedRequests() const;
  // Empties the log and the count of those dropped.
  void ClearRequests();
  // Waits until the log holds `count` requests of the route; false after
  // `timeoutMs`.
  bool WaitForRequests(const std::string& route, size_t count, int timeoutMs);

  // Faults. Each served fault is used once; `times` queues it again.
  void InjectFault(const std::string& route, FakeFault fault, int times = 1);
  void ClearFaults();
  // Connections to the data address are refused (down) or accepted again.
  void SetDataAddressDown(const std::string& address, bool down);
  void SetSiteDown(bool down);
  // The site listener serves another identity from now on (bad certificates).
  void SetSiteIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key);
  void ReleaseStalls();
  // Every request of `route` is served, then answered `milliseconds` later
  // (0: at once again): a slow service.
  void SetAnswerDelay(const std::string& route, int milliseconds);

  // The route of a request: "GET /clients/*/loops/*".
  static std::string RouteOf(const std::string& method, const std::string& path);

 private:
  struct Client;
  struct Loop;

  TestHttpReply Handle(const TestHttpRequest& request);
  TestHttpReply Dispatch(const FakeRequest& request, Client* client, const std::vector<std::string>& segments);
  TestHttpReply HandleLoops(const FakeRequest& request, Client& client, const std::vector<std::string>& segments);
  TestHttpReply HandleFrame(const FakeRequest& request, Client& client, Loop& loop,
                            const std::vector<std::string>& segments);
  TestHttpReply CreateFrameFromUpload(const FakeRequest& request, Client& client, Loop& loop);
  TestHttpReply HandleAd(const FakeRequest& request);
  void ChangePicture(uint32_t actor, uint32_t loopId, uint32_t frameId, const std::string& part, std::string jpeg);
  TestHttpReply Register();
  TestHttpReply Conflict(Client& client, bool withSequence, bool withKey);
  bool CheckSignature(FakeRequest& request, Client& client);
  // Whether `digest` signs `path` with the client's key and a counter the
  // signature mode accepts; takes that counter.
  bool MatchesSignature(Client& client, const std::string& path, const std::string& digest);
  std::optional<FakeFault> TakeFault(const std::string& route);

  // The helpers below run under m_mutex.
  Client& NewClient(const std::string& name);
  Client* FindClient(uint32_t id);
  Loop* FindLoop(uint32_t id);
  uint32_t CreateLoopLocked(uint32_t owner, FakeLoop loop);
  void DeleteLoopLocked(uint32_t loopId, uint32_t actor);
  uint32_t AddMemberLocked(Loop& loop, uint32_t clientId);
  void RemoveMemberLocked(Loop& loop, uint32_t clientId);
  uint32_t AddFrameLocked(Loop& loop, FakeFrame frame);
  uint32_t AddCommentLocked(Loop& loop, uint32_t actor, uint32_t frameId, std::string text);
  // Replaces the photo's "image" or "thumb" and tells the other members.
  void SetPictureLocked(Loop& loop, FakeFrame& frame, uint32_t actor, const std::string& part, std::string jpeg);
  // Queues a notification for every member but `except`; `tail` follows
  // "/clients/{c}/loops/{l}".
  void Notify(const Loop& loop, uint32_t except, const std::string& type, const std::string& tail,
              const std::string& dataJson);
  void NotifyClient(uint32_t clientId, const std::string& type, const std::string& path, const std::string& dataJson);
  std::string MemberName(uint32_t clientId);

  Options m_options;
  std::string m_caCertificate;
  std::unique_ptr<TestHttpServer> m_site;
  std::vector<std::unique_ptr<TestHttpServer>> m_data;

  mutable std::mutex m_mutex;
  // m_mutex guards the state below.
  std::condition_variable m_requestArrived;
  std::map<uint32_t, std::unique_ptr<Client>> m_clients;
  std::map<uint32_t, std::unique_ptr<Loop>> m_loops;
  std::map<std::string, uint32_t> m_tickets;
  std::vector<std::string> m_servers;
  RegistrationForm m_registration;
  std::map<std::string, std::deque<FakeFault>> m_faults;
  std::map<std::string, int> m_answerDelays;
  RequestRing<FakeRequest> m_requests;
  std::vector<std::string> m_abuseReports;
  std::vector<std::string> m_invitations;
  struct Ad {
    std::string caption, clickUrl, imageName, imageBytes;
  };
  std::optional<Ad> m_ad;
  uint32_t m_nextClientId = 41;
  uint32_t m_nextId = 1000;  // loops, frames, comments and members share one series
  uint64_t m_nextRandom = 0x9e3779b97f4a7c15ull;
};

}  // namespace zbtest
