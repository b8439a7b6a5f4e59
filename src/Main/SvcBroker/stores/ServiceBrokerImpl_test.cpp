/*
 * Exercises CServiceBrokerImpl through its public methods and checks what comes out on the far
 * sides: registry values, queued requests, calls on the test host, log lines and ad requests. Most
 * tests prepare the registry or the tables first and then call Store(), which builds the store on
 * first use, so the constructor reads what the test prepared. Queued requests are run afterwards
 * against recording components to see what they would send. The last two tests run a second thread
 * against the same store and look for profiles mixed from two assignments.
 */
#include "stores/ServiceBrokerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ServiceException.h"
#include "stores/BrokerStoreFixture_test.h"

namespace {

using zbtest::CTestBrokerHost;
using zbtest::Journal;

constexpr char kUserProfileKey[] = "SOFTWARE\\Zembla Player\\UserProfile";

// Puts the tag into every text, so a field taken from another profile shows up in IsWhole:
// Profile("35", 2) has the age "35 age" and the zip code "35 zip". ExtraText and Income stay
// unset, because neither is read back from what SetUserProfile wrote.
std::shared_ptr<CUserProfile> Profile(const std::string& tag, SHORT gender) {
  auto profile = std::make_shared<CUserProfile>();
  profile->FirstName = tag + " first";
  profile->LastName = tag + " last";
  profile->Email = tag + "@example.org";
  profile->Country = tag + " country";
  profile->ZipCode = tag + " zip";
  profile->Age = tag + " age";
  profile->Gender = gender;
  return profile;
}

// Whether every field of `profile` came from the one profile Profile(tag, gender).
bool IsWhole(const CUserProfile& profile, const std::string& tag, SHORT gender) {
  return profile.FirstName == tag + " first" && profile.LastName == tag + " last" &&
         profile.Email == tag + "@example.org" && profile.Country == tag + " country" &&
         profile.ZipCode == tag + " zip" && profile.Age == tag + " age" && profile.Gender == gender;
}

class ServiceBrokerImplTest : public zbtest::BrokerStoreFixture {
 protected:
  void TearDown() override {
    // The store goes before the base fixture takes its parts down, because it holds a reference to
    // m_host, which must outlive it.
    m_store.reset();
    BrokerStoreFixture::TearDown();
  }

  // The store, made on first use so that a test prepares the registry first.
  CServiceBrokerImpl& Store() {
    // Creation takes no lock, so a test with a second thread must call Store() once on the main
    // thread before it starts that thread.
    if (!m_store) m_store = std::make_unique<CServiceBrokerImpl>(m_host);
    return *m_store;
  }

  // Loop 7 (server 500) with frame 3 (server 600), and loop 8 (server 501)
  // without frames.
  void StoreLoopsAndFrame() {
    Execute("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID) VALUES(7, 500)");
    Execute("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID) VALUES(8, 501)");
    // LOOP_ID here is the loop's LOCAL_ID (7), whereas in ZB_TAB_LOOP the column of that name
    // holds the server's id (500).
    Execute("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, FRAME_ID, LOOP_ID) VALUES(3, 600, 7)");
  }

  std::unique_ptr<CServiceBrokerImpl> m_store;
};

TEST_F(ServiceBrokerImplTest, ProfileWithoutKeysIsEmptyWithTheDefaultPartner) {
  auto profile = std::make_shared<CUserProfile>();
  CServiceBrokerImpl::LoadUserProfile(profile);

  // The joined text is empty only when each of the seven fields is.
  EXPECT_EQ(profile->FirstName + profile->LastName + profile->Email + profile->Country + profile->ZipCode +
                profile->Age + profile->ExtraText,
            "");
  EXPECT_EQ(profile->Gender, 0);
  EXPECT_EQ(profile->Income, "ZB");
  CRegistryKey key;
  // The last argument false opens without creating, so these two lines show that loading created
  // the player key but not the profile key below it.
  EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, false));

  // Without the profile key the fields keep what they held; the partner is
  // read all the same.
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
  ASSERT_TRUE(key.WriteString("Partner", "XY"));
  profile = Profile("kept", 2);
  CServiceBrokerImpl::LoadUserProfile(profile);
  EXPECT_TRUE(IsWhole(*profile, "kept", 2));
  EXPECT_EQ(profile->Income, "XY");
}

