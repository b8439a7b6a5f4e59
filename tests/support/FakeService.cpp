/*
 * Acts as the whole photo-sharing service in memory, so a client can be tested over real HTTP.
 * Each request enters through Handle, which finds the client, checks its signature, takes a queued
 * fault if there is one, lets Dispatch and its helpers change the state, and logs the outcome.
 * Tests change the same state through public methods that share the Locked helpers with the
 * request path, so both queue the same notifications for other members. m_mutex guards this state:
 * public methods take it, while helpers such as FindLoop, Notify and the Locked ones expect it to
 * be held already.
 */
#include "FakeService.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "TestPki.h"
#include "win32/Registry.h"

namespace zbtest {

namespace {

// Length in bytes of a client's signing key. Its Base64 form, as sent to the client, is 28
// characters long.
constexpr size_t kKeySize = 20;

// Accepts one to ten decimal digits whose value fits 32 bits: 4294967295 passes, 4294967296 does
// not. The length limit comes first so that the conversion cannot overflow.
bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

// Gives 0 for text that is not a number, so callers that must tell the two apart test IsNumber
// first.
uint32_t ToId(const std::string& text) {
  return IsNumber(text) ? static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)) : 0;
}

// Empty segments are left out, so leading, doubled and trailing slashes make no difference:
// "/clients/12//servers/" gives clients, 12, servers. An empty path or "/" gives an empty list.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> segments;
  size_t position = 0;
  while (position <= path.size()) {
    size_t next = path.find('/', position);
    if (next == std::string::npos) next = path.size();
    if (next > position) segments.push_back(path.substr(position, next - position));
    position = next + 1;
  }
  return segments;
}

// Lower case, with no prefix and no leading zeros, as counters travel in X-ZB-SN: 0x1A0 becomes
// "1a0".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string Base64(const unsigned char* data, size_t length) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize drops
  // again. For 20 bytes the buffer is 4 * 7 + 1 = 29 and the text 28.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, static_cast<int>(length));
  text.resize(static_cast<size_t>(written));
  return text;
}

// The counter after `counter`: the client never signs with 0xFFFFFFFF.
uint32_t NextCounter(uint32_t counter) { return counter + 1 == 0xFFFFFFFFu ? 0 : counter + 1; }

// The signature is the Base64 of an HMAC-SHA1 over the counter, as four bytes with the lowest
// first, followed by the path. Counter 0x1A0 contributes the bytes A0 01 00 00. Both sides must
// build exactly this message, so byte order matters.
std::string Sign(const unsigned char* key, uint32_t counter, const std::string& path) {
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  message += path;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), key, static_cast<int>(kKeySize), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &macLength);
  return Base64(mac, macLength);
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Sets the JSON content type. Handlers that serve something else must replace the header list
// rather than add to it, or the reply would carry two types.
TestHttpReply JsonReply(int status, const std::string& reason, std::string body) {
  return TestHttpReply::Status(status, reason, std::move(body)).WithHeader("Content-Type", "text/x-json");
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 415:
      return "Unsupported Media Type";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    // Any status not listed still gets a non-empty reason phrase.
    default:
      return "Status";
  }
}

// `status` goes on the status line and `code` into the JSON body, and the two may differ: an
// invalid ticket is HTTP 400 with code 202.
TestHttpReply Error(int status, int code, const std::string& reason, const std::string& detail) {
  return JsonReply(status, StatusText(status), fakejson::Error(code, reason, detail));
}

TestHttpReply Ok(int status = 200, std::string body = std::string()) {
  return JsonReply(status, StatusText(status), std::move(body));
}

TestHttpReply NoContent() { return TestHttpReply::Status(204, "No Content"); }

}  // namespace

// --- faults ----------------------------------------------------------------

FakeFault FakeFault::Answer(TestHttpReply reply) {
  // The kind keeps its default, which Handle treats as a ready-made reply: it is sent as it is and
  // Dispatch is not run, so the request has no effect on the loops or clients.
  FakeFault fault;
  fault.reply = std::move(reply);
  return fault;
}

FakeFault FakeFault::Status(int status, std::string reason, std::string body) {
  return Answer(TestHttpReply::Status(status, std::move(reason), std::move(body)));
}

FakeFault FakeFault::RetryLater(std::string retryAfter) {
  FakeFault fault = Status(503, "Service Unavailable");
  // An empty `retryAfter` gives a 503 without the header.
  if (!retryAfter.empty()) fault.WithHeader("Retry-After", std::move(retryAfter));
  return fault;
}

FakeFault FakeFault::Conflict(bool withSequence, bool withKey) {
  // Holds just the choices. The 409 itself is built when a request meets the fault, because the
  // counter and key it names belong to that request's client at that moment.
  FakeFault fault;
  fault.kind = Kind::Conflict;
  fault.withSequence = withSequence;
  fault.withKey = withKey;
  return fault;
}

FakeFault FakeFault::ErrorObject(int status, int code, std::string reason, std::string detail) {
  return Status(status, StatusText(status), fakejson::Error(code, reason, detail))
      .WithHeader("Content-Type", "text/x-json");
}

FakeFault FakeFault::HtmlPage(int status, std::string reason) {
  // The page is built before `reason` is moved into the status line below; the other order would
  // read a moved-from string.
  std::string page = "<html><head><title>" + std::to_string(status) + " " + reason + "</title></head><body><h1>" +
                     reason + "</h1></body></html>\n";
  return Status(status, std::move(reason), std::move(page)).WithHeader("Content-Type", "text/html");
}

FakeFault FakeFault::MalformedJson() {
  // The status and content type are those of a good answer and the text breaks off after a key, so
  // a client notices the problem only when it parses the body.
  return Status(200, "OK", "{\"id\":12,\"name\":").WithHeader("Content-Type", "text/x-json");
}

FakeFault FakeFault::FrameLimit() {
  // The same status, code and reason that CreateFrameFromUpload gives for a full loop, without a
  // test having to fill one.
  return ErrorObject(403, 403, "ERR_RQ_FRAME_LIMIT", "ERR_RQ_FRAME_LIMIT: the loop holds its maximum of photos");
}

// Drop and Stall are carried as ordinary replies of another kind. The request is still logged,
// with status 0 because no status line was sent.
FakeFault FakeFault::Drop() { return Answer(TestHttpReply::Close()); }

FakeFault FakeFault::Stall() { return Answer(TestHttpReply::Stall()); }

FakeFault FakeFault::ShortBody() {
  FakeFault fault;
  // Unlike the other faults, this one lets the request take effect first: Handle runs Dispatch and
  // then cuts the real reply. It shows how a client copes when its change was made but the answer
  // was damaged.
  fault.kind = Kind::Cut;
  return fault;
}

FakeFault& FakeFault::WithHeader(std::string name, std::string value) {
  // Works on the stored reply, so it matters for faults that carry one. Handle builds the replies
  // of Conflict and ShortBody itself and does not look here.
  reply.WithHeader(std::move(name), std::move(value));
  return *this;
}

