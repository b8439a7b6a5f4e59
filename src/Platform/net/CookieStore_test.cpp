/*
 * Checks the cookie store from both ends: what a local HTTP server receives in the Cookie header,
 * and what the cookie file holds. The fixture deletes the file before each test, and its server
 * hands out cookies on two paths only. Cookies get into the store either from a server reply or
 * through InternetSetCookieA.
 */
#include "net/CookieStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestHttpServer.h"
#include "net/InternetRequest.h"

namespace {

using zbtest::TestHttpReply;
using zbtest::TestHttpRequest;
using zbtest::TestHttpServer;

class CookieStoreTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(GetCookieFilePath()); }

  // Sends a GET and returns the Cookie header the server saw.
  std::string Get(const std::string& path, bool cookies) {
    // A new session for each call, so a cookie cannot come back merely because an earlier session
    // object remembered it.
    auto session = std::make_shared<CInternetSession>("test", INTERNET_OPEN_TYPE_DIRECT, "");
    auto request = CInternetRequest::Open(CInternetConnection::Open(session, "127.0.0.1", m_server.Port()), "GET", path,
                                          "HTTP/1.1", false, cookies);
    EXPECT_TRUE(request && request->Send(nullptr, 0));
    return m_server.LastRequest().Header("Cookie");
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/"; }

  static std::string CookieFile() {
    // A missing file reads as an empty string, so searches for unwanted text still work.
    std::ifstream in(GetCookieFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TestHttpServer m_server{[](const TestHttpRequest& request) {
    auto reply = TestHttpReply::Text("");
    if (request.target == "/login") reply.WithHeader("Set-Cookie", "session=abc; Path=/");
    if (request.target == "/quiet") reply.WithHeader("Set-Cookie", "unwanted=1; Path=/");
    return reply;
  }};
};

TEST_F(CookieStoreTest, CookiesTravelOnlyOnRequestsThatTurnThemOn) {
  // Empty because the store is still empty when the request goes out; the reply then sets the
  // cookie.
  EXPECT_EQ("", Get("/login", true));
  EXPECT_EQ("session=abc", Get("/next", true));
  EXPECT_EQ("", Get("/next", false));
  EXPECT_EQ("", Get("/quiet", false));  // its cookie is not stored either
  // Shows that the two requests without cookies did not disturb the stored one.
  EXPECT_EQ("session=abc", Get("/next", true));

  struct stat info;
  ASSERT_EQ(0, ::stat(GetCookieFilePath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // Name and value are the last two fields of a line, joined by a tab.
  EXPECT_NE(std::string::npos, CookieFile().find("session\tabc"));
  EXPECT_EQ(std::string::npos, CookieFile().find("unwanted"));
}

TEST_F(CookieStoreTest, SetCookieAddsACookieForTheAddress) {
  ASSERT_TRUE(InternetSetCookieA(Url().c_str(), nullptr, "install=xyz; expires=Fri, 01 Jan 2100 00:00:00 GMT; path=/"));
  ASSERT_TRUE(InternetSetCookieA(Url().c_str(), "named", "value"));
  EXPECT_EQ("install=xyz; named=value", Get("/", true));
  // Same name, host and path as the first cookie, so it replaces that one. Having no expiry makes
  // it a session cookie, which is still written to the file.
  ASSERT_TRUE(InternetSetCookieA(Url().c_str(), nullptr, "install=new"));
  EXPECT_NE(std::string::npos, Get("/", true).find("install=new"));
}

TEST_F(CookieStoreTest, SetCookieRefusesWhatItCannotStore) {
  // In order: a scheme that is not web, a malformed URL, a first item without '=', a line break
  // and tab inside the value, and null data.
  struct Case {
    const char* url;
    const char* name;
    const char* data;
  } cases[] = {
      {"file:///etc/passwd", nullptr, "a=b"},           {"not a url", nullptr, "a=b"},
      {"http://127.0.0.1/", nullptr, "no equals sign"}, {"http://127.0.0.1/", nullptr, "a=b\nevil\tTRUE"},
      {"http://127.0.0.1/", nullptr, nullptr},
  };
  for (const auto& row : cases) {
    // Null data needs its own text here, because adding a null pointer to a std::string is
    // undefined.
    SCOPED_TRACE(row.url + std::string(" ") + (row.data ? row.data : "(null)"));
    EXPECT_FALSE(InternetSetCookieA(row.url, row.name, row.data));
  }
  EXPECT_EQ(std::string::npos, CookieFile().find("evil"));
}

}  // namespace
