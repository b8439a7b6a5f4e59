/*
 * Runs the HTTP transport against real local servers and checks both the bytes that leave and the
 * answers, errors and connections that come back. A test typically builds settings for a
 * TestHttpServer on a loopback port, takes a request from a new service, sends it, and then
 * compares the response or the thrown CWin32HttpException with what the server recorded. Failures
 * are told apart by two numbers: the exception code names the step that failed and the OS error
 * names the cause. Kept-alive connections are shared by the services of one thread, so several
 * tests count connections as well as requests.
 */
#include "protocol/Win32HttpRequestImpl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "TestHttpServer.h"
#include "TestPki.h"
#include "protocol/HttpConnectionSettings.h"
#include "protocol/HttpException.h"
#include "protocol/HttpService.h"
#include "protocol/Win32HttpException.h"
#include "protocol/Win32HttpServiceImpl.h"

namespace {

using zbtest::TestHttpReply;
using zbtest::TestHttpRequest;
using zbtest::TestHttpServer;
using zbtest::TestPki;

constexpr char kUserAgent[] = "Zembla/1.0.6";

class HttpTransportTest : public testing::Test {
 protected:
  // Makes the test certificate authority trusted once for the whole suite; the secure tests rely
  // on it to tell a valid certificate from one of an unknown authority.
  static void SetUpTestSuite() { TestPki::Shared().TrustForProcess(); }
  // Time-outs are static state, so they are set again before each test; one test shortens the
  // second to 200 ms.
  void SetUp() override { CWin32HttpServiceImpl::SetTimeoutsForTesting(5000, 5000); }
  void TearDown() override { CWin32HttpServiceImpl::SetTimeoutsForTesting(0, 0); }

  // Site and server get the same address, so a service opened either way, CreateService(true) or
  // CreateService(false), reaches the test's server.
  static CHttpConnectionSettings SettingsFor(WORD port, const std::string& host = "127.0.0.1") {
    CHttpConnectionSettings settings;
    settings.SetConnectionType(0);
    settings.SetUserAgent(kUserAgent);
    settings.SetSiteHost(host);
    settings.SetSitePort(port);
    settings.SetServerHost(host);
    settings.SetServerPort(port);
    return settings;
  }

  // The settings and the local service pointer are gone on return; the request keeps its service
  // alive. Each call makes a new service, so connection reuse seen across calls is reuse between
  // services.
  static std::shared_ptr<IHttpRequest> NewRequest(WORD port, const char* path, bool secure = false) {
    auto request = SettingsFor(port).CreateService(true)->CreateRequest();
    request->SetPath(path);
    request->SetSecure(secure);
    return request;
  }

  // A read of 0 bytes marks the end of the body; a body cut short throws from Read instead, so the
  // text returned is complete.
  static std::string ReadAll(IHttpResponse& response) {
    std::string body;
    char buffer[7];  // small on purpose: the body comes back in pieces
    while (DWORD read = response.Read(buffer, sizeof buffer)) body.append(buffer, read);
    return body;
  }

  // Sends and expects a transport exception; returns it.
  static CWin32HttpException SendExpectingFailure(IHttpRequest& request) {
    try {
      request.Send();
    } catch (const CWin32HttpException& error) {
      return error;
    }
    ADD_FAILURE() << "Send did not throw";
    return CWin32HttpException(0, 0);
  }

  // A loopback port with nothing listening on it.
  static WORD ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets bind choose a free one; getsockname then tells which, and
    // closing the socket leaves it without a listener.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
};

// The 302 row points at a port other than the server's. Its status and body coming back unchanged,
// with one request counted, show that the transport hands redirects to the caller.
TEST_F(HttpTransportTest, AnyStatusComesBackAsAnAnswerAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    const char* reason;
    const char* location;
  } cases[] = {
      {200, "OK", ""},
      {404, "Not Found", ""},
      {500, "Internal Server Error", ""},
      {302, "Found", "http://127.0.0.1:1/elsewhere"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.status);
    TestHttpServer server([&row](const TestHttpRequest&) {
      auto reply = TestHttpReply::Status(row.status, row.reason, "body");
      if (*row.location) reply.WithHeader("Location", row.location);
      return reply;
    });
    auto response = NewRequest(server.Port(), "/status")->Send();
    EXPECT_EQ(row.status, response->GetStatusCode());
    EXPECT_STREQ(row.reason, response->GetStatusText());
    EXPECT_EQ(4, response->GetContentLength());
    EXPECT_EQ("body", ReadAll(*response));
    EXPECT_EQ(row.location, response->GetHeader("Location"));
    EXPECT_EQ(1u, server.RequestCount());
  }
}