// --- state -----------------------------------------------------------------

struct FakeService::Client {
  uint32_t id = 0;
  std::string name;
  unsigned char key[kKeySize] = {};
  // Base64 of `key`, in the form the client receives. It must be rebuilt whenever `key` changes,
  // as RotateKey and NewClient do.
  std::string keyText;
  // The counter the next request should be signed with. In window mode it is the middle of the
  // accepted range rather than the sole valid value.
  uint32_t expected = 0;
  // The key changed and the client has not signed with the new one yet:
  // every 409 names it until then, since an answer that named it may have
  // been lost on the way.
  bool announceKey = false;
  // Window mode: counters accepted recently.
  std::set<uint32_t> used;
  // Notifications with the version that queued them, oldest first.
  std::vector<std::pair<uint64_t, std::string>> notifications;
  // Number of the newest notification, 0 before the first. It is sent as the ETag of the
  // notification list, and the client returns it in X-ZB-VERSION.
  uint64_t version = 0;
  std::string profile;

  // A new key, derived from the old one so runs repeat; each 409 tells the
  // client until it signs with it.
  void RotateKey() {
    // Arithmetic wraps at 256: a byte of 10 at index 3 becomes 310 + 10 = 320, stored as 64.
    for (size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<unsigned char>(key[i] * 31 + 7 + i);
    keyText = Base64(key, kKeySize);
    announceKey = true;
  }
};

// One loop with its contents, each map keyed by the item's own id. Walking a map therefore goes in
// order of id, which is order of creation because ids count upwards.
struct FakeService::Loop {
  FakeLoop info;
  std::map<uint32_t, FakeFrame> frames;
  std::map<uint32_t, FakeComment> comments;
  std::map<uint32_t, FakeMember> members;  // by member id

