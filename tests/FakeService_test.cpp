// The fake service checks signatures the way the client makes them: a
// request signed with the expected counter passes, anything else gets 409
// with the counter to continue from.
#include "FakeService.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zbtest {
namespace {

// Returns the base64 text of an HMAC-SHA1 over the counter's four bytes followed by the path,
// keyed with the decoded keyText. The path given here must be the one sent as X-ZB-URI, or the
// signature will not match the request.
std::string Digest(const std::string& keyText, uint32_t counter, const std::string& path) {
  // EVP_DecodeBlock writes three bytes for four characters and counts padding as data, so 28
  // characters report 21 bytes. keyText must end in exactly one "=" and have at most 40 characters
  // to fit this array.
  unsigned char key[32];
  int keyLength =
      EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(keyText.data()), static_cast<int>(keyText.size()));
  keyLength -= 1;  // one "=" of padding: 28 characters hold 20 bytes
  std::string message(4, '\0');
  // The least significant byte goes first whatever the host's byte order: 0x01020304 is signed as
  // 04 03 02 01.
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>(counter >> (8 * i));
  message += path;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), key, keyLength, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
       &macLength);
  // An SHA-1 MAC has 20 bytes, which encode to 28 characters plus a terminating zero, so 64 is
  // ample.
  unsigned char text[64];
  int written = EVP_EncodeBlock(text, mac, static_cast<int>(macLength));
  // The result of EVP_EncodeBlock does not count the terminating zero, so it is the exact text
  // length.
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
}

// The libcurl callback for both headers and body. libcurl may deliver either in several pieces,
// hence the append; returning anything other than the full byte count would make it abort the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Answer {
  // Stays 0 when the transfer fails, which lets a test tell a refused connection from an HTTP
  // error.
  long status = 0;
  std::string headers;
  std::string body;
};

// A GET, signed when `path` is not empty.
Answer Get(const std::string& url, const std::string& digest = std::string(), const std::string& path = std::string()) {
  Answer answer;
  CURL* easy = curl_easy_init();
  curl_slist* list = nullptr;
  if (!path.empty()) {
    // curl_slist_append copies the string, so the temporary may go away after the call.
    list = curl_slist_append(list, ("X-ZB-DIGEST: " + digest).c_str());
    list = curl_slist_append(list, ("X-ZB-URI: " + path).c_str());
  }
  // Redirects are not followed, which is libcurl's default, so a 302 comes back with its own
  // status and headers.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  // libcurl keeps only the pointer to the header list, so it may be freed only after the transfer.
  // For an unsigned request the list is null, which this call accepts.
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return answer;
}

// Gives each test its own service, so clients, counters and recorded requests do not carry over
// from one test to the next.
class FakeServiceTest : public testing::Test {
 public:
  // Static, so the constructor can call it before m_service exists, and public, so the log test
  // outside this fixture can start from the same options.
  static FakeService::Options PlainSite() {
    FakeService::Options options;
    options.siteTls = false;
    return options;
  }

 protected:
  FakeServiceTest() : m_service(PlainSite()) {}

  // The address must stay the one that RefusedAddressComesBackOnTheSamePort takes down, or that
  // test would still be answered.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.3:" + std::to_string(m_service.DataPort()) + path;
  }

  FakeService m_service;
};

