// zb-devservice: the fake service as a program. It listens on the ports it is
// given, 8443 and 8080 by default, or free ones for 0 (HTTPS site, plain-HTTP
// data servers), prints every request the client
// sends with what the service made of it, and runs until interrupted.
//
//   zb-devservice [--site-port N] [--data-port N] [--data-address A]...
//                 [--data-folder DIR] [--plain-site] [--window]
//
// The data folder receives the test certificate authority and the site's
// certificate; point SSL_CERT_FILE at the authority so the client trusts it.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "FakeService.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: zb-devservice [--site-port N] [--data-port N] [--data-address A]...\n"
               "                     [--data-folder DIR] [--plain-site] [--window]\n");
}

// Bodies may hold images; show text as it is and other bytes as escapes,
// cut after a screenful.
std::string Printable(const std::string& bytes) {
  constexpr size_t kShown = 2048;
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    }
  }
  if (bytes.size() > kShown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// A photo's bytes say nothing to a reader and would bury the requests
// around them: a body that is not text shows as its length and type.
std::string BodyText(const zbtest::FakeRequest& request) {
  const std::string& body = request.body;
  bool text = true;
  for (unsigned char c : body) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') text = false;
    if (c == 0x7F) text = false;
  }
  if (text) return Printable(body);
  const std::string type = request.HasHeader("Content-Type") ? request.Header("Content-Type") : "no Content-Type";
  return std::to_string(body.size()) + " bytes of " + type;
}

std::mutex g_printLock;

void Print(const zbtest::FakeRequest& request) {
  std::lock_guard<std::mutex> lock(g_printLock);
  std::printf("%s %s %s -> %d  [%s%s]\n", request.secure ? "https" : "http", request.method.c_str(),
              request.path.c_str(), request.status, request.address.c_str(),
              !request.signedRequest   ? ", unsigned"
              : request.signatureValid ? ", signature ok"
                                       : ", SIGNATURE REFUSED");
  for (const auto& [name, value] : request.headers) {
    std::printf("    %s: %s\n", name.c_str(), Printable(value).c_str());
  }
  if (!request.body.empty()) std::printf("    body: %s\n", BodyText(request).c_str());
  std::fflush(stdout);
}

bool ReadPort(const char* text, uint16_t* port) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (!*text || *end || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zbtest::FakeService::Options options;
  options.sitePort = 8443;
  options.dataPort = 8080;
  options.dataAddresses.clear();
  std::filesystem::path dataFolder = "zb-devservice-data";
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    bool hasValue = i + 1 < argc;
    if (option == "--site-port" && hasValue) {
      if (!ReadPort(argv[++i], &options.sitePort)) return Usage(), 2;
    } else if (option == "--data-port" && hasValue) {
      if (!ReadPort(argv[++i], &options.dataPort)) return Usage(), 2;
    } else if (option == "--data-address" && hasValue) {
      options.dataAddresses.push_back(argv[++i]);
    } else if (option == "--data-folder" && hasValue) {
      dataFolder = argv[++i];
    } else if (option == "--plain-site") {
      options.siteTls = false;
    } else if (option == "--window") {
      options.signatureMode = zbtest::FakeService::SignatureMode::Window;
    } else {
      Usage();
      return 2;
    }
  }
  if (options.dataAddresses.empty()) options.dataAddresses = {"127.0.0.1"};
  options.pkiFolder = std::filesystem::absolute(dataFolder / "pki");
  options.observer = Print;

  // Wait for the end with the signals blocked in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    zbtest::FakeService service(options);
    std::printf("zb-devservice: site %s://%s:%u, data servers", options.siteTls ? "https" : "http",
                service.SiteAddress().c_str(), service.SitePort());
    for (const auto& address : service.DataAddresses()) std::printf(" %s", address.c_str());
    std::printf(" on port %u\n", service.DataPort());
    if (options.siteTls) {
      std::printf("  trust the site with SSL_CERT_FILE=%s\n", service.CaCertificate().c_str());
    }
    std::printf("  machine settings: SiteHost=%s SitePort=%u ServerPort=%u\n", service.SiteAddress().c_str(),
                service.SitePort(), service.DataPort());
    std::printf("  Ctrl-C ends it.\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    std::printf("zb-devservice: stopping\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zb-devservice: %s\n", error.what());
    return 1;
  }
  return 0;
}