  // Members are stored by member id, which is not the client id, so this searches them one by one.
  // The pointer leads into the map and dies when that member is erased.
  const FakeMember* MemberOf(uint32_t clientId) const {
    for (const auto& [id, member] : members) {
      if (member.clientId == clientId) return &member;
    }
    return nullptr;
  }
};

namespace {

// Copies the values in order of id, so the result stays usable after the caller lets go of the
// lock.
template <typename Item>
std::vector<Item> ValuesOf(const std::map<uint32_t, Item>& items) {
  std::vector<Item> values;
  for (const auto& entry : items) values.push_back(entry.second);
  return values;
}

}  // namespace

// --- construction ----------------------------------------------------------

FakeService::FakeService() : FakeService(Options()) {}

FakeService::FakeService(Options options) : m_options(std::move(options)), m_requests(m_options.keptRequests) {
  // At least one data address is required because DataPort asks the first data server for its
  // port.
  if (m_options.dataAddresses.empty()) throw std::invalid_argument("fake service: no data address");
  // Site and data servers share one handler and one state, so a route answers alike whichever
  // server it arrives at.
  auto listen = [this](const std::string& address, uint16_t port, std::optional<TestHttpServer::TlsIdentity> tls) {
    TestHttpServer::Options server;
    server.address = address;
    server.port = port;
    server.tls = std::move(tls);
    server.keptRequests = 0;  // the service keeps its own log, with what it made of each request
    return std::make_unique<TestHttpServer>([this](const TestHttpRequest& request) { return Handle(request); },
                                            std::move(server));
  };
  std::optional<TestHttpServer::TlsIdentity> siteTls;
  if (m_options.siteTls) {
    const TestPki* pki = nullptr;
    // Owns the PKI made for a private folder until the identity below has been filled in. The
    // shared one is not owned here.
    std::unique_ptr<TestPki> own;
    if (m_options.pkiFolder.empty()) {
      pki = &TestPki::Shared();
    } else {
      own = std::make_unique<TestPki>(m_options.pkiFolder);
      pki = own.get();
    }
    m_caCertificate = pki->CaCertificate().string();
    siteTls = TestHttpServer::TlsIdentity{pki->Valid().certificate, pki->Valid().key};
  }
  m_site = listen(m_options.siteAddress, m_options.sitePort, std::move(siteTls));
  uint16_t port = m_options.dataPort;
  for (const auto& address : m_options.dataAddresses) {
    m_data.push_back(listen(address, port, std::nullopt));
    // The port the first address received is used for the rest, so the data addresses differ in IP
    // address alone and DataPort speaks for them all.
    port = m_data.back()->Port();
  }
  // Under the lock, as the connection threads read it: that also orders the
  // listeners set above before every request, even one from another process,
  // which orders nothing a race detector can see.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_servers = m_options.dataAddresses;
}

FakeService::~FakeService() {
  // Servers first: their threads call back into the state below.
  m_site->Stop();
  for (auto& listener : m_data) listener->Stop();
}

// Points the player's machine-wide settings at this service. The values are written in turn and
// the first failure stops the chain, so false may leave some of them written.
bool FakeService::WriteMachineSettings() const {
  RegDropCachedHivesForTesting();
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::string host = "localhost";
  const DWORD sitePort = SitePort();
  const DWORD dataPort = DataPort();
  bool written = RegSetValueExA(key, "SiteHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                                static_cast<DWORD>(host.size() + 1)) == ERROR_SUCCESS &&
                 RegSetValueExA(key, "SitePort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sitePort),
                                sizeof sitePort) == ERROR_SUCCESS &&
                 RegSetValueExA(key, "ServerPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dataPort),
                                sizeof dataPort) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

uint16_t FakeService::SitePort() const { return m_site->Port(); }
uint16_t FakeService::DataPort() const { return m_data.front()->Port(); }
std::filesystem::path FakeService::CaCertificate() const { return m_caCertificate; }

std::string FakeService::RouteOf(const std::string& method, const std::string& path) {
  std::string route = method + " ";
  for (const auto& segment : Split(path)) route += "/" + (IsNumber(segment) ? std::string("*") : segment);
  // With no segments the route is still just the method and a space, and becomes for instance "GET
  // /".
  if (route.size() == method.size() + 1) route += "/";
  return route;
}

// --- clients -----------------------------------------------------------------

FakeService::Client& FakeService::NewClient(const std::string& name) {
  auto client = std::make_unique<Client>();
  client->id = m_nextClientId++;
  client->name = name.empty() ? "member" + std::to_string(client->id) : name;
  // Xorshift steps, one per key byte. The sequence follows from the starting state, so the same
  // clients created in the same order get the same keys on each run. A state of 0 would stay 0 for
  // good.
  for (size_t i = 0; i < kKeySize; ++i) {
    m_nextRandom ^= m_nextRandom << 13;
    m_nextRandom ^= m_nextRandom >> 7;
    m_nextRandom ^= m_nextRandom << 17;
    client->key[i] = static_cast<unsigned char>(m_nextRandom >> 24);
  }
  client->keyText = Base64(client->key, kKeySize);
  // Never 0, so a client that did not adopt the counter fails at once.
  client->expected = 0x100 + static_cast<uint32_t>(m_nextRandom % 0xF00);
  // The reference is taken before the pointer moves into the map. It stays good because the map
  // holds a pointer and the Client itself does not move.
  Client& result = *client;
  m_clients[result.id] = std::move(client);
  return result;
}

// Null for an unknown id. The caller holds m_mutex and must not keep the pointer after releasing
// it.
FakeService::Client* FakeService::FindClient(uint32_t id) {
  auto found = m_clients.find(id);
  return found == m_clients.end() ? nullptr : found->second.get();
}

FakeService::Loop* FakeService::FindLoop(uint32_t id) {
  auto found = m_loops.find(id);
  return found == m_loops.end() ? nullptr : found->second.get();
}

// Creates a client without a registration request and returns the key in Base64 and the counter in
// hex, the same forms Register sends.
FakeService::Credentials FakeService::AddClient(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Client& client = NewClient(name);
  return Credentials{client.id, client.keyText, Hex(client.expected)};
}

std::optional<FakeService::Credentials> FakeService::GetCredentials(uint32_t clientId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_clients.find(clientId);
  if (found == m_clients.end()) return std::nullopt;
  return Credentials{found->second->id, found->second->keyText, Hex(found->second->expected)};
}

// The client is not told at once. Its next request, signed with the old key, fails the check, and
// the 409 that follows carries the new key in X-ZB-MS.
void FakeService::RotateKey(uint32_t clientId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Client* client = FindClient(clientId);
  if (client) client->RotateKey();
}

void FakeService::SetSignatureMode(SignatureMode mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.signatureMode = mode;
}

void FakeService::SetRegistrationForm(RegistrationForm form) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registration = std::move(form);
}

void FakeService::SetServerList(std::vector<std::string> servers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_servers = std::move(servers);
}

// Needs a digest, an X-ZB-URI equal to the path without its query, and a signature that matches.
// It also records in the request, for the log, whether a digest header was present, even when the
// check fails.
bool FakeService::CheckSignature(FakeRequest& request, Client& client) {
  request.signedRequest = request.HasHeader("X-ZB-DIGEST");
  const std::string digest = request.Header("X-ZB-DIGEST");
  if (digest.empty() || request.Header("X-ZB-URI") != request.path) return false;
  if (!MatchesSignature(client, request.path, digest)) return false;
  // Signed with the key in force: the client has it.
  client.announceKey = false;
  return true;
}

bool FakeService::MatchesSignature(Client& client, const std::string& path, const std::string& digest) {
  if (m_options.signatureMode == SignatureMode::Strict) {
    // The counter moves on only after a match, so a badly signed request does not put the client
    // out of step.
    if (Sign(client.key, client.expected, path) != digest) return false;
    client.expected = NextCounter(client.expected);
    return true;
  }
  // Window mode: two threads may sign n and n + 1 and arrive in either order.
  const uint32_t window = m_options.window;
  // Tries the counters from `expected - window` up to `expected + window - 1`. With a window of 8
  // and 0x100 expected that is 0xF8 to 0x107. Unsigned arithmetic lets the range run across zero.
  for (uint32_t offset = 0; offset < 2 * window; ++offset) {
    uint32_t counter = client.expected - window + offset;
    // Skips the one value clients never sign with and counters already spent, so a repeated
    // request is refused here too.
    if (counter == 0xFFFFFFFFu || client.used.count(counter)) continue;
    if (Sign(client.key, counter, path) != digest) continue;
    client.used.insert(counter);
    // The signed difference tells earlier from later even across the wrap. With 0x100 expected,
    // 0x101 arriving first moves `expected` to 0x102; 0x100 then gives -2, is accepted and leaves
    // it alone.
    if (static_cast<int32_t>(counter - client.expected) >= 0) client.expected = NextCounter(counter);
    for (auto it = client.used.begin(); it != client.used.end();) {
      // Forgets counters that have fallen below the range tried above. With 0x102 expected and a
      // window of 8, 0xF9 is 9 behind and goes, while 0xFA is 8 behind and must stay, because it
      // would still be tried.
      it = client.expected - *it > window ? client.used.erase(it) : std::next(it);
    }
    return true;
  }
  return false;
}

TestHttpReply FakeService::Conflict(Client& client, bool withSequence, bool withKey) {
  TestHttpReply reply = TestHttpReply::Status(409, "Conflict");
  // Rotating comes first because it sets `announceKey`, and the header written further down must
  // carry the new key.
  if (withKey) client.RotateKey();
  if (withSequence) {
    reply.WithHeader("X-ZB-SN", Hex(client.expected));
  } else {
    // The client restarts from 0 when the answer names no counter.
    client.expected = 0;
    // Counters spent earlier would otherwise be refused when the client counts up from 0 again.
    client.used.clear();
  }
  if (client.announceKey) reply.WithHeader("X-ZB-MS", client.keyText);
  return reply;
}

TestHttpReply FakeService::Register() {
  Client& client = NewClient(std::string());
  TestHttpReply reply = TestHttpReply::Status(201, "Created");
  std::string location = m_registration.location;
  // Fills in the placeholders of the configured location: "/clients/{id}" becomes "/clients/5" for
  // client 5. Each is replaced until none is left, so a value must not contain its own
  // placeholder; a number and an address with a port do not.
  for (auto [key, value] : {std::pair<std::string, std::string>{"{id}", std::to_string(client.id)},
                            {"{site}", m_options.siteAddress + ":" + std::to_string(m_site->Port())}}) {
    for (size_t at; (at = location.find(key)) != std::string::npos;) location.replace(at, key.size(), value);
  }
  if (!location.empty()) reply.WithHeader("Location", location);
  if (m_registration.sendSequence) reply.WithHeader("X-ZB-SN", Hex(client.expected));
  // The key goes either into the header or into the body, never both, so tests can cover the two
  // forms of registration answer.
  if (m_registration.keyInHeader) {
    reply.WithHeader("X-ZB-MS", client.keyText);
  } else {
    reply.body = client.keyText;
  }
  return reply;
}

// --- the request path ------------------------------------------------------

std::optional<FakeFault> FakeService::TakeFault(const std::string& route) {
  // Faults queued for the exact route go before those queued for any route. One fault is used up
  // per request, in the order of injection.
  for (const std::string& key : {route, std::string("*")}) {
    auto found = m_faults.find(key);
    if (found == m_faults.end() || found->second.empty()) continue;
    FakeFault fault = std::move(found->second.front());
    found->second.pop_front();
    return fault;
  }
  return std::nullopt;
}

// Entry point for both kinds of server, called on their threads. The state is handled under the
// lock; waking waiters, calling the observer and sleeping come after it, so a slow answer does not
// hold up other requests.
TestHttpReply FakeService::Handle(const TestHttpRequest& http) {
  FakeRequest request;
  static_cast<TestHttpRequest&>(request) = http;
  // Routing and signatures work on the path alone. Without a question mark `find` gives npos and
  // the whole target is kept.
  request.path = http.target.substr(0, http.target.find('?'));
  request.route = RouteOf(request.method, request.path);
  const std::vector<std::string> segments = Split(request.path);

  TestHttpReply reply;
  int answerDelay = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto delay = m_answerDelays.find(request.route);
    if (delay != m_answerDelays.end()) answerDelay = delay->second;
    Client* client = nullptr;
    // Open paths need no client and no signature: whatever lies outside /clients, and
    // /clients/registrations, where a client has no key yet.
    bool open =
        segments.empty() || segments[0] != "clients" || (segments.size() == 2 && segments[1] == "registrations");
    if (!open && segments.size() >= 2 && IsNumber(segments[1])) {
      request.clientId = ToId(segments[1]);
      client = FindClient(request.clientId);
    }
    // Also catches a path under /clients whose second segment is missing or not a number.
    if (!open && !client) {
      reply = Error(404, 404, "ERR_NO_CLIENT", "no such client");
    } else if (client && !CheckSignature(request, *client)) {
      reply = Conflict(*client, true, false);
    } else {
      request.signatureValid = client != nullptr;
      std::optional<FakeFault> fault = TakeFault(request.route);
      if (!fault || fault->kind == FakeFault::Kind::Cut) {
        reply = Dispatch(request, client, segments);
        if (fault) reply.Cut();
      } else if (fault->kind == FakeFault::Kind::Conflict) {
        // CheckSignature has already moved the counter on by now, so a 409 that names one gives
        // the value for the next attempt.
        reply = client ? Conflict(*client, fault->withSequence, fault->withKey)
                       : Error(409, 409, "ERR_CONFLICT", "no client");
      } else {
        reply = std::move(fault->reply);
      }
    }
    bool answered = reply.kind == TestHttpReply::Kind::Answer || reply.kind == TestHttpReply::Kind::ShortBody;
    request.status = answered ? reply.status : 0;
    // Logged after the state was changed and under the same lock, so a test that sees the request
    // in the log also sees its effects.
    m_requests.Add(request);
  }
  m_requestArrived.notify_all();
  // Runs without the lock, so the observer may call methods that take it.
  if (m_options.observer) m_options.observer(request);
  // The delay comes after logging: the request has already taken effect and can be waited for
  // while its answer is still held back.
  if (answerDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answerDelay));
  return reply;
}

