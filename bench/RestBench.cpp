// Signed REST requests against the fake service on loopback: the ticket
// operation through the whole client (proxy, signing, transport, status
// check, JSON decoding, and the DEBUG lines the server's file logger writes
// for each request), side by side with bare libcurl GETs of the same path on
// one reused handle with the transport's options and header lines, signed
// with libcrypto directly so the fake accepts them and answers the same
// bytes. Both keep their connection alive. The sides do not take turns (as
// in TakingTurns.h): the logger's writer thread would then write the
// client's lines during the bare side's turns, charging it with the client's
// own work; repeat the run, interleaving the repetitions, instead.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FakeService.h"
#include "KeyedHmac.h"
#include "TempUserEnvironment.h"
#include "TransportOptions.h"
#include "base/FileLogger.h"
#include "base/ProcessLogger.h"
#include "base/RegistryKey.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionPolicy.h"

namespace {

using zbtest::FakeService;

// The whole run lives in a temporary user environment: the machine registry
// that names the data servers' port is a file inside it, and the log file.
struct World {
  zbtest::TempUserEnvironment environment;
  std::shared_ptr<CFileLogger> logger = ServerLogger(environment.TempDir() / "server.log");
  FakeService fake{PlainSite()};
  uint32_t loop = 0;

  World() {
    CRegistryKey machine;
    machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true);
    machine.WriteDWORD("ServerPort", fake.DataPort());
    SetProcessLogger(logger);
  }
  ~World() {
    SetProcessLogger(nullptr);
    logger->Stop();
  }

  static FakeService::Options PlainSite() {
    FakeService::Options options;
    options.siteTls = false;
    return options;
  }

  // The logger as the server runs it: a file logger that logs every level.
  static std::shared_ptr<CFileLogger> ServerLogger(const std::filesystem::path& file) {
    auto logger = std::make_shared<CFileLogger>();
    logger->SetLevel(ILogger::LevelDebug);
    logger->SetFileName(file.c_str());
    logger->Start();
    return logger;
  }

  // A loop the client belongs to, so the ticket answer is a real one.
  uint32_t LoopFor(uint32_t clientId) {
    zbtest::FakeLoop info;
    info.name = "Bench";
    return fake.CreateLoop(clientId, info);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

std::shared_ptr<CSessionPolicy> SessionFor(const FakeService::Credentials& client) {
  auto session = std::make_shared<CSessionPolicy>();
  session->SetUserAgent("Zembla/1.0.6");
  session->SetServerHost("127.0.0.2");
  session->SetClientId(client.clientId);
  session->SetSecretKey(client.secretKey);
  session->SetSequenceNumber(client.sequenceNumber);
  return session;
}

void BM_SignedTicket(benchmark::State& state) {
  World& world = TheWorld();
  FakeService::Credentials client = world.fake.AddClient();
  uint32_t loop = world.LoopFor(client.clientId);
  CServerProxy proxy(SessionFor(client));
  proxy.Connect(false);
  for (auto _ : state) {
    std::string ticket = proxy.GetLoopTicket(loop);
    if (ticket.empty()) state.SkipWithError("no ticket");
    benchmark::DoNotOptimize(ticket);
  }
  proxy.Disconnect();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedTicket)->UseRealTime();

// As the replication thread does it: connect and disconnect around each.
void BM_SignedTicketConnectEach(benchmark::State& state) {
  World& world = TheWorld();
  FakeService::Credentials client = world.fake.AddClient();
  uint32_t loop = world.LoopFor(client.clientId);
  CServerProxy proxy(SessionFor(client));
  for (auto _ : state) {
    proxy.Connect(false);
    std::string ticket = proxy.GetLoopTicket(loop);
    proxy.Disconnect();
    if (ticket.empty()) state.SkipWithError("no ticket");
    benchmark::DoNotOptimize(ticket);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedTicketConnectEach)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string Digest(const zbbench::CKeyedHmac& hmac, uint32_t counter, const std::string& path) {
  unsigned char message[512];
  for (int i = 0; i < 4; ++i) message[i] = static_cast<unsigned char>(counter >> (8 * i));
  path.copy(reinterpret_cast<char*>(message) + 4, path.size());
  unsigned char mac[zbbench::CKeyedHmac::kMacBytes];
  if (!hmac.Sign(message, path.size() + 4, mac)) return std::string();
  unsigned char text[64];
  int written = EVP_EncodeBlock(text, mac, static_cast<int>(sizeof(mac)));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
}

void BM_BareCurlTicket(benchmark::State& state) {
  World& world = TheWorld();
  FakeService::Credentials client = world.fake.AddClient();
  uint32_t loop = world.LoopFor(client.clientId);
  unsigned char key[32];
  EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(client.secretKey.data()),
                  static_cast<int>(client.secretKey.size()));
  const zbbench::CKeyedHmac hmac(key, ZBS_KEY_SIZE);
  uint32_t counter = static_cast<uint32_t>(std::strtoul(client.sequenceNumber.c_str(), nullptr, 16));
  const std::string path = "/clients/" + std::to_string(client.clientId) + "/loops/" + std::to_string(loop) + "/ticket";
  const std::string url = "http://127.0.0.2:" + std::to_string(world.fake.DataPort()) + path;
  const std::string uriHeader = "X-ZB-URI: " + path;

  zbbench::CurlHandle easy(curl_easy_init());
  std::string body;
  zbbench::SetTransportOptions(easy.get(), url, "Zembla/1.0.6");
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    const zbbench::CurlList headers =
        zbbench::TransportHeaders({"X-ZB-DIGEST: " + Digest(hmac, counter++, path), uriHeader});
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    body.clear();
    long status = 0;
    if (curl_easy_perform(easy.get()) != CURLE_OK ||
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("bad answer");
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlTicket)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