// Compares the raw bytes. The transport's own lines come first, then the caller's headers sorted
// by byte value, so Content-type precedes the X- names and X-Empty precedes X-ZB-DIGEST. The
// sorted order comes from the header map, whatever order the calls were made in.
TEST_F(HttpTransportTest, RequestGoesOutExactlyWithHeadersInByteOrder) {
  TestHttpServer server;
  const std::string body = "{\"a\":1}";
  auto request = NewRequest(server.Port(), "/api/items?x=1");
  request->SetVerb(HttpVerbPost);
  // The request sends from this buffer and does not copy it, so body has to outlive Send.
  request->SetBody(body.data());
  request->SetBodyLength(static_cast<DWORD>(body.size()));
  request->SetHeader("X-ZB-URI", "/api/items");
  request->SetHeader("X-ZB-DIGEST", "first");
  // Setting a name again replaces its value, null removes the header, and an empty value is still
  // sent, as X-Empty: with nothing after it.
  request->SetHeader("X-ZB-DIGEST", "abc=");
  request->SetHeader("Content-type", "application/json");
  request->SetHeader("X-Removed", "gone");
  request->SetHeader("X-Removed", nullptr);
  request->SetHeader("X-Empty", "");
  request->Send();

  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(
      "POST /api/items?x=1 HTTP/1.1\r\n"
      "Host: " +
          host +
          "\r\n"
          "User-Agent: Zembla/1.0.6\r\n"
          "Pragma: no-cache\r\n"
          "Content-Length: 7\r\n"
          "Content-type: application/json\r\n"
          "X-Empty:\r\n"
          "X-ZB-DIGEST: abc=\r\n"
          "X-ZB-URI: /api/items\r\n"
          "\r\n" +
          body,
      server.LastRequest().raw);
}

// HTTP/1.0 closes after each answer unless asked otherwise, so the Keep-Alive line is what allows
// the second request onto the first connection. The space in the path goes out as %20.
TEST_F(HttpTransportTest, Http10RequestAsksToKeepTheConnectionOpen) {
  TestHttpServer server;
  for (int i = 0; i < 2; ++i) {
    auto request = NewRequest(server.Port(), "/old path");
    request->SetVersion(HttpVersion10);
    EXPECT_EQ(200, request->Send()->GetStatusCode());
  }
  EXPECT_EQ(
      "GET /old%20path HTTP/1.0\r\n"
      "Host: 127.0.0.1:" +
          std::to_string(server.Port()) +
          "\r\n"
          "User-Agent: Zembla/1.0.6\r\n"
          "Pragma: no-cache\r\n"
          "Connection: Keep-Alive\r\n"
          "\r\n",
      server.LastRequest().raw);
  EXPECT_EQ(1u, server.ConnectionCount());
}

// PUT and POST announce a length even when it is 0; a DELETE does so only with a body, and a GET
// without one sends none. The last checks hold that the transport adds no Accept, Expect or
// Content-Type of its own.
TEST_F(HttpTransportTest, ContentLengthGoesOutForABodyOrAPostOrPutOnly) {
  struct Case {
    EHttpVerb verb;
    const char* body;
    const char* method;
    const char* contentLength;  // null: no header
  } cases[] = {
      {HttpVerbGet, "", "GET", nullptr}, {HttpVerbDelete, "", "DELETE", nullptr},
      {HttpVerbPut, "", "PUT", "0"},     {HttpVerbPost, "", "POST", "0"},
      {HttpVerbPut, "data", "PUT", "4"}, {HttpVerbDelete, "data", "DELETE", "4"},
  };
  TestHttpServer server;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method + std::string(" ") + row.body);
    auto request = NewRequest(server.Port(), "/verb");
    request->SetVerb(row.verb);
    request->SetBody(row.body);
    request->SetBodyLength(static_cast<DWORD>(std::strlen(row.body)));
    EXPECT_EQ(200, request->Send()->GetStatusCode());
    TestHttpRequest seen = server.LastRequest();
    EXPECT_EQ(row.method, seen.method);
    EXPECT_EQ(row.contentLength != nullptr, seen.HasHeader("Content-Length"));
    if (row.contentLength) {
      EXPECT_EQ(row.contentLength, seen.Header("Content-Length"));
    }
    EXPECT_EQ(row.body, seen.body);
    EXPECT_FALSE(seen.HasHeader("Accept"));
    EXPECT_FALSE(seen.HasHeader("Expect"));
    EXPECT_FALSE(seen.HasHeader("Content-Type"));
  }
}