// Chooses the handler by path segments. Paths open to anyone come first; below them `client` is
// known to be set and its signature checked.
TestHttpReply FakeService::Dispatch(const FakeRequest& request, Client* client,
                                    const std::vector<std::string>& segments) {
  const std::string& method = request.method;
  if (!segments.empty() && segments[0] == "xserver") return HandleAd(request);
  if (segments.size() == 2 && segments[0] == "ads") {
    if (!m_ad || m_ad->imageName != segments[1]) return Error(404, 404, "ERR_NOT_FOUND", "no such ad");
    TestHttpReply reply = Ok(200, m_ad->imageBytes);
    // Assigned rather than added, to replace the JSON content type that Ok has put there.
    reply.headers = {{"Content-Type", "image/gif"}};
    return reply;
  }
  // Must stand before the check for a client, since a registering caller has none.
  if (segments.size() == 2 && segments[1] == "registrations" && method == "POST") return Register();
  // From here on there are at least three segments, so reading the third one is within bounds.
  if (!client || segments.size() < 3) return Error(404, 404, "ERR_NOT_FOUND", "no such resource");

  const std::string& resource = segments[2];
  if (segments.size() == 3 && resource == "servers" && method == "GET") {
    // The counter in the header is the one for the client's next request, since this request's
    // signature has already advanced it.
    return Ok(200, fakejson::StringArray(m_servers)).WithHeader("X-ZB-SN", Hex(client->expected));
  }
  if (segments.size() == 3 && resource == "notifications" && method == "GET") {
    if (!request.HasHeader("X-ZB-VERSION")) return Error(400, 400, "ERR_NO_VERSION", "X-ZB-VERSION missing");
    // Text that is not a number reads as 0, which asks for the whole list.
    uint64_t since = std::strtoull(request.Header("X-ZB-VERSION").c_str(), nullptr, 10);
    std::string body = "[";
    for (const auto& [version, text] : client->notifications) {
      // Sends what is newer than the client's version: with 5 queued and version 3 it gets the
      // fourth and fifth, and the ETag is 5. Nothing is removed, so a client that lost the answer
      // can ask again with the old version.
      if (version <= since) continue;
      if (body.size() > 1) body += ",";
      body += text;
    }
    body += "]";
    return Ok(200, body).WithHeader("ETag", std::to_string(client->version));
  }
  if (segments.size() == 3 && resource == "profile" && method == "PUT") {
    if (!fakejson::IsObject(request.body)) return Error(400, 400, "ERR_BAD_JSON", "profile is not an object");
    client->profile = request.body;
    return Ok();
  }
  if (resource == "subscriptions" && segments.size() == 4) {
    if (segments[3] == "incoming" && method == "POST") {
      // A ticket leads to a loop id, which is looked up again; an unknown ticket and a vanished
      // loop give the same error.
      auto found = m_tickets.find(fakejson::ReadTicket(request.body));
      Loop* loop = found == m_tickets.end() ? nullptr : FindLoop(found->second);
      if (!loop) return Error(400, 202, "ERR_TICKET_INVALID", "the ticket names no loop");
      if (loop->MemberOf(client->id)) {
        // The detail names the loop the client is already in, such as "L12". This test stands
        // before the one for closed loops, so a member of a closed loop hears that it is already
        // subscribed.
        return Error(400, 201, "ERR_ALREADY_SUBSCRIBED", "L" + std::to_string(loop->info.id));
      }
      if (!loop->info.shareable) return Error(400, 203, "ERR_LOOP_CLOSED", "the loop takes no members");
      AddMemberLocked(*loop, client->id);
      return Ok(201, fakejson::Loop(loop->info, MemberName(loop->info.owner)));
    }
    if (method == "DELETE" && IsNumber(segments[3])) {
      Loop* loop = FindLoop(ToId(segments[3]));
      if (!loop || !loop->MemberOf(client->id)) return Error(404, 404, "ERR_NO_LOOP", "not subscribed");
      RemoveMemberLocked(*loop, client->id);
      return NoContent();
    }
  }
  if (resource == "loops" && segments.size() >= 4) return HandleLoops(request, *client, segments);
  return Error(404, 404, "ERR_NOT_FOUND", "no such resource");
}