TEST_F(ServiceBrokerImplTest, SetProfileReadsBackItsTextsAndGenderButNotExtraTextOrIncome) {
  struct Row {
    SHORT gender;
    DWORD stored;
  };
  // Each row overwrites the registry values of the row before. A gender of -1 is widened with its
  // sign, so it is stored as 0xFFFFFFFF and must come back as -1.
  for (const Row& row : {Row{-1, 0xFFFFFFFFu}, Row{1, 1}, Row{2, 2}, Row{0, 0}}) {
    SCOPED_TRACE(row.gender);
    auto profile = Profile("ann", row.gender);
    profile->ExtraText = "extra";
    profile->Income = "income";
    Store().SetUserProfile(profile);

    auto loaded = std::make_shared<CUserProfile>();
    CServiceBrokerImpl::LoadUserProfile(loaded);
    EXPECT_TRUE(IsWhole(*loaded, "ann", row.gender));
    EXPECT_EQ(loaded->ExtraText, "");
    EXPECT_EQ(loaded->Income, "ZB");
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kUserProfileKey, KEY_ALL_ACCESS, false));
    // The default 12345 matches no row, so a missing value cannot pass for a stored one.
    EXPECT_EQ(key.ReadDWORD("Gender", 12345), row.stored);
  }
}

TEST_F(ServiceBrokerImplTest, LongProfileTextsAndPartnerReadBackWholeAfterARestart) {
  // 300 bytes: past the 259 of a fixed text buffer.
  const std::string tag(294, 'x');
  const std::string partner(300, 'p');
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
  ASSERT_TRUE(key.WriteString("Partner", partner));
  Store().SetUserProfile(Profile(tag, 1));
  // The 294 characters of the tag and the six of " first" make 300. The shortest fields, zip code
  // and age, still have 298.
  ASSERT_EQ(Profile(tag, 1)->FirstName.size(), 300u);

  // A new store reads the registry as the next start does.
  m_store.reset();
  const std::shared_ptr<CUserProfile> loaded = Store().CopyUserProfile();
  EXPECT_TRUE(IsWhole(*loaded, tag, 1));
  EXPECT_EQ(loaded->Income, partner);
}

TEST_F(ServiceBrokerImplTest, ProfileChangeIsQueuedEvenOfflineWithAFullQueue) {
  m_queue.admits = false;
  auto profile = Profile("ann", 2);
  Store().SetUserProfile(profile);
  // The request carries its own copy.
  profile->Email = "changed@example.org";

  EXPECT_EQ(m_queue.Keys(), std::vector<std::string>{"/UserProfile/Set"});
  // The address is still ann's although the caller's object was changed after the call, so the
  // request does not share that object.
  EXPECT_EQ(m_queue.Run(0), Journal{"remote.SetUserProfileEx profile ann@example.org"});
  // The member profile is a separate copy too: had the store kept the caller's pointer, the
  // changed address would show here.
  EXPECT_TRUE(IsWhole(*Store().CopyUserProfile(), "ann", 2));
}

TEST_F(ServiceBrokerImplTest, AbuseReportCarriesServerIdsAndFlagsAsSetOrNot) {
  StoreLoopsAndFrame();
  Store().ReportAbuse(7, 3, 1, 0, -1, 0, "not mine");

  EXPECT_EQ(m_queue.Keys(), std::vector<std::string>{"/ReportAbuse"});
  // The flags 1, 0, -1, 0 arrive as "1010": any value but zero counts as set, negative ones
  // included. The local ids 7 and 3 have become the server ids 500 and 600.
  EXPECT_EQ(m_queue.Run(0), Journal{"remote.ReportAbuseEx 500 600 abuse 1010 \"not mine\""});
}