// A header with a break is dropped whole, not cut at the break: X-Value must be absent as well as
// X-Injected. The request itself still goes out with its other headers.
TEST_F(HttpTransportTest, HeaderWithLineBreakOrNulNeverReachesTheWire) {
  TestHttpServer server;
  auto request = NewRequest(server.Port(), "/");
  request->SetHeader("X-Value", "a\r\nX-Injected: 1");
  request->SetHeader("X-Lf", "a\nX-Injected: 2");
  request->SetHeader("X-Name\r\nX-Injected", "3");
  request->SetHeader("X-Good", "kept");
  EXPECT_EQ(200, request->Send()->GetStatusCode());
  TestHttpRequest seen = server.LastRequest();
  EXPECT_EQ(std::string::npos, seen.raw.find("X-Injected"));
  EXPECT_EQ(std::string::npos, seen.raw.find("X-Value"));
  EXPECT_EQ("kept", seen.Header("X-Good"));
}

TEST_F(HttpTransportTest, AnswerWithoutContentLengthHasLengthZeroAndItsBody) {
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", true);
  });
  auto response = NewRequest(server.Port(), "/")->Send();
  // 0 stands for no announced length here, not for an empty body, so a caller has to read until
  // Read returns 0.
  EXPECT_EQ(0, response->GetContentLength());
  EXPECT_EQ("until the end", ReadAll(*response));
}

TEST_F(HttpTransportTest, ChunkedAnswerIsDecoded) {
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply::Raw(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n");
  });
  auto response = NewRequest(server.Port(), "/")->Send();
  EXPECT_EQ(0, response->GetContentLength());
  // Chunks of 5 and 7 bytes join to 12, with the size lines removed.
  EXPECT_EQ("hello, world", ReadAll(*response));
}

// Values of 300 and 5000 characters must not be cut. Lookup ignores case, as x-long finds X-Long,
// and takes the first of two headers with one name.
TEST_F(HttpTransportTest, LongHeaderComesBackWholeAndMissingOneIsEmpty) {
  const std::string longValue(300, 'v');
  const std::string veryLong(5000, 'w');
  TestHttpServer server([&](const TestHttpRequest&) {
    return TestHttpReply::Text("")
        .WithHeader("ETag", longValue)
        .WithHeader("X-Long", veryLong)
        .WithHeader("X-Short", "s")
        .WithHeader("X-Short", "second");
  });
  auto response = NewRequest(server.Port(), "/")->Send();
  EXPECT_EQ(longValue, response->GetHeader("ETag"));
  EXPECT_EQ(veryLong, response->GetHeader("x-long"));
  EXPECT_EQ("s", response->GetHeader("X-Short"));
  EXPECT_EQ("", response->GetHeader("X-Missing"));
}

// The HEAD answer announces 5 bytes that never follow. A transport that waited for them would take
// the start of the next answer as that body, so the GET on the same connection must still read
// hello.
TEST_F(HttpTransportTest, HeadOnAKeptAliveConnectionDoesNotSwallowTheNextAnswer) {
  TestHttpServer server([](const TestHttpRequest& request) {
    if (request.method == "HEAD") return TestHttpReply::Text("").WithHeader("Content-Length", "5");
    return TestHttpReply::Text("hello");
  });
  auto head = NewRequest(server.Port(), "/file");
  head->SetVerb(HttpVerbHead);
  auto headResponse = head->Send();
  EXPECT_EQ(5, headResponse->GetContentLength());
  EXPECT_EQ("", ReadAll(*headResponse));
  auto get = NewRequest(server.Port(), "/file")->Send();
  EXPECT_EQ("hello", ReadAll(*get));
  EXPECT_EQ(1u, server.ConnectionCount());
}

