// The codec and the signing against their bare dependencies, in one run:
// decoding a notification list of 1,000 changes against json_tokener_parse of
// the same text, and signing a request path against one HMAC call over the
// same bytes.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "protocol/HttpService.h"
#include "protocol/NotificationItem.h"
#include "protocol/SessionPolicy.h"
#include "security/secclient.h"

namespace {

// A list as a busy poll brings it: frames with their data, comments,
// members, loop changes and images, 1,000 notifications in all.
std::string NotificationText() {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) {
    const std::string loop = std::to_string(1000 + i % 17);
    const std::string id = std::to_string(50000 + i);
    if (i) text += ',';
    switch (i % 5) {
      case 0:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop + R"(/frames","data":[{"id":)" +
                id + R"(,"order":3,"caption":"Beach at dusk","click":"","saveflag":true,)"
                R"("expiration":0,"posteddate":1700000000,"myframe":false,"author":"Ann",)"
                R"("rotation":0,"thumb":"http://s1/t/)" + id + R"(","image":"http://s1/i/)" + id +
                R"("}]})";
        break;
      case 1:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop +
                R"(/comments","data":[{"id":)" + id + R"(,"frame":)" + id +
                R"(,"text":"Lovely!","author":"Bob","date":1700000001}]})";
        break;
      case 2:
        text += R"({"type":"update","path":"/clients/7/loops/)" + loop +
                R"(/info","visible":false,"data":{"id":)" + loop +
                R"(,"name":"Trip","maxframes":200,"public":false}})";
        break;
      case 3:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop +
                R"(/subscribers","data":[{"id":)" + id + R"(,"name":"Cy","date":1700000002}]})";
        break;
      default:
        text += R"({"type":"update","path":"/clients/7/loops/)" + loop + "/frames/" + id +
                R"(/thumb"})";
        break;
    }
  }
  text += "]";
  return text;
}

void BM_ParseNotifications(benchmark::State& state) {
  const std::string text = NotificationText();
  for (auto _ : state) {
    NotificationList items;
    ParseNotifications(text, items);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNotifications);

void BM_BareJsonParse(benchmark::State& state) {
  const std::string text = NotificationText();
  for (auto _ : state) {
    json_object* value = json_tokener_parse(text.c_str());
    benchmark::DoNotOptimize(value);
    json_object_put(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParse);

const char kPath[] = "/clients/7/loops/1234/frames/56789";

void BM_SignMessage(benchmark::State& state) {
  SigningContext context;
  InitSigningState(&context);
  SetSigningKey(&context, "AAECAwQFBgcICQoLDA0ODxAREhM=");
  char digest[ZBS_DIGEST_LEN + 1];
  for (auto _ : state) {
    benchmark::DoNotOptimize(SignMessage(&context, kPath, sizeof(kPath) - 1, digest));
  }
}
BENCHMARK(BM_SignMessage);

// The whole step a request takes: the session lock, the signature and the
// two headers (no log is set, so the DEBUG line is dropped).
void BM_AddSecurityHeaders(benchmark::State& state) {
  CSessionPolicy session;
  session.SetServerHost("127.0.0.1");
  session.SetClientId(7);
  session.SetSecretKey("AAECAwQFBgcICQoLDA0ODxAREhM=");
  auto request = session.CreateService(false)->CreateRequest();
  for (auto _ : state) session.AddSecurityHeaders(*request, kPath);
}
BENCHMARK(BM_AddSecurityHeaders);

void BM_BareHmac(benchmark::State& state) {
  unsigned char key[ZBS_KEY_SIZE];
  for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<unsigned char>(i);
  unsigned char block[4 + sizeof(kPath) - 1] = {0};
  std::memcpy(block + 4, kPath, sizeof(kPath) - 1);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        HMAC(EVP_sha1(), key, sizeof(key), block, sizeof(block), mac, &length));
  }
}
BENCHMARK(BM_BareHmac);

}  // namespace

BENCHMARK_MAIN();