TEST_F(FakeServiceTest, SignedRequestPassesAndBadSignatureGetsTheExpectedCounter) {
  FakeService::Credentials client = m_service.AddClient();
  // sequenceNumber is hexadecimal text, so it is parsed with base 16 before the arithmetic.
  const uint32_t counter = static_cast<uint32_t>(std::strtoul(client.sequenceNumber.c_str(), nullptr, 16));
  const std::string path = "/clients/" + std::to_string(client.clientId) + "/loops/9/ticket";

  // A wrong counter is refused; the answer names the one expected.
  Answer refused = Get(Url(path), Digest(client.secretKey, counter + 1, path), path);
  EXPECT_EQ(409, refused.status);
  EXPECT_NE(std::string::npos, refused.headers.find("X-ZB-SN: " + client.sequenceNumber + "\r\n")) << refused.headers;

  // The right one passes the check (the loop does not exist, hence 404) and
  // moves the counter on.
  Answer passed = Get(Url(path), Digest(client.secretKey, counter, path), path);
  EXPECT_EQ(404, passed.status);
  // A refused request is recorded as well: index 0 is the one with the wrong counter, index 1 the
  // accepted one.
  ASSERT_EQ(2u, m_service.Requests().size());
  EXPECT_FALSE(m_service.Requests()[0].signatureValid);
  EXPECT_TRUE(m_service.Requests()[1].signatureValid);
  char next[16];
  // The comparison is between texts, so the form matters: lower-case hexadecimal without leading
  // zeros, where "ff" is followed by "100".
  std::snprintf(next, sizeof next, "%x", counter + 1);
  EXPECT_EQ(next, m_service.GetCredentials(client.clientId)->sequenceNumber);

  const std::string route = FakeService::RouteOf("GET", path);
  // The client id and the loop number both become "*", so requests can be counted by route without
  // knowing the ids.
  EXPECT_EQ("GET /clients/*/loops/*/ticket", route);
  EXPECT_TRUE(m_service.WaitForRequests(route, 2, 1000));
  // Only two such requests were made, so this wait has to run out; its limit is small to keep the
  // test short.
  EXPECT_FALSE(m_service.WaitForRequests(route, 3, 10));

  // The same signature again is a replay.
  EXPECT_EQ(409, Get(Url(path), Digest(client.secretKey, counter, path), path).status);
}

// Sends counter + 1, then counter, then counter + 1 again. Window mode accepts the first two,
// whereas the default mode already refuses a counter that is one ahead, as the previous test
// shows. The repeat is refused.
TEST_F(FakeServiceTest, WindowModeAcceptsCountersOutOfOrderButNotTwice) {
  m_service.SetSignatureMode(FakeService::SignatureMode::Window);
  FakeService::Credentials client = m_service.AddClient();
  const uint32_t counter = static_cast<uint32_t>(std::strtoul(client.sequenceNumber.c_str(), nullptr, 16));
  const std::string path = "/clients/" + std::to_string(client.clientId) + "/servers";

  EXPECT_EQ(200, Get(Url(path), Digest(client.secretKey, counter + 1, path), path).status);
  EXPECT_EQ(200, Get(Url(path), Digest(client.secretKey, counter, path), path).status);
  EXPECT_EQ(409, Get(Url(path), Digest(client.secretKey, counter + 1, path), path).status);
}

// A client whose answer with the new key was lost asks again with the old
// key: the service names the new key again, until a request signed with it
// shows the client has it.
TEST_F(FakeServiceTest, ARotatedKeyIsNamedByEveryRefusalUntilTheClientSignsWithIt) {
  FakeService::Credentials client = m_service.AddClient();
  const std::string oldKey = client.secretKey;
  m_service.RotateKey(client.clientId);
  const std::string newKey = m_service.GetCredentials(client.clientId)->secretKey;
  const std::string path = "/clients/" + std::to_string(client.clientId) + "/servers";
  const std::string named = "X-ZB-MS: " + newKey + "\r\n";
  // Reads the expected counter anew for each request, so a 409 below comes from the key and not
  // from an outdated counter.
  auto counter = [&] {
    return static_cast<uint32_t>(
        std::strtoul(m_service.GetCredentials(client.clientId)->sequenceNumber.c_str(), nullptr, 16));
  };

  // Two refusals in a row show that naming the new key once does not end the rotation.
  for (int lost = 0; lost < 2; ++lost) {
    const Answer refused = Get(Url(path), Digest(oldKey, counter(), path), path);
    EXPECT_EQ(409, refused.status);
    EXPECT_NE(std::string::npos, refused.headers.find(named)) << refused.headers;
  }
  EXPECT_EQ(200, Get(Url(path), Digest(newKey, counter(), path), path).status);
  // Once a request signed with the new key has passed, the old key is still refused, but the
  // answer no longer carries X-ZB-MS.
  const Answer stale = Get(Url(path), Digest(oldKey, counter(), path), path);
  EXPECT_EQ(409, stale.status);
  EXPECT_EQ(std::string::npos, stale.headers.find("X-ZB-MS")) << stale.headers;
}