TEST_F(HttpTransportTest, HeadAnswerAnnouncingALargeBodyGivesItsLength) {
  // No body follows a HEAD answer, so the length is only a number to report,
  // however large the resource, as long as it fits the signed 32-bit result.
  struct Case {
    const char* announced;
    int length;  // -1: 14009
  } cases[] = {{"1000000000", 1000000000}, {"2147483647", 2147483647}, {"2147483648", -1}};
  // 2147483647 is the largest signed 32-bit value; one more cannot be returned and fails instead
  // of wrapping negative.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.announced);
    TestHttpServer server([&row](const TestHttpRequest&) {
      return TestHttpReply::Text("").WithHeader("Content-Length", row.announced).WithHeader("X-ZB-Frame-Views", "7");
    });
    auto head = NewRequest(server.Port(), "/frame/image");
    head->SetVerb(HttpVerbHead);
    if (row.length < 0) {
      EXPECT_EQ(HttpErrorContentLength, SendExpectingFailure(*head).GetCode());
      continue;
    }
    auto response = head->Send();
    EXPECT_EQ(row.length, response->GetContentLength());
    EXPECT_EQ("7", response->GetHeader("X-ZB-Frame-Views"));
    EXPECT_EQ("", ReadAll(*response));
  }
}

TEST_F(HttpTransportTest, RequestOnABrokenReusedConnectionIsSentOnce) {
  // A signed request must never reach the service twice: when the kept-alive
  // connection it went out on breaks before any answer byte, the caller
  // learns of it and decides.
  struct Case {
    const char* name;
    TestHttpReply fault;
  } cases[] = {{"closed", TestHttpReply::Close()}, {"reset", TestHttpReply::Reset()}};
  const std::string body = "{\"signed\":1}";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TestHttpServer server;
    EXPECT_EQ(200, NewRequest(server.Port(), "/first")->Send()->GetStatusCode());
    server.Enqueue(row.fault);
    auto signedRequest = NewRequest(server.Port(), "/signed");
    signedRequest->SetVerb(HttpVerbPost);
    signedRequest->SetBody(body.data());
    signedRequest->SetBodyLength(static_cast<DWORD>(body.size()));
    CWin32HttpException error = SendExpectingFailure(*signedRequest);
    EXPECT_EQ(HttpErrorSend, error.GetCode());
    EXPECT_EQ(12030u, error.GetOSErrorCode());

    std::vector<TestHttpRequest> seen = server.Requests();
    // Two in all: /first and a single /signed. A silent retry would show up as a third.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("/signed", seen[1].target);
    EXPECT_EQ(1u, seen[1].connection);
    // The caller's own next request goes out on a new connection.
    EXPECT_EQ(200, NewRequest(server.Port(), "/next")->Send()->GetStatusCode());
    EXPECT_EQ(3u, server.RequestCount());
  }
}

TEST_F(HttpTransportTest, BodyLengthWithoutABodyFailsWithNothingOnTheWire) {
  TestHttpServer server;
  auto request = NewRequest(server.Port(), "/");
  request->SetVerb(HttpVerbPut);
  // Null data with a length of 64 would mean reading from no buffer, so it is refused before a
  // byte is sent.
  request->SetBody(nullptr);
  request->SetBodyLength(64);
  CWin32HttpException error = SendExpectingFailure(*request);
  EXPECT_EQ(HttpErrorSend, error.GetCode());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error.GetOSErrorCode());
  EXPECT_EQ(0u, server.RequestCount());
}

// Each round uses a new service, yet all three requests share one connection: it is kept per
// thread, not per service.
TEST_F(HttpTransportTest, ServicesOnOneThreadReuseTheConnection) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply::Text("x"); });
  for (int i = 0; i < 3; ++i) {
    auto response = NewRequest(server.Port(), "/again")->Send();
    EXPECT_EQ("x", ReadAll(*response));
  }
  EXPECT_EQ(3u, server.RequestCount());
  EXPECT_EQ(1u, server.ConnectionCount());
}

// The server echoes the path, so an answer delivered to the wrong thread fails the comparison.
// With 4 threads sending 5 requests each, 20 must match, over exactly 4 connections. Cookies are
// on for threads 0 and 2 only, so both settings run side by side.
TEST_F(HttpTransportTest, ThreadsSendAtOnceEachOnItsOwnConnection) {
  TestHttpServer server([](const TestHttpRequest& request) {
    return TestHttpReply::Text(request.target).WithHeader("Set-Cookie", "seen=1; Path=/");
  });
  constexpr int kThreads = 4;
  constexpr int kRequests = 5;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto request = NewRequest(server.Port(), path.c_str());
        request->SetCookies(t % 2 == 0);
        if (ReadAll(*request->Send()) == path) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kRequests, good.load());
  EXPECT_EQ(static_cast<size_t>(kThreads), server.ConnectionCount());
}