TestHttpReply FakeService::HandleLoops(const FakeRequest& request, Client& client,
                                       const std::vector<std::string>& segments) {
  const std::string& method = request.method;
  if (segments[3] == "incoming") {
    if (segments.size() != 4 || method != "POST") return Error(404, 404, "ERR_NOT_FOUND", "no such resource");
    FakeLoop loop;
    if (!fakejson::ReadLoop(request.body, &loop)) return Error(400, 400, "ERR_BAD_JSON", "loop is not an object");
    uint32_t id = CreateLoopLocked(client.id, loop);
    // Read back from the store because the id, owner, ticket and date were filled in there, not in
    // the local copy.
    const Loop& created = *FindLoop(id);
    return Ok(201, fakejson::Loop(created.info, MemberName(client.id)));
  }
  Loop* found = IsNumber(segments[3]) ? FindLoop(ToId(segments[3])) : nullptr;
  // A loop the client does not belong to is answered like one that does not exist. Everything
  // below may rely on the client being a member.
  if (!found || !found->MemberOf(client.id)) return Error(404, 404, "ERR_NO_LOOP", "no such loop");
  Loop& loop = *found;
  const std::string part = segments.size() > 4 ? segments[4] : std::string();

  if (part.empty() && method == "DELETE") {
    // Members who are not the owner leave through their subscription instead.
    if (loop.info.owner != client.id) return Error(403, 403, "ERR_NOT_OWNER", "only the owner deletes");
    DeleteLoopLocked(loop.info.id, client.id);
    return NoContent();
  }
  if (part == "info" && segments.size() == 5) {
    if (method == "GET") return Ok(200, fakejson::Loop(loop.info, MemberName(loop.info.owner)));
    if (method == "PUT") {
      if (!fakejson::ReadLoop(request.body, &loop.info)) {
        return Error(400, 400, "ERR_BAD_JSON", "loop is not an object");
      }
      // The sender is left out of the notification, as it knows of its own change from the answer.
      Notify(loop, client.id, "update", "/info", fakejson::Loop(loop.info, MemberName(loop.info.owner)));
      return Ok();
    }
  }
  if (part == "frames") {
    if (segments.size() == 5 && method == "GET") {
      return Ok(
          200, fakejson::Array(loop.frames, [&](const FakeFrame& frame) { return fakejson::Frame(frame, client.id); }));
    }
    if (segments.size() == 6 && segments[5] == "incoming" && method == "POST") {
      return CreateFrameFromUpload(request, client, loop);
    }
    if (segments.size() >= 6 && IsNumber(segments[5])) return HandleFrame(request, client, loop, segments);
  }
  if (part == "comments") {
    if (segments.size() == 5 && method == "GET") return Ok(200, fakejson::Array(loop.comments, fakejson::Comment));
    if (segments.size() == 6 && segments[5] == "incoming" && method == "POST") {
      FakeComment comment;
      if (!fakejson::ReadComment(request.body, &comment)) {
        return Error(400, 400, "ERR_BAD_JSON", "comment is not an object");
      }
      if (!loop.info.commentable) return Error(403, 403, "ERR_NOT_COMMENTABLE", "comments are off");
      if (!loop.frames.count(comment.frameId)) return Error(404, 404, "ERR_NO_FRAME", "no such frame");
      uint32_t id = AddCommentLocked(loop, client.id, comment.frameId, comment.text);
      // The entry exists because AddCommentLocked has just stored it; on a missing id the brackets
      // would create an empty comment.
      return Ok(201, fakejson::Comment(loop.comments[id]));
    }
    if (segments.size() == 6 && method == "DELETE" && IsNumber(segments[5])) {
      auto comment = loop.comments.find(ToId(segments[5]));
      if (comment == loop.comments.end()) return Error(404, 404, "ERR_NO_COMMENT", "no such comment");
      // The JSON is made before the erase, which destroys the comment it describes.
      std::string data = "[" + fakejson::Comment(comment->second) + "]";
      loop.comments.erase(comment);
      Notify(loop, client.id, "delete", "/comments", data);
      return NoContent();
    }
  }
  if (part == "subscribers") {
    if (segments.size() == 5 && method == "GET") return Ok(200, fakejson::Array(loop.members, fakejson::Member));
    if (segments.size() == 6 && method == "DELETE" && IsNumber(segments[5])) {
      auto member = loop.members.find(ToId(segments[5]));
      if (member == loop.members.end()) return Error(404, 404, "ERR_NO_MEMBER", "no such member");
      // The owner may remove anyone, other members only themselves. The path names a member id, so
      // the client id is taken from the entry found.
      if (loop.info.owner != client.id && member->second.clientId != client.id) {
        return Error(403, 403, "ERR_NOT_OWNER", "only the owner removes members");
      }
      RemoveMemberLocked(loop, member->second.clientId);
      return NoContent();
    }
  }
  if (segments.size() == 5 && part == "weblink" && method == "GET") {
    TestHttpReply reply = Ok(200, loop.info.name);
    reply.headers = {{"Content-Type", "text/plain"}};
    // The link travels in a header while the body holds the loop's name. It uses the address the
    // request came in on, with the port the data servers share.
    return reply.WithHeader("X-ZB-Link-URI", "http://" + request.address + ":" + std::to_string(DataPort()) + "/view/" +
                                                 std::to_string(loop.info.id));
  }
  if (segments.size() == 5 && part == "ticket" && method == "GET") {
    return Ok(200, fakejson::Ticket(loop.info.ticket));
  }
  if (segments.size() == 5 && part == "invitations" && method == "POST") {
    if (!fakejson::IsObject(request.body)) return Error(400, 400, "ERR_BAD_JSON", "invitation is not an object");
    m_invitations.push_back(request.body);
    return Ok(200, "{}");
  }
  return Error(404, 404, "ERR_NOT_FOUND", "no such resource");
}