TEST_F(ServiceBrokerImplTest, AbuseReportIsRefusedBeforeAnythingIsQueued) {
  StoreLoopsAndFrame();
  struct Row {
    const char* name;
    bool admit;
    ULONG loop;
    ULONG frame;
    const char* dropTable;  // null: the schema stays
    int code;
    std::string logged;
  };
  // The order matters: the last row drops ZB_TAB_FRAME for the rest of the test, so the rows that
  // need the table come first. The loop table stays, so that row gets past the loop lookup and
  // fails at the frame.
  const Row rows[] = {
      {"queue refuses", false, 7, 3, nullptr, 1110,
       "ServiceException: 1110 - This action cannot be performed offline. Make sure you are connected to the "
       "Internet."},
      {"loop not stored", true, 99, 3, nullptr, 1001, "Failed to get local Loop Item, LoopId: 99"},
      {"frame of another loop", true, 8, 3, nullptr, 1011, "Failed to get local Frame Item, For LoopId: 8, FrameId 3"},
      {"database failure", true, 7, 3, "ZB_TAB_FRAME", 1, "ServiceException: 1 - SQL error or missing database"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_log.Clear();
    m_queue.admits = row.admit;
    if (row.dropTable) Execute(std::string("DROP TABLE ") + row.dropTable);
    try {
      Store().ReportAbuse(row.loop, row.frame, 1, 1, 1, 1, "spam");
      ADD_FAILURE() << "no exception";
    } catch (const CServiceException& e) {
      EXPECT_EQ(e.code, row.code);
    }
    EXPECT_EQ(m_log.Count(row.logged), 1);
    // The queue is not emptied between rows, so this covers the earlier rows as well.
    EXPECT_TRUE(m_queue.Keys().empty());
  }
}

TEST_F(ServiceBrokerImplTest, ConnectReloadsTheCachedAdsBeforeTheKeyIsHandedOut) {
  const std::string image = adFolder + "/banner_thumb";
  Execute(
      "INSERT INTO ZB_TAB_AD_FRAME(AD_TYPE, CAPTION, CLICK_URL, AD_IMAGE_PATH) VALUES('thumb', 'Hi', 'http://x/', '" +
      image + "')");
  std::string caption, clickUrl, path;
  // The ad row is already in the database when the store is built, yet the lookup fails with 1063,
  // because the constructor does not fill the ad lists.
  try {
    Store().GetCachedAdImage("thumb", caption, clickUrl, path);
    ADD_FAILURE() << "the lists are filled by Connect only";
  } catch (const CServiceException& e) {
    EXPECT_EQ(e.code, 1063);
  }

  std::string seenAtConnect;
  // Runs inside the host's part of Connect, before the key is back with the caller. An ad found
  // here proves that the lists were refilled before the host was asked.
  m_host.onConnect = [&] {
    std::string c, u, p;
    Store().GetCachedAdImage("thumb", c, u, p);
    seenAtConnect = c + " " + u + " " + p;
  };
  ULONG key = 0;
  Store().Connect(&key);
  EXPECT_EQ(key, CTestBrokerHost::kSessionKey);
  EXPECT_EQ(seenAtConnect, "Hi http://x/ " + image);
}

TEST_F(ServiceBrokerImplTest, SessionCacheAndSettingCallsReachTheServerModule) {
  ULONG size = 0;
  Store().Disconnect(5, 1);
  EXPECT_EQ(Store().GetCacheUsage(&size), CTestBrokerHost::kCacheUsage);
  EXPECT_EQ(size, CTestBrokerHost::kCacheUsage);
  Store().ClearCache();
  Store().ApplySettingChanges();
  try {
    Store().Disconnect(0, 0);
    ADD_FAILURE() << "an unknown key is refused";
  } catch (const CServiceException& e) {
    EXPECT_EQ(e.code, 1052);
  }
  // The refused call with key 0 is listed too: it reached the host, and the host's 1052 came back
  // through the store unchanged.
  EXPECT_EQ(m_host.Calls(), (std::vector<std::string>{"Disconnect 5 1", "GetCacheUsage", "ClearCache",
                                                      "ApplySettingChanges", "Disconnect 0 0"}));
}

TEST_F(ServiceBrokerImplTest, ProfileReadOnAnotherThreadIsAlwaysWhole) {
  auto ann = Profile("ann", 2);
  auto bob = Profile("bobby", 1);
  // Sets a whole profile and creates the store before the reader starts. Otherwise the first
  // copies could be the empty profile from the registry, which would count as torn.
  Store().SetUserProfile(ann);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::shared_ptr<CUserProfile> copy = Store().CopyUserProfile();
      if (!IsWhole(*copy, "ann", 2) && !IsWhole(*copy, "bobby", 1)) ++torn;
    }
  });
  // Even steps set bob and odd ones ann, so each call replaces the other profile, beginning with
  // bob over ann.
  for (int i = 0; i < 10; ++i) Store().SetUserProfile(i % 2 ? ann : bob);
  // Must come before the join, since the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

