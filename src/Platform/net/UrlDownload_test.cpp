/*
 * Runs URLDownloadToFileA against a local HTTP server whose reply depends on the requested path.
 * Each test starts with a target holding "old contents" in a folder of its own, then checks the
 * result code, the target's text and the number of files left. Together these show that a success
 * replaces the target, a failure leaves it alone, and neither leaves a temporary file behind. The
 * time-outs and the cap are process-wide, so the fixture sets and restores them around each test.
 */
#include "net/UrlDownload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestHttpServer.h"
#include "TestPki.h"

namespace {

using zbtest::TestHttpReply;
using zbtest::TestHttpRequest;
using zbtest::TestHttpServer;

class UrlDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR must be set: getenv returns null otherwise, and a path cannot be built from that.
    m_folder = std::filesystem::path(std::getenv("TMPDIR")) / "downloads";
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    m_target = m_folder / "file.bin";
    std::ofstream(m_target) << "old contents";
    // A stall limit of 300 ms lets the "/stall" case end quickly instead of after the default 30
    // s.
    SetDownloadTimeoutsForTesting(5000, 300);
  }
  void TearDown() override {
    SetDownloadTimeoutsForTesting(0, 0);
    SetDownloadLimitForTesting(0);
  }

  HRESULT Download(const std::string& url) {
    return URLDownloadToFileA(nullptr, url.c_str(), m_target.c_str(), 0, nullptr);
  }
  std::string Target() const {
    std::ifstream in(m_target);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // One file means just the target; a second would be a temporary file that was not renamed or
  // removed.
  size_t FilesInFolder() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(m_folder), std::filesystem::directory_iterator()));
  }

  // The handler asks m_server for its port while serving a request, by which time the server has
  // been constructed.
  TestHttpServer m_server{[this](const TestHttpRequest& request) {
    const std::string base = "http://127.0.0.1:" + std::to_string(m_server.Port());
    if (request.target == "/file") return TestHttpReply::Text("new contents");
    if (request.target == "/moved") return TestHttpReply::Status(302, "Found").WithHeader("Location", base + "/file");
    if (request.target == "/to-file")
      return TestHttpReply::Status(302, "Found").WithHeader("Location", "file:///etc/passwd");
    // Redirects to itself, so the redirect limit is what ends the download.
    if (request.target == "/loop") return TestHttpReply::Status(302, "Found").WithHeader("Location", "/loop");
    // Announces 100 bytes but sends the 7 of "partial" before closing.
    if (request.target == "/cut")
      return TestHttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true);
    if (request.target == "/stall") return TestHttpReply::Stall();
    if (request.target == "/larger") return TestHttpReply::Text("newer contents");
    // Has no Content-Length, so the client learns the size only as the bytes arrive, and the end
    // from the close.
    if (request.target == "/larger-unannounced") {
      return TestHttpReply::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nnewer contents", true);
    }
    // The chunks carry 6 and 8 bytes, 14 in all, again with no total announced.
    if (request.target == "/larger-chunked") {
      return TestHttpReply::Raw(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          "6\r\nnewer \r\n8\r\ncontents\r\n0\r\n\r\n");
    }
    if (request.target == "/error") return TestHttpReply::Status(500, "Internal Server Error", "oops");
    return TestHttpReply::Status(404, "Not Found", "no such file");
  }};
  std::filesystem::path m_folder;
  std::filesystem::path m_target;
};

TEST_F(UrlDownloadTest, DownloadFollowsRedirectsAndReplacesTheTarget) {
  for (const char* path : {"/file", "/moved"}) {
    SCOPED_TRACE(path);
    // Restored on each pass, so that the second path cannot succeed on the contents left by the
    // first.
    std::ofstream(m_target) << "old contents";
    HRESULT result = Download("http://127.0.0.1:" + std::to_string(m_server.Port()) + path);
    EXPECT_EQ(S_OK, result) << GetDownloadResultText(result);
    EXPECT_EQ("new contents", Target());
    EXPECT_EQ(1u, FilesInFolder());
  }
}

TEST_F(UrlDownloadTest, FailedDownloadLeavesTheOldTargetAlone) {
  const std::string base = "http://127.0.0.1:" + std::to_string(m_server.Port());
  struct Case {
    std::string url;
    // The first three addresses are refused by their scheme before a temporary file exists. The
    // others reach the server, so they also test the clean-up after a failed transfer.
    HRESULT result;
  } cases[] = {
      {"file:///etc/passwd", INET_E_UNKNOWN_PROTOCOL},  {"ftp://127.0.0.1/file", INET_E_UNKNOWN_PROTOCOL},
      {"javascript:alert(1)", INET_E_UNKNOWN_PROTOCOL}, {base + "/to-file", INET_E_UNKNOWN_PROTOCOL},
      {base + "/loop", INET_E_REDIRECT_FAILED},         {base + "/missing", INET_E_RESOURCE_NOT_FOUND},
      {base + "/error", INET_E_DOWNLOAD_FAILURE},       {base + "/cut", INET_E_DOWNLOAD_FAILURE},
      {base + "/stall", INET_E_CONNECTION_TIMEOUT},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.url);
    HRESULT result = Download(row.url);
    EXPECT_EQ(row.result, result) << GetDownloadResultText(result);
    EXPECT_EQ("old contents", Target());
    EXPECT_EQ(1u, FilesInFolder());
  }
}

TEST_F(UrlDownloadTest, BodyOverTheCapFailsWhetherAnnouncedOrNot) {
  // The cap becomes 12, the exact size of "new contents", so "/file" shows that a body equal to
  // the cap is accepted, while the 14 bytes of "newer contents" are refused.
  SetDownloadLimitForTesting(std::string("new contents").size());
  const std::string base = "http://127.0.0.1:" + std::to_string(m_server.Port());
  struct Case {
    const char* path;
    // "/file" has to stay last: it replaces the target, and the failing rows expect to find "old
    // contents".
    HRESULT result;
  } cases[] = {{"/larger", INET_E_DOWNLOAD_FAILURE},
               {"/larger-unannounced", INET_E_DOWNLOAD_FAILURE},
               {"/larger-chunked", INET_E_DOWNLOAD_FAILURE},
               {"/file", S_OK}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    HRESULT result = Download(base + row.path);
    EXPECT_EQ(row.result, result) << GetDownloadResultText(result);
    EXPECT_EQ(SUCCEEDED(row.result) ? "new contents" : "old contents", Target());
    EXPECT_EQ(1u, FilesInFolder());
  }
}

TEST_F(UrlDownloadTest, SecureDownloadChecksTheCertificate) {
  const auto& pki = zbtest::TestPki::Shared();
  pki.TrustForProcess();
  struct Case {
    const zbtest::TestPki::Identity* identity;
    HRESULT result;
  } cases[] = {
      {&pki.Valid(), S_OK}, {&pki.Expired(), INET_E_SECURITY_PROBLEM}, {&pki.UnknownCa(), INET_E_SECURITY_PROBLEM}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.identity->certificate.filename().string());
    TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply::Text("secure"); },
                          {row.identity->certificate, row.identity->key});
    EXPECT_EQ(row.result, Download(server.BaseUrl() + "/file"));
  }
  EXPECT_EQ("secure", Target());
}

}  // namespace