// Takes the upload apart by exact comparison instead of a general multipart parser, so a client
// that changes the framing by one byte is refused. The checks run before anything is stored.
TestHttpReply FakeService::CreateFrameFromUpload(const FakeRequest& request, Client& client, Loop& loop) {
  // The client sends exactly this shape, with single line feeds.
  const std::string type = request.Header("Content-type");
  const std::string boundary = "imaboundary";
  if (type != "multipart/related; boundary=\"" + boundary + "\"") {
    return Error(415, 415, "ERR_BAD_MULTIPART", "unexpected content type");
  }
  const std::string& body = request.body;
  const std::string head = "--" + boundary + "\nContent-type: text/x-json\n\n";
  const std::string middle = "\n--" + boundary + "\nContent-type: image/jpeg\n\n";
  const std::string tail = "\n--" + boundary + "--\n";
  // The search starts after the head, and the first separator found ends the JSON part. Later
  // bytes belong to the image, whatever they contain.
  size_t split = body.find(middle, head.size());
  if (body.compare(0, head.size(), head) != 0 || split == std::string::npos ||
      body.size() < split + middle.size() + tail.size() ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
    return Error(400, 400, "ERR_BAD_MULTIPART", "the upload is not in the expected form");
  }
  FakeFrame frame;
  if (!fakejson::ReadFrame(body.substr(head.size(), split - head.size()), &frame)) {
    return Error(400, 400, "ERR_BAD_JSON", "frame is not an object");
  }
  // With a maximum of 2, a third upload is refused here. AddFrameLocked has no such limit, so
  // frames added by a test can go beyond it.
  if (static_cast<int>(loop.frames.size()) >= loop.info.maxFrames) {
    return Error(403, 403, "ERR_RQ_FRAME_LIMIT", "ERR_RQ_FRAME_LIMIT: the loop holds its maximum of photos");
  }
  frame.image = body.substr(split + middle.size(), body.size() - tail.size() - split - middle.size());
  // No smaller picture is made: the thumbnail is the same bytes until one is set separately.
  frame.thumb = frame.image;
  frame.poster = client.id;
  if (frame.author.empty()) frame.author = client.name;
  uint32_t id = AddFrameLocked(loop, frame);
  return Ok(201, fakejson::Frame(loop.frames[id], client.id));
}

TestHttpReply FakeService::HandleFrame(const FakeRequest& request, Client& client, Loop& loop,
                                       const std::vector<std::string>& segments) {
  const std::string& method = request.method;
  auto found = loop.frames.find(ToId(segments[5]));
  if (found == loop.frames.end()) return Error(404, 404, "ERR_NO_FRAME", "no such frame");
  FakeFrame& frame = found->second;
  const std::string part = segments.size() > 6 ? segments[6] : std::string();
  // Nothing lies deeper than the part after the frame id, so longer paths end here before the
  // branches below look at them.
  if (segments.size() > 7) return Error(404, 404, "ERR_NOT_FOUND", "no such resource");

  if (part.empty() && method == "PUT") {
    if (!fakejson::ReadFrame(request.body, &frame)) return Error(400, 400, "ERR_BAD_JSON", "frame is not an object");
    Notify(loop, client.id, "update", "/frames", "[" + fakejson::Frame(frame, 0) + "]");
    return Ok();
  }
  if (part.empty() && method == "DELETE") {
    // `frame` refers into the map and is gone after the erase, so its JSON is made first.
    std::string data = "[" + fakejson::Frame(frame, 0) + "]";
    loop.frames.erase(found);
    Notify(loop, client.id, "delete", "/frames", data);
    return NoContent();
  }
  if (part == "image" || part == "thumb") {
    if (method == "GET" || method == "HEAD") {
      // Views are counted on HEAD of the full image alone; GET and thumbnails leave the count as
      // it is. The new count is already in the header of this same answer.
      if (method == "HEAD" && part == "image") ++frame.views;
      const std::string& bytes = part == "image" ? frame.image : frame.thumb;
      // For HEAD the body is left empty here.
      TestHttpReply reply = Ok(200, method == "GET" ? bytes : std::string());
      reply.headers = {{"Content-Type", "image/jpeg"}, {"X-ZB-Frame-Views", std::to_string(frame.views)}};
      return reply;
    }
    if (method == "PUT") {
      if (request.Header("Content-type") != "image/jpeg") {
        return Error(415, 415, "ERR_BAD_TYPE", "an image is image/jpeg");
      }
      SetPictureLocked(loop, frame, client.id, part, request.body);
      return Ok();
    }
  }
  if (part == "abuse" && method == "POST") {
    // Kept word for word, without a check that it is JSON, for GetAbuseReports.
    m_abuseReports.push_back(request.body);
    return Ok();
  }
  return Error(404, 404, "ERR_NOT_FOUND", "no such resource");
}

TestHttpReply FakeService::HandleAd(const FakeRequest& request) {
  // Reported clicks, and requests made while no ad is set, get a plain 200 with an empty body.
  if (request.path.rfind("/xserver/site=print_click/", 0) == 0 || !m_ad) return Ok();
  // The ad is a redirect whose headers carry caption and click target. Its Location leads to /ads/
  // and the image name, which Dispatch serves.
  TestHttpReply reply = TestHttpReply::Status(302, "Found");
  reply.WithHeader("x-zb-clickurl", m_ad->clickUrl);
  reply.WithHeader("x-zb-caption", m_ad->caption);
  reply.WithHeader("Location",
                   "http://" + request.address + ":" + std::to_string(DataPort()) + "/ads/" + m_ad->imageName);
  return reply;
}

// --- members, loops and notifications --------------------------------------

std::string FakeService::MemberName(uint32_t clientId) {
  Client* client = FindClient(clientId);
  return client ? client->name : std::string();
}

void FakeService::NotifyClient(uint32_t clientId, const std::string& type, const std::string& path,
                               const std::string& dataJson) {
  Client* client = FindClient(clientId);
  if (!client) return;
  // The version goes up before it is stored, so the first notification is number 1 and a client
  // that asks with 0 receives it.
  client->notifications.emplace_back(++client->version, fakejson::Notification(type, path, dataJson));
}

// Queues one notification per member except the one who made the change. The path is built for
// each receiver: with tail "/frames", client 5 in loop 9 gets "/clients/5/loops/9/frames".
void FakeService::Notify(const Loop& loop, uint32_t except, const std::string& type, const std::string& tail,
                         const std::string& dataJson) {
  for (const auto& [id, member] : loop.members) {
    if (member.clientId == except) continue;
    NotifyClient(member.clientId, type,
                 "/clients/" + std::to_string(member.clientId) + "/loops/" + std::to_string(loop.info.id) + tail,
                 dataJson);
  }
}

uint32_t FakeService::CreateLoopLocked(uint32_t owner, FakeLoop info) {
  // Loops, members, frames and comments draw from this one sequence, so an id of one kind does not
  // turn up as another.
  info.id = m_nextId++;
  info.owner = owner;
  // A date given by the caller is kept; 0 stands for none.
  if (info.creationDate == 0) info.creationDate = Now();
  // The id makes the ticket unique, and the number after the "x" comes from the generator's
  // current state without advancing it, so keys of later clients are unaffected.
  info.ticket = "T" + std::to_string(info.id) + "x" + std::to_string(m_nextRandom % 100000);
  auto loop = std::make_unique<Loop>();
  loop->info = info;
  m_tickets[info.ticket] = info.id;
  Loop& created = *loop;
  m_loops[info.id] = std::move(loop);
  // The creator is the first member; it learns of its own loop from the
  // answer, not from a notification.
  FakeMember member{m_nextId++, owner, MemberName(owner), Now()};
  created.members[member.id] = member;
  return info.id;
}