// The popup's ad worker asks for ads on its own thread while the main thread
// changes the profile and hands out cached ads: every request describes one
// whole profile, and the ad lists stay consistent.
TEST_F(ServiceBrokerImplTest, AdWorkerAsksWithWholeProfilesWhileTheMainThreadChangesIt) {
  StartAdServer();
  m_fake->SetAd("Caption", "http://click.example/", "banner.gif", "GIF89a");
  // The tags are numbers because the ad request carries only the number from the age: "35 age" is
  // sent as age=35, while the zip code goes whole as 35%20zip. Gender 2 is sent as f and 1 as m.
  auto ann = Profile("35", 2);
  auto bob = Profile("62", 1);
  Store().SetUserProfile(ann);
  ULONG key = 0;
  Store().Connect(&key);

  constexpr int kRequests = 30;
  std::atomic<int> served{0};
  std::thread worker([&] {
    // Database connections belong to a thread, so the worker opens its own before the first
    // request and closes it when done.
    DataSource()->OpenConnection();
    for (int i = 0; i < kRequests; ++i) {
      std::string caption, clickUrl, path;
      try {
        Store().GetAdImage("msg", 144, 0, "", caption, clickUrl, path);
        // Adds one for the expected caption. A request that throws adds nothing, and catching
        // inside the loop keeps the exception from leaving the thread function, which would end
        // the process.
        served += caption == "Caption";
      } catch (const CServiceException&) {
      }
    }
    DataSource()->CloseConnection();
  });
  for (int i = 0; i < kRequests; ++i) {
    Store().SetUserProfile(i % 2 ? ann : bob);
    std::string caption, clickUrl, path;
    try {
      Store().GetCachedAdImage("msg", caption, clickUrl, path);
    } catch (const CServiceException&) {
      // Nothing cached yet: the worker's first ad may still be on its way.
    }
  }
  worker.join();

  EXPECT_EQ(served, kRequests);
  const std::string ids = "/pid=41/lid=0/pageid=0/keyword=";
  // A request mixing the two profiles, such as age=35 with gender=m, equals neither string and is
  // printed.
  for (const std::string& path : AdRequestPaths()) {
    EXPECT_TRUE(path == "/xserver/site=ZB/area=msg/aamsz=144/age=35/gender=f/zip_code=35%20zip" + ids ||
                path == "/xserver/site=ZB/area=msg/aamsz=144/age=62/gender=m/zip_code=62%20zip" + ids)
        << path;
  }
  // All thirty requests brought the same ad, which must leave one row and not thirty.
  EXPECT_EQ(AdRows().size(), 1u);
}

}  // namespace
