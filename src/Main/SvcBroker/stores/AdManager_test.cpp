/*
 * Runs CAdManager against a fake ad server, with the fixture supplying the registry, database and
 * ad folder. Tests set the ad to be served, ask for one through Fetch or GetAdImage, then compare
 * the path with the rows, files, requests and log lines left behind. As a failed request falls
 * back to the cache, the returned path shows which source answered. Cached ads are numbered from
 * 1, oldest first, and must be stored while m_online is still true.
 */
#include "stores/AdManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/ServiceException.h"
#include "stores/BrokerStoreFixture_test.h"

namespace {

using zbtest::CLogCapture;
using zbtest::CTestBrokerHost;
using zbtest::FakeFault;
using zbtest::FakeService;
using Line = CLogCapture::Line;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
  // not as an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The code of the CServiceException `call` throws; 0 when it returns.
int FailureCode(const std::function<void()>& call) {
  // Only CServiceException becomes a code; an exception of another type passes through and fails
  // the test.
  try {
    call();
  } catch (const CServiceException& e) {
    return e.code;
  }
  return 0;
}

class AdManagerTest : public zbtest::BrokerStoreFixture {
 protected:
  void SetUp() override {
    BrokerStoreFixture::SetUp();
    StartAdServer();
    m_profile.Age = "35";
    m_profile.Gender = 1;
    m_profile.ZipCode = "12345";
    // Built after StartAdServer because the constructor reads the server's host and port once. Its
    // lists start empty, since LoadCachedAds is not called here.
    m_ads = std::make_unique<CAdManager>();
  }

  void TearDown() override {
    // The client goes first, while the fixture it works on still stands.
    m_ads.reset();
    BrokerStoreFixture::TearDown();
  }

  // GetAdImage for loop 7, size 144, no keywords; the image path, or the
  // failure's code as "error <code>".
  std::string Fetch(const std::string& kind) {
    std::string caption, clickUrl, path;
    try {
      m_ads->GetAdImage(m_profile, kind, 144, 7, "", caption, clickUrl, path);
    } catch (const CServiceException& e) {
      return "error " + std::to_string(e.code);
    }
    return path;
  }

  // Fetches the fresh ads `<kind><first>` to `<kind><last>` of `kind`.
  void CacheAds(const std::string& kind, int first, int last) {
    // For "thumb", 1 to 3 this stores thumb1, thumb2 and thumb3 in that order; with last below
    // first, as for "public" with 0 ads, it stores nothing.
    for (int i = first; i <= last; ++i) {
      const std::string name = kind + std::to_string(i);
      ServeAd(name);
      // Comparing the path proves the ad was fresh, because a failed download would return an
      // older cached ad instead. A failed ASSERT leaves only this helper, and the calling test
      // goes on.
      ASSERT_EQ(Fetch(kind), AdFile(name, kind));
    }
    // From here the server has no ad to give, so a later Fetch is answered from the cache even
    // when online.
    m_fake->ClearAd();
  }

