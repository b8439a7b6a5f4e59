// Small GETs against a loopback test server: through the whole transport (a
// service, a request and a response per call, as the REST client makes
// them), taking turns with bare libcurl GETs on one reused handle with the
// options and header lines the transport sets. Both keep their connection
// alive; the "connections" counter shows how many the run opened.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

#include "TakingTurns.h"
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

constexpr char kUserAgent[] = "Zembla/1.0.6";

// GETs through the transport; false for an answer other than the expected.
class TransportGets {
 public:
  TransportGets() {
    m_settings.SetUserAgent(kUserAgent);
    m_settings.SetServerHost("127.0.0.1");
    m_settings.SetServerPort(Server().Port());
  }

  bool Get() {
    auto request = m_settings.CreateService(false)->CreateRequest();
    request->SetPath("/small");
    request->SetHeader("X-ZB-URI", "/small");
    auto response = request->Send();
    size_t total = 0;
    while (DWORD read = response->Read(m_buffer, sizeof m_buffer)) total += read;
    return response->GetStatusCode() == 200 && total > 0;
  }

 private:
  CHttpConnectionSettings m_settings;
  char m_buffer[4096];
};

// The same GETs with bare libcurl.
class BareGets {
 public:
  BareGets() : m_easy(curl_easy_init()), m_headers(zbbench::TransportHeaders({"X-ZB-URI: /small"})) {
    const std::string url = "http://127.0.0.1:" + std::to_string(Server().Port()) + "/small";
    zbbench::SetTransportOptions(m_easy.get(), url, kUserAgent);
    curl_easy_setopt(m_easy.get(), CURLOPT_HTTPHEADER, m_headers.get());
    curl_easy_setopt(m_easy.get(), CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(m_easy.get(), CURLOPT_WRITEDATA, &m_total);
  }

  bool Get() {
    long status = 0;
    return curl_easy_perform(m_easy.get()) == CURLE_OK &&
           curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  static size_t Discard(char*, size_t size, size_t count, void* total) {
    *static_cast<size_t*>(total) += size * count;
    return size * count;
  }

  zbbench::CurlHandle m_easy;
  zbbench::CurlList m_headers;
  size_t m_total = 0;
};

// The counters give each side's microseconds per GET and the transport's
// throughput as a share of bare libcurl's.
void BM_TransportBesideBareCurl(benchmark::State& state) {
  TransportGets transport;
  BareGets bare;
  const size_t connectionsBefore = Server().ConnectionCount();
  bool answered = true;
  enum { kTransport, kBare };
  zbbench::CTakingTurns<2> turns(
      {[&] { answered = transport.Get() && answered; }, [&] { answered = bare.Get() && answered; }});
  for (auto _ : state) turns.Round();
  if (!answered) state.SkipWithError("bad answer");
  state.counters["transport_us"] = turns.Microseconds(kTransport);
  state.counters["bare_us"] = turns.Microseconds(kBare);
  state.counters["throughput_vs_bare"] = turns.Ratio(kBare, kTransport);
  state.counters["connections"] = static_cast<double>(Server().ConnectionCount() - connectionsBefore);
}
BENCHMARK(BM_TransportBesideBareCurl)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
