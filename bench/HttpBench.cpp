// Small GETs against a loopback test server: through the whole transport (a
// service, a request and a response per call, as the REST client makes
// them), side by side with bare libcurl GETs on one reused handle with the
// options and header lines the transport sets. Both keep their connection
// alive; the "connections" counter shows how many each run opened.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

#include "TestHttpServer.h"
#include "TransportOptions.h"
#include "protocol/HttpConnectionSettings.h"
#include "protocol/HttpService.h"

namespace {

using zbtest::TestHttpReply;
using zbtest::TestHttpRequest;
using zbtest::TestHttpServer;

TestHttpServer& Server() {
  static TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply::Text("{\"result\":\"ok\"}").WithHeader("Content-Type", "application/json");
  });
  return server;
}

void BM_TransportGet(benchmark::State& state) {
  CHttpConnectionSettings settings;
  settings.SetUserAgent("Zembla/1.0.6");
  settings.SetServerHost("127.0.0.1");
  settings.SetServerPort(Server().Port());
  const size_t connectionsBefore = Server().ConnectionCount();
  char buffer[4096];
  for (auto _ : state) {
    auto request = settings.CreateService(false)->CreateRequest();
    request->SetPath("/small");
    request->SetHeader("X-ZB-URI", "/small");
    auto response = request->Send();
    size_t total = 0;
    while (DWORD read = response->Read(buffer, sizeof buffer)) total += read;
    if (response->GetStatusCode() != 200 || total == 0) state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(Server().ConnectionCount() - connectionsBefore);
}
BENCHMARK(BM_TransportGet)->UseRealTime();

size_t Discard(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

void BM_BareCurlGet(benchmark::State& state) {
  zbbench::CurlHandle easy(curl_easy_init());
  const std::string url = "http://127.0.0.1:" + std::to_string(Server().Port()) + "/small";
  const zbbench::CurlList headers = zbbench::TransportHeaders({"X-ZB-URI: /small"});
  size_t total = 0;
  zbbench::SetTransportOptions(easy.get(), url, "Zembla/1.0.6");
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &total);
  const size_t connectionsBefore = Server().ConnectionCount();
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(easy.get()) != CURLE_OK ||
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("bad answer");
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(Server().ConnectionCount() - connectionsBefore);
}
BENCHMARK(BM_BareCurlGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