TEST_F(HttpTransportTest, RequestKeepsItsServiceAlive) {
  TestHttpServer server;
  std::shared_ptr<IHttpRequest> request;
  {
    auto service = SettingsFor(server.Port()).CreateService(false);
    request = service->CreateRequest();
    EXPECT_TRUE(service->ReleaseRequest(service->CreateRequest()));
  }
  // The service pointer is out of scope by now; the request's own reference is what keeps the
  // service usable.
  request->SetPath("/late");
  EXPECT_EQ(200, request->Send()->GetStatusCode());
}

// The casts push values outside the enumerations through the setters, which accept them; the check
// comes in Send, before a connection is made. The last row has both values bad and gets the
// version's error, since the version is checked first.
TEST_F(HttpTransportTest, BadVerbOrVersionFailsWithNothingOnTheWire) {
  struct Case {
    int verb;
    int version;
    int code;
  } cases[] = {{5, HttpVersion11, HttpErrorVerb},
               {-1, HttpVersion11, HttpErrorVerb},
               {HttpVerbGet, 2, HttpErrorVersion},
               {5, 2, HttpErrorVersion}};
  TestHttpServer server;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    auto request = NewRequest(server.Port(), "/");
    request->SetVerb(static_cast<EHttpVerb>(row.verb));
    request->SetVersion(static_cast<EHttpVersion>(row.version));
    CWin32HttpException error = SendExpectingFailure(*request);
    EXPECT_EQ(row.code, error.GetCode());
    // These errors come from no network call, so the OS error is 0 and no text is looked up.
    EXPECT_EQ(0u, error.GetOSErrorCode());
    EXPECT_STREQ("", error.GetOSErrorMessage());
  }
  EXPECT_EQ(0u, server.ConnectionCount());
}

TEST_F(HttpTransportTest, SecureRequestToATrustedServerSucceeds) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply::Text("secret"); },
                        {TestPki::Shared().Valid().certificate, TestPki::Shared().Valid().key});
  // The same certificate has to match both the name localhost and the address 127.0.0.1.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto request = SettingsFor(server.Port(), host).CreateService(true)->CreateRequest();
    request->SetSecure(true);
    request->SetPath("/");
    EXPECT_EQ("secret", ReadAll(*request->Send()));
  }
}

// All rows fail with the one code HttpErrorSend; the OS error carries the cause, though garbage
// and an oversized body share 12152. An announced length of 100000000000 is refused from the
// header, without a body being sent.
TEST_F(HttpTransportTest, SendFailuresCarryTheirOwnErrorNumber) {
  const TestPki& pki = TestPki::Shared();
  struct Case {
    const char* name;
    const TestPki::Identity* identity;  // null: plain HTTP
    TestHttpReply reply;
    DWORD osError;
  } cases[] = {
      {"dropped before the status line", nullptr, TestHttpReply::Close(), 12030},
      {"stalled past the receive time-out", nullptr, TestHttpReply::Stall(), 12002},
      {"garbage instead of a status line", nullptr, TestHttpReply::Raw("SPEAK FRIEND\r\n\r\n", true), 12152},
      {"announced body over the cap", nullptr,
       TestHttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n"), 12152},
      {"expired certificate", &pki.Expired(), TestHttpReply::Text("x"), 12037},
      {"certificate for another host", &pki.OtherHost(), TestHttpReply::Text("x"), 12038},
      {"certificate from an unknown authority", &pki.UnknownCa(), TestHttpReply::Text("x"), 12045},
  };
  // Shortens the second time-out so that the stalled row ends after about 200 ms rather than 5
  // seconds.
  CWin32HttpServiceImpl::SetTimeoutsForTesting(5000, 200);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto handler = [&row](const TestHttpRequest&) { return row.reply; };
    std::unique_ptr<TestHttpServer> server =
        row.identity ? std::make_unique<TestHttpServer>(
                           handler, TestHttpServer::TlsIdentity{row.identity->certificate, row.identity->key})
                     : std::make_unique<TestHttpServer>(handler);
    CWin32HttpException error = SendExpectingFailure(*NewRequest(server->Port(), "/", row.identity != nullptr));
    EXPECT_EQ(HttpErrorSend, error.GetCode());
    EXPECT_EQ(row.osError, error.GetOSErrorCode());
    EXPECT_STRNE("", error.GetOSErrorMessage());
  }
  SCOPED_TRACE("connection refused");
  CWin32HttpException refused = SendExpectingFailure(*NewRequest(ClosedPort(), "/"));
  EXPECT_EQ(HttpErrorSend, refused.GetCode());
  EXPECT_EQ(12029u, refused.GetOSErrorCode());
}