TEST_F(FakeServiceTest, RefusedAddressComesBackOnTheSamePort) {
  FakeService::Credentials client = m_service.AddClient();
  const uint32_t counter = static_cast<uint32_t>(std::strtoul(client.sequenceNumber.c_str(), nullptr, 16));
  const std::string path = "/clients/" + std::to_string(client.clientId) + "/servers";

  m_service.SetDataAddressDown("127.0.0.3", true);
  // Status 0 means that no HTTP answer came. The request never got as far as the signature check,
  // so the same counter is still good for the second attempt.
  EXPECT_EQ(0, Get(Url(path), Digest(client.secretKey, counter, path), path).status);
  m_service.SetDataAddressDown("127.0.0.3", false);
  EXPECT_EQ(200, Get(Url(path), Digest(client.secretKey, counter, path), path).status);
}

// These requests carry no signature headers. Before SetAd the ad path answers 200; afterwards it
// answers 302 with the caption and click address in headers and the image's address in Location.
TEST_F(FakeServiceTest, AdServerRedirectsToItsImageOrAnswersWithoutAnAd) {
  const std::string ad =
      "/xserver/site=ZB/area=thumb/aamsz=1/age=35/gender=f/zip_code=1000/pid=41/lid=7/pageid=7/keyword=";
  EXPECT_EQ(200, Get(Url(ad)).status);

  m_service.SetAd("Sale", "http://shop.example/sale", "banner7.gif", "GIF89a");
  Answer redirect = Get(Url(ad));
  EXPECT_EQ(302, redirect.status);
  EXPECT_NE(std::string::npos, redirect.headers.find("x-zb-caption: Sale\r\n"));
  EXPECT_NE(std::string::npos, redirect.headers.find("x-zb-clickurl: http://shop.example/sale\r\n"));
  // Built with the same host and port as the ad request, so the redirect must lead back to this
  // service. The image is then fetched separately.
  const std::string image = Url("/ads/banner7.gif");
  EXPECT_NE(std::string::npos, redirect.headers.find("Location: " + image + "\r\n")) << redirect.headers;
  EXPECT_EQ("GIF89a", Get(image).body);
}

TEST(FakeServiceLogTest, KeepsTheLastRequestsAndCountsThoseDropped) {
  FakeService::Options options = FakeServiceTest::PlainSite();
  // With room for two, the third request pushes out "/ads/1", which leaves two kept and one
  // counted as dropped.
  options.keptRequests = 2;
  FakeService service(options);
  const std::string base = "http://127.0.0.2:" + std::to_string(service.DataPort());
  for (const char* path : {"/ads/1", "/ads/2", "/ads/3"}) EXPECT_EQ(404, Get(base + path).status);

  std::vector<FakeRequest> kept = service.Requests();
  ASSERT_EQ(2u, kept.size());
  EXPECT_EQ("/ads/2", kept[0].path);
  EXPECT_EQ("/ads/3", kept[1].path);
  EXPECT_EQ(1u, service.DroppedRequests());
  EXPECT_TRUE(service.WaitForRequests("GET /ads/*", 2, 1000));

  // Clearing resets the count of dropped requests along with the list.
  service.ClearRequests();
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(0u, service.DroppedRequests());
}

// The server under the fake keeps a bounded record too, and still counts
// every request that came.
TEST(TestHttpServerTest, KeepsTheLastRequestsAndCountsThemAll) {
  TestHttpServer::Options options;
  options.keptRequests = 2;
  // With nullptr as the first argument the server answers these paths with 200, so the test needs
  // no handler of its own.
  TestHttpServer server(nullptr, options);
  for (const char* path : {"/1", "/2", "/3"}) EXPECT_EQ(200, Get(server.BaseUrl() + path).status);

  std::vector<TestHttpRequest> kept = server.Requests();
  ASSERT_EQ(2u, kept.size());
  EXPECT_EQ("/2", kept[0].target);
  EXPECT_EQ("/3", server.LastRequest().target);
  EXPECT_EQ(3u, server.RequestCount());
}

}  // namespace
}  // namespace zbtest