  CUserProfile m_profile;
  std::unique_ptr<CAdManager> m_ads;
};

TEST_F(AdManagerTest, RequestPathCarriesThePartnerTheKindTheProfileAndTheIds) {
  struct Row {
    const char* name;
    const char* partner;  // null: no Partner value
    const char* age;
    SHORT gender;
    const char* zip;
    const char* kind;
    const char* keywords;
    std::string path;
  };
  // The loop id 7 passed to GetAdImage is expected twice, as lid and as pageid.
  const std::string ids = "/pid=41/lid=7/pageid=7/keyword=";
  // Gender 1 gives "m", while 2 and 0 give "f". The age is cut to two characters before it is
  // encoded: "3 " becomes "3%20", where cutting afterwards would leave "3%".
  const Row rows[] = {
      {"ordinary values", nullptr, "35", 1, "12345", "thumb", "",
       "/xserver/site=ZB/area=thumb/aamsz=144/age=35/gender=m/zip_code=12345" + ids},
      {"one-digit age, gender 2", "AB", "7", 2, "12345", "zoom", "cats",
       "/xserver/site=AB/area=zoom/aamsz=144/age=7/gender=f/zip_code=12345" + ids + "cats"},
      {"long age cut to two characters, gender 0", nullptr, "120", 0, "", "", "",
       "/xserver/site=ZB/area=/aamsz=144/age=12/gender=f/zip_code=" + ids},
      {"texts are percent-encoded", "a/b", "3 ", 1, "75 001/x?", "msg", "cats & dogs/\xC3\xBC~-._",
       "/xserver/site=a%2Fb/area=msg/aamsz=144/age=3%20/gender=m/zip_code=75%20001%2Fx%3F" + ids +
           "cats%20%26%20dogs%2F%C3%BC~-._"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRegistryKey user;
    ASSERT_TRUE(user.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
    // The value outlives a row, so a null partner must delete it: otherwise the "AB" of the second
    // row would still be sent in the third, which expects the default "ZB". The delete's result is
    // ignored because the value may not exist. m_ads was built earlier, so the partner has to be
    // read for each request.
    if (row.partner) {
      user.WriteString("Partner", row.partner);
    } else {
      (void)RegDeleteValueA(user.m_hKey, "Partner");
    }
    m_profile.Age = row.age;
    m_profile.Gender = row.gender;
    m_profile.ZipCode = row.zip;
    m_fake->ClearRequests();

    std::string caption, clickUrl, path;
    // No ad is served and none is cached, so each call ends in 1063; only the path it requested
    // matters here.
    EXPECT_EQ(
        FailureCode([&] { m_ads->GetAdImage(m_profile, row.kind, 144, 7, row.keywords, caption, clickUrl, path); }),
        1063);
    EXPECT_EQ(AdRequestPaths(), std::vector<std::string>{row.path});
  }
}

TEST_F(AdManagerTest, FreshAdIsDownloadedRecordedAndHandedOut) {
  ServeAd("banner7", "first bytes");
  std::string caption, clickUrl, path;
  m_ads->GetAdImage(m_profile, "thumb", 144, 7, "", caption, clickUrl, path);

  EXPECT_EQ(caption, "Caption banner7");
  EXPECT_EQ(clickUrl, "http://click.example/banner7");
  EXPECT_EQ(path, AdFile("banner7", "thumb"));
  EXPECT_EQ(ReadFile(path), "first bytes");
  EXPECT_EQ(AdRows(), std::vector<std::string>{"thumb " + path});
  EXPECT_EQ(m_log.Count("AdCaption: Caption banner7"), 1);
  EXPECT_EQ(m_log.Count("AdClickUrl: http://click.example/banner7"), 1);

  // The same image again is downloaded over the file and adds no row.
  ServeAd("banner7", "second bytes");
  EXPECT_EQ(Fetch("thumb"), path);
  EXPECT_EQ(ReadFile(path), "second bytes");
  EXPECT_EQ(AdRows(), std::vector<std::string>{"thumb " + path});
  // The file name is the image's name, an underscore and the kind. Listing the whole folder also
  // shows that no partial download was left beside it.
  EXPECT_EQ(AdFolderFiles(), std::vector<std::string>{"banner7_thumb"});
}

TEST_F(AdManagerTest, CachedAdsAreHandedOutInTurnOrOldestFirst) {
  struct Row {
    const char* kind;
    int cached;
    bool offline;             // else the server answers 200: no ad
    std::vector<int> handed;  // the ad each call gives, by number; 0: failure 1063
  };
  // With three thumbs the fourth call wraps round to ad 1, while "org" does not rotate and gives
  // ad 1 both times.
  const Row rows[] = {
      {"thumb", 3, true, {1, 2, 3, 1}},
      {"zoom", 2, false, {1, 2, 1}},
      {"org", 2, true, {1, 1}},
      {"public", 0, true, {0}},
      // Stored, but not one of the five kinds: never handed out.
      {"banner", 1, true, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    CacheAds(row.kind, 1, row.cached);
    // Switched only after CacheAds, which needs the server, and set back below so that the next
    // row can store its ads.
    m_online = !row.offline;
    for (size_t call = 0; call < row.handed.size(); ++call) {
      SCOPED_TRACE("call " + std::to_string(call + 1));
      const int number = row.handed[call];
      EXPECT_EQ(Fetch(row.kind),
                number ? AdFile(row.kind + std::to_string(number), row.kind) : std::string("error 1063"));
    }
    m_online = true;
  }
}

TEST_F(AdManagerTest, CachingPastTheLimitEvictsTheOldestAd) {
  struct Row {
    const char* kind;
    int limit;
  };
  for (const Row& row : {Row{"thumb", 40}, Row{"org", 10}}) {
    SCOPED_TRACE(row.kind);
    // One ad more than the limit: for "thumb" 41 are stored, thumb1 is evicted, and thumb2 to
    // thumb41 remain.
    CacheAds(row.kind, 1, row.limit + 1);

    const std::string oldest = AdFile(row.kind + std::string("1"), row.kind);
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_EQ(m_log.Count("Deleting AdFrame image at [" + oldest + "]..."), 1);
    std::vector<std::string> expected;
    for (int i = 2; i <= row.limit + 1; ++i) {
      const std::string file = AdFile(row.kind + std::to_string(i), row.kind);
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
      expected.push_back(row.kind + std::string(" ") + file);
    }
    std::vector<std::string> kept;
    for (const std::string& ad : AdRows()) {
      // A prefix test: rows of the kinds handled earlier are still in the table and must not be
      // counted.
      if (ad.rfind(row.kind + std::string(" "), 0) == 0) kept.push_back(ad);
    }
    EXPECT_EQ(kept, expected);
    // The list lost its oldest entry too: the cache starts at the second ad.
    std::string caption, clickUrl, path;
    // Storing fresh ads does not move the rotation, so the first cached ad handed out is the front
    // of the list.
    m_ads->GetCachedAdImage(row.kind, caption, clickUrl, path);
    EXPECT_EQ(path, AdFile(row.kind + std::string("2"), row.kind));
  }
}

TEST_F(AdManagerTest, ReloadingTheListsDoesNotDuplicateThem) {
  CacheAds("thumb", 1, 2);
  // The lists already hold both ads. If loading appended without clearing, they would run 1, 2, 1,
  // 2, 1, 2, 3 and the third call below would give thumb1 instead of thumb3.
  m_ads->LoadCachedAds();
  m_ads->LoadCachedAds();
  CacheAds("thumb", 3, 3);

  m_online = false;
  std::vector<std::string> handed;
  for (int call = 0; call < 4; ++call) handed.push_back(Fetch("thumb"));
  EXPECT_EQ(handed, (std::vector<std::string>{AdFile("thumb1", "thumb"), AdFile("thumb2", "thumb"),
                                              AdFile("thumb3", "thumb"), AdFile("thumb1", "thumb")}));

  // Rows and files outlive the client; a new one knows them once it loads.
  CAdManager restarted;
  std::string caption, clickUrl, path;
  EXPECT_EQ(FailureCode([&] { restarted.GetCachedAdImage("thumb", caption, clickUrl, path); }), 1063);
  restarted.LoadCachedAds();
  // The rotation position belongs to the object: this client starts at thumb1, although m_ads has
  // already moved on.
  restarted.GetCachedAdImage("thumb", caption, clickUrl, path);
  EXPECT_EQ(path, AdFile("thumb1", "thumb"));
  EXPECT_EQ(caption, "Caption thumb1");
  EXPECT_EQ(clickUrl, "http://click.example/thumb1");
}

TEST_F(AdManagerTest, FailedDownloadKeepsTheCachedAdIntact) {
  ServeAd("banner7", "cached bytes");
  const std::string cached = Fetch("thumb");
  ASSERT_EQ(cached, AdFile("banner7", "thumb"));

  struct Row {
    const char* name;
    const char* image;
    FakeFault fault;
  };
  const Row rows[] = {
      {"a refresh of the cached image is cut short", "banner7", FakeFault::ShortBody()},
      {"a new image is missing", "banner8", FakeFault::Status(404, "Not Found")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_log.Clear();
    ServeAd(row.image, "new bytes");
    // The fault sits on the image's route only, so the request for the ad still gets its redirect
    // and it is the download that fails.
    m_fake->InjectFault(FakeService::RouteOf("GET", "/ads/" + std::string(row.image) + ".gif"), row.fault);

    EXPECT_EQ(Fetch("thumb"), cached);
    // A refresh cut short must leave the old bytes, so the cached file may be replaced only once
    // the whole image has arrived.
    EXPECT_EQ(ReadFile(cached), "cached bytes");
    EXPECT_EQ(AdRows(), std::vector<std::string>{"thumb " + cached});
    EXPECT_EQ(AdFolderFiles(), std::vector<std::string>{"banner7_thumb"});
    EXPECT_EQ(m_log.Count("AdImage Download failed"), 1);
  }
}

TEST_F(AdManagerTest, OnlyHttpImageAddressesAreDownloaded) {
  // Caption and click address are present, so the scheme of the Location is the only reason to
  // refuse this ad.
  m_fake->InjectFault("*", FakeFault::Status(302, "Found")
                               .WithHeader("Location", "file:///etc/hostname")
                               .WithHeader("x-zb-caption", "local file")
                               .WithHeader("x-zb-clickurl", "http://click.example/"));
  EXPECT_EQ(Fetch("thumb"), "error 1063");
  EXPECT_TRUE(AdFolderFiles().empty());
  EXPECT_TRUE(AdRows().empty());
  EXPECT_EQ(m_log.Count("AdImage Download failed. Only http and https addresses can be downloaded"), 1);
}

TEST_F(AdManagerTest, KindCannotPlaceTheImageOutsideTheAdFolder) {
  ServeAd("banner7");
  const std::string kind = "../../escape";
  const std::string path = Fetch(kind);

  // Each dot and slash of the kind becomes an underscore, six in all. The folder listing below
  // shows seven because one more joins image name and kind.
  EXPECT_EQ(path, AdFile("banner7", "______escape"));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(adFolder));
  EXPECT_EQ(AdFolderFiles(), std::vector<std::string>{"banner7_______escape"});
  EXPECT_FALSE(std::filesystem::exists(m_root.parent_path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(m_root / "escape"));
  // The row keeps the kind as asked for; the request carried it encoded.
  EXPECT_EQ(AdRows(), std::vector<std::string>{kind + " " + path});
  // In the request only the slashes are encoded, as %2F; the dots stay as they are.
  EXPECT_NE(AdRequestPaths().at(0).find("/area=..%2F..%2Fescape/"), std::string::npos);
}

TEST_F(AdManagerTest, UnreachableServerIsAnsweredAsOffline) {
  CacheAds("thumb", 1, 1);
  m_fake->ClearRequests();
  m_fake->SetDataAddressDown(kAdHost, true);

  EXPECT_EQ(Fetch("thumb"), AdFile("thumb1", "thumb"));
  EXPECT_EQ(Fetch("zoom"), "error 1063");
  EXPECT_NO_THROW(m_ads->SetPrintClick(m_profile, 7));
  int transportFailures = 0;
  for (const Line& line : m_log.Lines()) {
    transportFailures += line.text.rfind("AdImage request failed, HTTP Exception: Http Exception:", 0) == 0 ||
                         line.text.rfind("SetPrintClick failed, HTTP Exception: Http Exception:", 0) == 0;
  }
  // Two from the Fetch calls and one from SetPrintClick; each matching log line adds 1.
  EXPECT_EQ(transportFailures, 3);

  // Without an ad server the cache answers and nothing is asked.
  m_fake->SetDataAddressDown(kAdHost, false);
  // m_ads keeps the settings it was built with, so a new client is needed to see the missing host.
  // The server is reachable again by now, so an empty request list means that nothing was sent.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kPlayerKey), 0);
  CAdManager cacheOnly;
  cacheOnly.LoadCachedAds();
  std::string caption, clickUrl, path;
  cacheOnly.GetAdImage(m_profile, "thumb", 144, 7, "", caption, clickUrl, path);
  EXPECT_EQ(path, AdFile("thumb1", "thumb"));
  cacheOnly.SetPrintClick(m_profile, 7);
  EXPECT_TRUE(AdRequestPaths().empty());
}

TEST_F(AdManagerTest, PrintClicksGoOutOnlyWhenOnline) {
  // A print click uses the ad request's path layout, with "print_click" as the site, an empty area
  // and size 1x1.
  m_ads->SetPrintClick(m_profile, 7);
  const std::string path =
      "/xserver/site=print_click/area=/aamsz=1x1/age=35/gender=m/zip_code=12345/pid=41/lid=7/pageid=7/keyword=";
  EXPECT_EQ(AdRequestPaths(), std::vector<std::string>{path});
  EXPECT_EQ(m_log.Count("SetPrintClick: " + path), 1);

  m_fake->ClearRequests();
  m_online = false;
  m_ads->SetPrintClick(m_profile, 7);
  EXPECT_TRUE(AdRequestPaths().empty());
}

TEST_F(AdManagerTest, ImageWhoseRowCannotBeStoredIsNotKept) {
  // The trigger aborts the insert after the image has been downloaded. The file must then go too,
  // because eviction works from row ids and would never reach a file without a row.
  Execute(
      "CREATE TRIGGER refuse_ads BEFORE INSERT ON ZB_TAB_AD_FRAME "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ServeAd("banner7");

  EXPECT_EQ(Fetch("thumb"), "error 1063");
  EXPECT_TRUE(AdFolderFiles().empty());
  EXPECT_EQ(m_log.Count("Failed to cache Ad Frame, Exception:"), 1);
}

}  // namespace