// 254 characters is the longest text that fits; 255 makes Send throw rather than return a cut
// text. The empty text is valid.
TEST_F(HttpTransportTest, StatusTextMustFitItsBuffer) {
  struct Case {
    size_t length;
    bool fits;
  } cases[] = {{0, true}, {254, true}, {255, false}, {1000, false}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.length);
    const std::string text(row.length, 't');
    TestHttpServer server([&text](const TestHttpRequest&) { return TestHttpReply::Status(200, text); });
    auto request = NewRequest(server.Port(), "/");
    if (row.fits) {
      EXPECT_EQ(text, request->Send()->GetStatusText());
    } else {
      CWin32HttpException error = SendExpectingFailure(*request);
      EXPECT_EQ(HttpErrorStatusText, error.GetCode());
      EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), error.GetOSErrorCode());
    }
  }
}

// A line that starts with HTTP/ inside the header block is an ordinary header and must not reset
// the status. In the wrapped row 4294967497 is 2^32 + 201, which would pass for status 201 if cut
// to 32 bits.
TEST_F(HttpTransportTest, OnlyTheFirstLineOrTheOneAfterAnInterimAnswerIsAStatusLine) {
  struct Case {
    const char* name;
    const char* answer;
    int status;  // 0: Send fails with an invalid answer
    const char* text;
  } cases[] = {
      {"header line starting with HTTP/",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nHTTP/1.1 404 Not: Found\r\nX-After: kept\r\n\r\nhello", 200, "OK"},
      {"header line whose digits wrap around",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nHTTP/1.1 4294967497 Wrapped: x\r\nX-After: kept\r\n\r\nhello", 200,
       "OK"},
      {"interim answer",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-After: kept\r\n\r\nhello",
       201, "Created"},
      {"status digits past any number", "HTTP/1.1 99999999999999999999999 OK\r\nContent-Length: 5\r\n\r\nhello", 0, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TestHttpServer server([&row](const TestHttpRequest&) { return TestHttpReply::Raw(row.answer, true); });
    auto request = NewRequest(server.Port(), "/");
    if (!row.status) {
      CWin32HttpException error = SendExpectingFailure(*request);
      EXPECT_EQ(HttpErrorSend, error.GetCode());
      EXPECT_EQ(12152u, error.GetOSErrorCode());
      continue;
    }
    auto response = request->Send();
    EXPECT_EQ(row.status, response->GetStatusCode());
    EXPECT_STREQ(row.text, response->GetStatusText());
    EXPECT_EQ(5, response->GetContentLength());
    // Headers after the misleading line must still be found, and those of the interim answer must
    // not mix with the final ones.
    EXPECT_EQ("kept", response->GetHeader("X-After"));
    EXPECT_EQ("", response->GetHeader("X-Interim"));
    EXPECT_EQ("hello", ReadAll(*response));
  }
}

TEST_F(HttpTransportTest, ContentLengthThatIsNotANumberFails) {
  TestHttpServer server([](const TestHttpRequest&) {
    return TestHttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxyz", true);
  });
  CWin32HttpException error = SendExpectingFailure(*NewRequest(server.Port(), "/"));
  // The answer was received, so this is the code for reading the length, not HttpErrorSend as for
  // a length over the cap.
  EXPECT_EQ(HttpErrorContentLength, error.GetCode());
  EXPECT_EQ(12152u, error.GetOSErrorCode());
}

TEST_F(HttpTransportTest, BodyCutShortIsAReadFailureNotAShortBody) {
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"announced length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TestHttpServer server([&row](const TestHttpRequest&) { return TestHttpReply::Raw(row.answer, true); });
    // The status and headers are complete, so Send succeeds. Only 3 of 10 announced bytes follow,
    // or 3 of a chunk of 5, and Read has to throw when the connection ends.
    auto response = NewRequest(server.Port(), "/")->Send();
    EXPECT_EQ(200, response->GetStatusCode());
    try {
      ReadAll(*response);
      ADD_FAILURE() << "the cut body read as complete";
    } catch (const CHttpException& error) {
      EXPECT_EQ(HttpErrorRead, error.GetCode());
      EXPECT_NE(0u, error.GetOSErrorCode());
    }
  }
}

TEST_F(HttpTransportTest, DumpWritesFourLinesEndingWithTheSystemText) {
  CWin32HttpException error = SendExpectingFailure(*NewRequest(ClosedPort(), "/"));
  std::ostringstream out;
  error.Dump(out);
  // The system text ends in CR LF itself and Dump adds its own newline, hence the two at the end.
  EXPECT_EQ(
      "Http Exception:\n"
      "\tException Code: 14006\n"
      "\tOS Error Code: 12029\n"
      "\tOS Error Msg: A connection with the server could not be established\r\n\n",
      out.str());
}

// Through a proxy the request line carries the full URL, and Host names the origin, not the proxy.
// The system row gives a proxy text with port 1, where the request would not arrive if the text
// were used; the address has to come from http_proxy.
TEST_F(HttpTransportTest, ProxyGetsTheRequestInAbsoluteForm) {
  TestHttpServer proxy([](const TestHttpRequest&) { return TestHttpReply::Text("via proxy"); });
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  struct Case {
    const char* name;
    WORD type;
    std::string proxyText;
    std::string environment;  // http_proxy; empty: unset
  } cases[] = {
      {"named proxy", CHttpConnectionSettings::ConnectionTypeProxy, proxyAddress, ""},
      {"system proxy, the text ignored", CHttpConnectionSettings::ConnectionTypeSystem, "127.0.0.1:1",
       "http://" + proxyAddress},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The variable belongs to the whole process, so it is removed again right after the request.
    if (!row.environment.empty()) ::setenv("http_proxy", row.environment.c_str(), 1);
    CHttpConnectionSettings settings = SettingsFor(8080, "origin.test");
    settings.SetConnectionType(row.type);
    settings.SetProxyServer(row.proxyText);
    auto request = settings.CreateService(true)->CreateRequest();
    request->SetPath("/api/thing");
    EXPECT_EQ("via proxy", ReadAll(*request->Send()));
    ::unsetenv("http_proxy");
    TestHttpRequest seen = proxy.LastRequest();
    EXPECT_EQ("GET http://origin.test:8080/api/thing HTTP/1.1\r\n", seen.raw.substr(0, seen.raw.find('\n') + 1));
    EXPECT_EQ("origin.test:8080", seen.Header("Host"));
  }
}

// The proxy answers 502, so a request that went through it would fail the comparison. http_proxy
// is set for both types: the type for a named proxy must not fall back on it, and the system type
// must skip it for a loopback host.
TEST_F(HttpTransportTest, ProxyTypeWithoutANameAndSystemProxyForLoopbackGoDirect) {
  TestHttpServer proxy([](const TestHttpRequest&) { return TestHttpReply::Status(502, "Proxy"); });
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply::Text("direct"); });
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  ::setenv("http_proxy", proxyUrl.c_str(), 1);
  for (WORD type : {WORD(1), WORD(2)}) {
    SCOPED_TRACE(type);
    CHttpConnectionSettings settings = SettingsFor(server.Port());
    settings.SetConnectionType(type);
    auto request = settings.CreateService(true)->CreateRequest();
    request->SetPath("/");
    EXPECT_EQ("direct", ReadAll(*request->Send()));
  }
  ::unsetenv("http_proxy");
  EXPECT_EQ(0u, proxy.RequestCount());
}

TEST_F(HttpTransportTest, EmptyHostCannotBeOpened) {
  CHttpConnectionSettings settings = SettingsFor(80, "");
  try {
    // The missing host is found when the service is created, before there is a request to send.
    settings.CreateService(true);
    ADD_FAILURE() << "opened a service with no host";
  } catch (const CHttpException& error) {
    EXPECT_EQ(HttpErrorConnect, error.GetCode());
  }
}

// Unlike a bad header, which is left out, a bad path stops the whole request: dropping or changing
// it would ask for another resource.
TEST_F(HttpTransportTest, PathWithAControlCharacterCannotBeOpened) {
  TestHttpServer server;
  CWin32HttpException error = SendExpectingFailure(*NewRequest(server.Port(), "/a\r\nX: y"));
  EXPECT_EQ(HttpErrorOpenRequest, error.GetCode());
  EXPECT_EQ(0u, server.ConnectionCount());
}

}  // namespace