uint32_t FakeService::AddMemberLocked(Loop& loop, uint32_t clientId) {
  // Joining twice is harmless: the existing member id comes back and nobody is notified.
  if (const FakeMember* existing = loop.MemberOf(clientId)) return existing->id;
  FakeMember member{m_nextId++, clientId, MemberName(clientId), Now()};
  // The newcomer hears of a new subscription, while the members already there hear of a new
  // subscriber. Both come from this one call.
  NotifyClient(clientId, "add", "/clients/" + std::to_string(clientId) + "/subscriptions",
               fakejson::IdArray(loop.info.id));
  Notify(loop, clientId, "add", "/subscribers", "[" + fakejson::Member(member) + "]");
  loop.members[member.id] = member;
  return member.id;
}

void FakeService::RemoveMemberLocked(Loop& loop, uint32_t clientId) {
  const FakeMember* found = loop.MemberOf(clientId);
  if (!found) return;
  // A copy, because the erase destroys the entry that `found` points to and its data is still
  // needed for the notification.
  FakeMember member = *found;
  loop.members.erase(member.id);
  // Sent directly, as the client is no longer among the members that Notify walks through.
  NotifyClient(clientId, "delete", "/clients/" + std::to_string(clientId) + "/subscriptions",
               fakejson::IdArray(loop.info.id));
  Notify(loop, clientId, "delete", "/subscribers", "[" + fakejson::Member(member) + "]");
}

void FakeService::DeleteLoopLocked(uint32_t loopId, uint32_t actor) {
  Loop* loop = FindLoop(loopId);
  if (!loop) return;
  // Goes through the members while the loop still exists. The actor is skipped; to the others the
  // deletion looks like the end of their subscription.
  for (const auto& [id, member] : loop->members) {
    if (member.clientId == actor) continue;
    NotifyClient(member.clientId, "delete", "/clients/" + std::to_string(member.clientId) + "/subscriptions",
                 fakejson::IdArray(loopId));
  }
  // The ticket must go along with its loop, so that no entry stays behind naming a loop that is
  // gone.
  m_tickets.erase(loop->info.ticket);
  m_loops.erase(loopId);
}

uint32_t FakeService::AddFrameLocked(Loop& loop, FakeFrame frame) {
  frame.id = m_nextId++;
  frame.loopId = loop.info.id;
  if (frame.postedDate == 0) frame.postedDate = Now();
  // An order of 0 stands for unset and puts the frame at the end: with two frames stored it
  // becomes 3.
  if (frame.order == 0) frame.order = static_cast<int>(loop.frames.size()) + 1;
  loop.frames[frame.id] = frame;
  // The poster is left out, so `frame.poster` must be set before this call.
  Notify(loop, frame.poster, "add", "/frames", "[" + fakejson::Frame(frame, 0) + "]");
  return frame.id;
}

uint32_t FakeService::AddCommentLocked(Loop& loop, uint32_t actor, uint32_t frameId, std::string text) {
  // The author's name is copied into the comment as it is now.
  FakeComment comment{m_nextId++, loop.info.id, frameId, std::move(text), MemberName(actor), Now()};
  loop.comments[comment.id] = comment;
  Notify(loop, actor, "add", "/comments", "[" + fakejson::Comment(comment) + "]");
  return comment.id;
}

uint32_t FakeService::CreateLoop(uint32_t owner, FakeLoop loop) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CreateLoopLocked(owner, std::move(loop));
}

void FakeService::UpdateLoop(uint32_t actor, const FakeLoop& info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(info.id);
  if (!loop) return;
  FakeLoop updated = info;
  // Owner, ticket and creation date stay as stored, whatever `info` says. The ticket in particular
  // is the key in m_tickets, and a changed one would no longer lead to this loop.
  updated.owner = loop->info.owner;
  updated.ticket = loop->info.ticket;
  updated.creationDate = loop->info.creationDate;
  loop->info = updated;
  Notify(*loop, actor, "update", "/info", fakejson::Loop(loop->info, MemberName(loop->info.owner)));
}

void FakeService::DeleteLoop(uint32_t actor, uint32_t loopId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // No ownership is checked on this way in, unlike the DELETE request, so a test may name any
  // actor.
  DeleteLoopLocked(loopId, actor);
}

void FakeService::TransferOwnership(uint32_t loopId, uint32_t newOwner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  if (!loop) return;
  // The new owner has to be a member first, or the loop would be closed to its own owner. For
  // someone already in it this does nothing.
  AddMemberLocked(*loop, newOwner);
  loop->info.owner = newOwner;
  // Nobody is left out here: the old and the new owner are told as well, since neither caused this
  // with a request of its own.
  for (const auto& [id, member] : loop->members) {
    NotifyClient(member.clientId, "update", "/clients/" + std::to_string(member.clientId) + "/ownerships",
                 fakejson::IdArray(loopId));
  }
}

uint32_t FakeService::AddMember(uint32_t loopId, uint32_t clientId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  // 0 tells the caller that there is no such loop.
  return loop ? AddMemberLocked(*loop, clientId) : 0;
}

void FakeService::RemoveMember(uint32_t loopId, uint32_t clientId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Loop* loop = FindLoop(loopId)) RemoveMemberLocked(*loop, clientId);
}

uint32_t FakeService::AddFrame(uint32_t actor, uint32_t loopId, FakeFrame frame) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  if (!loop) return 0;
  // The actor becomes the poster, which also keeps it from being notified of its own frame.
  frame.poster = actor;
  if (frame.author.empty()) frame.author = MemberName(actor);
  return AddFrameLocked(*loop, std::move(frame));
}

void FakeService::UpdateFrame(uint32_t actor, const FakeFrame& frame) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(frame.loopId);
  if (!loop || !loop->frames.count(frame.id)) return;
  FakeFrame& stored = loop->frames[frame.id];
  FakeFrame updated = frame;
  // Pictures, view count and poster stay as stored, so a test can change a caption or the like
  // without supplying the image again.
  updated.image = stored.image;
  updated.thumb = stored.thumb;
  updated.views = stored.views;
  updated.poster = stored.poster;
  stored = updated;
  Notify(*loop, actor, "update", "/frames", "[" + fakejson::Frame(stored, 0) + "]");
}

// `part` selects the picture and also ends the notification path. Anything other than "image"
// means the thumbnail, so callers pass one of the two names. The data is a single frame object
// here, not an array.
void FakeService::SetPictureLocked(Loop& loop, FakeFrame& frame, uint32_t actor, const std::string& part,
                                   std::string jpeg) {
  (part == "image" ? frame.image : frame.thumb) = std::move(jpeg);
  Notify(loop, actor, "update", "/frames/" + std::to_string(frame.id) + "/" + part, fakejson::Frame(frame, 0));
}

void FakeService::ChangePicture(uint32_t actor, uint32_t loopId, uint32_t frameId, const std::string& part,
                                std::string jpeg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  if (!loop) return;
  auto frame = loop->frames.find(frameId);
  if (frame != loop->frames.end()) SetPictureLocked(*loop, frame->second, actor, part, std::move(jpeg));
}

void FakeService::ChangeFrameImage(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string jpeg) {
  ChangePicture(actor, loopId, frameId, "image", std::move(jpeg));
}

void FakeService::ChangeThumbnail(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string jpeg) {
  ChangePicture(actor, loopId, frameId, "thumb", std::move(jpeg));
}

void FakeService::DeleteFrame(uint32_t actor, uint32_t loopId, uint32_t frameId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  if (!loop || !loop->frames.count(frameId)) return;
  // Built before the erase, while the frame can still be read.
  std::string data = "[" + fakejson::Frame(loop->frames[frameId], 0) + "]";
  loop->frames.erase(frameId);
  Notify(*loop, actor, "delete", "/frames", data);
}

uint32_t FakeService::AddComment(uint32_t actor, uint32_t loopId, uint32_t frameId, std::string text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  return loop ? AddCommentLocked(*loop, actor, frameId, std::move(text)) : 0;
}

void FakeService::DeleteComment(uint32_t actor, uint32_t loopId, uint32_t commentId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Loop* loop = FindLoop(loopId);
  if (!loop || !loop->comments.count(commentId)) return;
  std::string data = "[" + fakejson::Comment(loop->comments[commentId]) + "]";
  loop->comments.erase(commentId);
  Notify(*loop, actor, "delete", "/comments", data);
}

// Queues a notification without changing any state behind it, so a test can send types, paths or
// data that the service itself would not produce.
void FakeService::QueueNotification(uint32_t clientId, const std::string& type, const std::string& path,
                                    const std::string& dataJson) {
  std::lock_guard<std::mutex> lock(m_mutex);
  NotifyClient(clientId, type, path, dataJson);
}

// The same text the client receives as the ETag of its notifications, so a test can compare the
// two. Empty for an unknown client.
std::string FakeService::NotificationTag(uint32_t clientId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_clients.find(clientId);
  return found == m_clients.end() ? std::string() : std::to_string(found->second->version);
}

// --- reading the state -----------------------------------------------------

std::optional<FakeLoop> FakeService::GetLoop(uint32_t loopId) const {
  // The getters return copies made under the lock. They are snapshots: later requests do not
  // change them.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_loops.find(loopId);
  if (found == m_loops.end()) return std::nullopt;
  return found->second->info;
}

std::optional<FakeFrame> FakeService::GetFrame(uint32_t loopId, uint32_t frameId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto loop = m_loops.find(loopId);
  if (loop == m_loops.end()) return std::nullopt;
  auto frame = loop->second->frames.find(frameId);
  if (frame == loop->second->frames.end()) return std::nullopt;
  return frame->second;
}

std::vector<FakeFrame> FakeService::GetFrames(uint32_t loopId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto loop = m_loops.find(loopId);
  return loop == m_loops.end() ? std::vector<FakeFrame>() : ValuesOf(loop->second->frames);
}

std::vector<FakeComment> FakeService::GetComments(uint32_t loopId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto loop = m_loops.find(loopId);
  return loop == m_loops.end() ? std::vector<FakeComment>() : ValuesOf(loop->second->comments);
}

std::vector<FakeMember> FakeService::GetMembers(uint32_t loopId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto loop = m_loops.find(loopId);
  return loop == m_loops.end() ? std::vector<FakeMember>() : ValuesOf(loop->second->members);
}

std::vector<uint32_t> FakeService::GetSubscriptions(uint32_t clientId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint32_t> loops;
  // Membership is recorded in the loops and not in the client, so every loop is asked.
  for (const auto& [id, loop] : m_loops) {
    if (loop->MemberOf(clientId)) loops.push_back(id);
  }
  return loops;
}

std::string FakeService::GetProfile(uint32_t clientId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_clients.find(clientId);
  return found == m_clients.end() ? std::string() : found->second->profile;
}

std::vector<std::string> FakeService::GetAbuseReports() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_abuseReports;
}

std::vector<std::string> FakeService::GetInvitations() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_invitations;
}

void FakeService::SetAd(std::string caption, std::string clickUrl, std::string imageName, std::string imageBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // `imageName` becomes one path segment under /ads/ and is compared with one, so it must not
  // contain a slash.
  m_ad = Ad{std::move(caption), std::move(clickUrl), std::move(imageName), std::move(imageBytes)};
}

void FakeService::ClearAd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ad.reset();
}

// --- the log and faults ----------------------------------------------------

namespace {

// Routes are compared in the form RouteOf gives, with "*" standing for any request.
bool OnRoute(const FakeRequest& request, const std::string& route) { return route == "*" || request.route == route; }

}  // namespace

std::vector<FakeRequest> FakeService::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.Items();
}

std::vector<FakeRequest> FakeService::Requests(const std::string& route) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<FakeRequest> matching;
  for (const auto& request : m_requests.Kept()) {
    if (OnRoute(request, route)) matching.push_back(request);
  }
  return matching;
}

void FakeService::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.Clear();
}

size_t FakeService::DroppedRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.Dropped();
}

// Counts the matching requests in the log, including those that arrived before the call but not
// those cleared or no longer kept. Waiting releases the mutex so that Handle can add more. The
// result is false if the count is still short at the time-out.
bool FakeService::WaitForRequests(const std::string& route, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_requestArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    const auto& kept = m_requests.Kept();
    return static_cast<size_t>(std::count_if(
               kept.begin(), kept.end(), [&](const FakeRequest& request) { return OnRoute(request, route); })) >= count;
  });
}

void FakeService::InjectFault(const std::string& route, FakeFault fault, int times) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Queues `times` copies behind any already there, and each serves one request. With 3, the first
  // three matching requests fail and the fourth is answered normally.
  for (int i = 0; i < times; ++i) m_faults[route].push_back(fault);
}

void FakeService::SetAnswerDelay(const std::string& route, int milliseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (milliseconds > 0) {
    // The delay stays until it is set to 0 or less. Handle looks it up by the exact route, so "*"
    // does not stand for every route here.
    m_answerDelays[route] = milliseconds;
  } else {
    m_answerDelays.erase(route);
  }
}

void FakeService::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Answer delays are kept apart and stay in force.
  m_faults.clear();
}

void FakeService::SetDataAddressDown(const std::string& address, bool down) {
  // Works on the list of servers, which is filled by the constructor, so m_mutex is not taken. An
  // address that is not in the list changes nothing.
  for (auto& listener : m_data) {
    if (listener->Address() == address) listener->SetDown(down);
  }
}

void FakeService::SetSiteDown(bool down) { m_site->SetDown(down); }

void FakeService::SetSiteIdentity(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  m_site->SetIdentity({certificate, key});
}

void FakeService::ReleaseStalls() {
  // A stalled request may be waiting at any of the servers, so each one is told.
  m_site->ReleaseStalls();
  for (auto& listener : m_data) listener->ReleaseStalls();
}

}  // namespace zbtest
