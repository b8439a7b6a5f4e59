/*
 * Runs the frame store against a real database and real image caches supplied by the shared
 * fixture, then checks what each call leaves behind: rows, cached files, log lines and the
 * journal. The journal records queued requests and fired events in one list, so comparing it whole
 * checks their order as well as their number. Tests that run a queued request pick it by its
 * position in the queue and look at the remote call it makes. Failures are compared by service
 * code, and the download cases use a local HTTP server, so no outside network is needed.
 */
#include "stores/FrameManagerImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHttpServer.h"
#include "stores/StoreFixture_test.h"
#include "stores/StoreSupport.h"

namespace {

using zbtest::ImageBytes;
using zbtest::Journal;
using zbtest::LocalIdsOf;
using zbtest::ServiceFailureOf;
using zbtest::TestHttpReply;
using zbtest::TestHttpRequest;
using zbtest::TestHttpServer;

// Builds an item in memory only; nothing is stored and LOCAL_ID is not set here. A server id of 0
// stands for a frame that is not on the service yet.
std::shared_ptr<CFrameItem> Frame(ULONG loopId, ULONG order, ULONG serverId = 0, bool mine = false) {
  auto frame = std::make_shared<CFrameItem>();
  frame->LOOP_ID = loopId;
  frame->FRAME_ID = serverId;
  frame->ORDER_NUM = order;
  frame->CAPTION = "frame " + std::to_string(order);
  frame->MY_FRAME = mine;
  return frame;
}

// GoogleTest builds a new fixture object for each test, so every test starts with loops 4 and 5,
// whose server ids are 40 and 50. The tests rely on loop 9 and frame 99 not being stored.
class FrameStoreTest : public zbtest::StoreFixture {
 protected:
  FrameStoreTest() {
    StoreLoopRow(4, 40);
    StoreLoopRow(5, 50);
  }

  // Stores a frame with replication off and returns its local id.
  ULONG Store(const std::shared_ptr<CFrameItem>& frame) {
    // InsertFrame also returns true when the loop already holds the same non-zero server id, and
    // then leaves LOCAL_ID alone. Within one loop, pass distinct server ids or 0, or the id
    // returned here is not that of a new row.
    EXPECT_TRUE(m_store.InsertFrame(frame));
    return frame->LOCAL_ID;
  }

  // A file in the test's temporary folder holding `bytes`.
  std::string File(const std::string& name, const std::string& bytes = "image bytes") {
    // The stream is a temporary, so the file is written and closed before the path is returned. A
    // second call with the same name overwrites the first file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The store's own temporary files ("zm_...") in the user's temporary
  // folder.
  static size_t TemporaryFiles() { return zbtest::TemporaryFilesNamed("zm_").size(); }

  // Tests set this column to 0 first, so a value above 0 proves that a call moved the date,
  // without depending on the clock.
  long long ModifiedDate(ULONG loopId) {
    return Count("SELECT MODIFIED_DATE FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId));
  }

  CFrameManagerImpl m_store;
};

TEST_F(FrameStoreTest, CreationStoresTheRowAndBothImagesThenQueuesFrameAndImageThenFires) {
  auto frame = Frame(4, 1);
  const std::string thumb = File("thumb.jpg", "thumb");
  const std::string image = File("image.jpg", "zoom");
  m_store.CreateFrame(frame, thumb, image, true);

  // The local id exists only after the call, so every expected text below has to be built from it
  // here.
  const ULONG id = frame->LOCAL_ID;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE LOOP_ID = 4"), 1);
  EXPECT_TRUE(thumbCache.Exists(4, id));
  EXPECT_TRUE(zoomCache.Exists(4, id));
  EXPECT_TRUE(std::filesystem::exists(thumb));
  EXPECT_TRUE(std::filesystem::exists(image));
  const std::string ids = "4/" + std::to_string(id);
  EXPECT_EQ(journal, (Journal{"queue /FrameItem/CreateFrame/" + ids, "queue /FrameItem/SetFrameImage/" + ids,
                              "FrameCreated(4," + std::to_string(id) + ")"}));
  // Request 1 is the second one queued, the image request. It must name the cached file rather
  // than the path the caller gave, since the caller's file may be gone when the request runs.
  std::string cachedImage;
  zoomCache.Get(4, id, cachedImage);
  EXPECT_EQ(RunRequest(1), Journal{"remote.SetFrameImageEx 4 " + std::to_string(id) + " \"" + cachedImage + "\""});
}

TEST_F(FrameStoreTest, WithReplicationOffTheImagesAreCachedAndNothingIsQueuedOrFired) {
  auto frame = Frame(4, 1);
  m_store.CreateFrame(frame, File("thumb.jpg"), File("image.jpg"), false);
  EXPECT_TRUE(thumbCache.Exists(4, frame->LOCAL_ID));
  EXPECT_TRUE(zoomCache.Exists(4, frame->LOCAL_ID));
  EXPECT_TRUE(journal.empty());
}

TEST_F(FrameStoreTest, CreationInAMissingLoopGives1001AndStoresNothing) {
  const CServiceException failure =
      ServiceFailureOf([&] { m_store.CreateFrame(Frame(9, 1), File("thumb.jpg"), File("image.jpg"), true); });
  EXPECT_EQ(failure.code, 1001);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
  EXPECT_EQ(thumbCache.GetUsage(), 0);
  EXPECT_TRUE(journal.empty());
}

// A photo whose image cannot be kept would reach the service without it:
// the call fails and leaves neither the row nor the thumbnail behind.
TEST_F(FrameStoreTest, AFailedZoomPutLeavesNoRowNorThumbnailAndQueuesNothing) {
  // Only the full image's path is bad, so the failure comes from the zoom cache's put and not from
  // the thumbnail.
  auto frame = Frame(4, 1);
  const CServiceException failure =
      ServiceFailureOf([&] { m_store.CreateFrame(frame, File("thumb.jpg"), "/no/such/image.jpg", true); });
  EXPECT_EQ(failure.code, 1124);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
  EXPECT_FALSE(thumbCache.Exists(4, frame->LOCAL_ID));
  // Usage is checked besides Exists because it does not depend on the id left in the item.
  EXPECT_EQ(thumbCache.GetUsage(), 0);
  EXPECT_TRUE(journal.empty());
}

TEST_F(FrameStoreTest, AServerIdAlreadyStoredInTheSameLoopIsSkippedButNotInAnother) {
  Store(Frame(4, 1, 77));
  Sql("UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = 0");

  auto again = Frame(4, 2, 77);
  // A marker value: if the skipped insert wrote an id into the item, 123 would be lost.
  again->LOCAL_ID = 123;
  EXPECT_TRUE(m_store.InsertFrame(again));
  EXPECT_EQ(again->LOCAL_ID, 123u);
  EXPECT_EQ(ModifiedDate(4), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE LOOP_ID = 4"), 1);

  // The same server id in loop 5 is a new row, giving two rows with 77. The UPDATE above had no
  // WHERE clause, so loop 5's date was 0 too and this insert must have moved it.
  Store(Frame(5, 1, 77));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE FRAME_ID = 77"), 2);
  EXPECT_GT(ModifiedDate(5), 0);
}

TEST_F(FrameStoreTest, UpdatingAMissingFrameGives1011AndLeavesTheLoopsDateAsItWas) {
  Sql("UPDATE ZB_TAB_LOOP SET MODIFIED_DATE = 0");
  auto frame = Frame(4, 1);
  frame->LOCAL_ID = 99;
  const CServiceException failure = ServiceFailureOf([&] { m_store.UpdateFrame(frame, true); });
  EXPECT_EQ(failure.code, 1011);
  EXPECT_EQ(ModifiedDate(4), 0);
  EXPECT_EQ(log.Count("Failed to update local Frame Item, Object " + stores::DumpText(*frame)), 1);
  EXPECT_TRUE(journal.empty());
}

TEST_F(FrameStoreTest, AnUpdateWritesTheFieldsQueuesAndFiresWithTheLoopsFlag) {
  auto frame = Frame(4, 1, 77);
  const ULONG id = Store(frame);
  // The loop's NOW_PLAYING value comes back as the last argument of the FrameUpdated event, hence
  // the 1 expected below.
  Sql("UPDATE ZB_TAB_LOOP SET NOW_PLAYING = 1 WHERE LOCAL_ID = 4");
  frame->CAPTION = "renamed";
  frame->FRAME_ID = 88;  // not written
  m_store.UpdateFrame(frame, true);

  // Reading into a fresh item makes the checks see the database and not the values still held in
  // `frame`: the caption has changed, while the server id is still 77 and not 88.
  auto stored = std::make_shared<CFrameItem>();
  m_store.GetFrameById(4, id, stored);
  EXPECT_EQ(stored->CAPTION, "renamed");
  EXPECT_EQ(stored->FRAME_ID, 77u);
  EXPECT_EQ(journal, (Journal{"queue /FrameItem/UpdateFrame/4/" + std::to_string(id),
                              "FrameUpdated(4," + std::to_string(id) + ",1)"}));
}

TEST_F(FrameStoreTest, RemovalDropsRowAndImagesThenQueuesByTheGivenIdsAndFiresWithTheLoopsFlag) {
  auto frame = Frame(4, 1, 77);
  // Replication is off here so that the journal and the queue hold only what the removal adds,
  // which makes its request number 0.
  m_store.CreateFrame(frame, File("thumb.jpg"), File("image.jpg"), false);
  const ULONG id = frame->LOCAL_ID;
  Sql("UPDATE ZB_TAB_LOOP SET NOW_PLAYING = 1 WHERE LOCAL_ID = 4");

  m_store.RemoveFrame(4, id, true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_FRAME"), 0);
  EXPECT_FALSE(thumbCache.Exists(4, id));
  EXPECT_FALSE(zoomCache.Exists(4, id));
  EXPECT_EQ(journal, (Journal{"queue /FrameItem/RemoveFrame/4/" + std::to_string(id),
                              "FrameRemoved(4," + std::to_string(id) + ",1)"}));
  // The row is already deleted when the request runs, yet the remote call still carries the server
  // ids, 40 for loop 4 and 77 for the frame.
  EXPECT_EQ(RunRequest(0), Journal{"remote.RemoveFrameEx 40 77"});

  journal.clear();
  EXPECT_EQ(ServiceFailureOf([&] { m_store.RemoveFrame(4, id, true); }).code, 1011);
  EXPECT_TRUE(journal.empty());
}

TEST_F(FrameStoreTest, ListsComeInOrderHonourTheLimitAndCarryOnlyCachedThumbnails) {
  // Stored in the order 3, 1, 2, so that sorting by row id would give a different list from
  // sorting by ORDER_NUM. The frame in loop 5 has order 0 and would come first if the loop were
  // not filtered.
  const ULONG third = Store(Frame(4, 3));
  const ULONG first = Store(Frame(4, 1));
  const ULONG second = Store(Frame(4, 2));
  Store(Frame(5, 0));
  CacheImage(thumbCache, 4, second);

  auto all = std::make_shared<CFrameArray>();
  m_store.GetAllFramesForLoop(4, all);
  EXPECT_EQ(LocalIdsOf(*all), (std::vector<ULONG>{first, second, third}));
  EXPECT_TRUE(all->GetAt(0)->ThumbImagePath.empty());
  EXPECT_FALSE(all->GetAt(1)->ThumbImagePath.empty());
  EXPECT_TRUE(all->GetAt(2)->ThumbImagePath.empty());

  // A limit of 0 means no items, not "no limit", and a limit above the number of frames returns
  // them all.
  const struct {
    ULONG limit;
    std::vector<ULONG> ids;
  } cases[] = {{0, {}}, {2, {first, second}}, {10, {first, second, third}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto some = std::make_shared<CFrameArray>();
    m_store.GetFramesForLoop(4, c.limit, some);
    EXPECT_EQ(LocalIdsOf(*some), c.ids);
  }
  ULONG count = 0;
  m_store.GetFrameCount(4, count);
  EXPECT_EQ(count, 3u);
}

TEST_F(FrameStoreTest, IdLookupsFailWithTheirOwnCodes) {
  const ULONG id = Store(Frame(4, 1, 77));
  ULONG value = 0;
  m_store.GetRemoteFrameId(4, id, value);
  EXPECT_EQ(value, 77u);
  m_store.GetLocalFrameId(4, 77, value);
  EXPECT_EQ(value, id);

  auto frame = std::make_shared<CFrameItem>();
  // Loop 5 is stored but does not hold the frame, which gives the frame codes; loop 9 is not
  // stored, so the loop check fails first with 1001.
  const struct {
    const char* name;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"remote id", [&] { m_store.GetRemoteFrameId(5, id, value); }, 1011},
      {"local id", [&] { m_store.GetLocalFrameId(5, 77, value); }, 1014},
      {"frame of another loop", [&] { m_store.GetFrameById(5, id, frame); }, 1011},
      {"frame of a missing loop", [&] { m_store.GetFrameById(9, id, frame); }, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceFailureOf(c.call).code, c.code);
  }
}

TEST_F(FrameStoreTest, ViewCountsRoundTripAndAMissingFrameLeavesTheCount) {
  const ULONG id = Store(Frame(4, 1));
  m_store.SetViewCount(4, id, 12);
  ULONG count = 0;
  m_store.GetViewCount(4, id, count);
  EXPECT_EQ(count, 12u);

  // Starts from 3 and not 0, so that an untouched count can be told from one that was reset.
  count = 3;
  m_store.GetViewCount(4, 99, count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(log.Count("Failed to get view count, For LoopId: 4, FrameId 99"), 1);
}

TEST_F(FrameStoreTest, ACachedFrameImageCountsAViewForOthersPhotosOnly) {
  // From a stored count of 5, another user's photo returns 6 when the view is counted. One's own
  // photo stays at 5, but its view is still queued for the service.
  const struct {
    const char* name;
    bool mine;
    bool countView;
    ULONG expected;
    size_t queued;
  } cases[] = {
      {"another's photo, counted", false, true, 6, 1},
      {"own photo, counted", true, true, 5, 1},
      {"another's photo, not counted", false, false, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a frame with server id 0 to the same loop; zero ids are not treated as
    // duplicates, so each gets its own row and id.
    const ULONG id = Store(Frame(4, 1, 0, c.mine));
    CacheImage(zoomCache, 4, id);
    m_store.SetViewCount(4, id, 5);
    journal.clear();
    std::string path, contentType;
    // 99 is no case's expected result, so a call that never sets the count fails the test.
    ULONG views = 99;
    m_store.GetFrameImage(4, id, c.countView, path, contentType, views);
    std::string cached;
    zoomCache.Get(4, id, cached);
    EXPECT_EQ(path, cached);
    EXPECT_EQ(views, c.expected);
    EXPECT_EQ(journal.size(), c.queued);
  }
}

TEST_F(FrameStoreTest, ACachedThumbnailGetsItsLowResolutionCopy) {
  const ULONG id = Store(Frame(4, 1));
  // The cache is filled first because a thumbnail it does not hold would be downloaded from the
  // service. The path returned is the cached thumbnail's own, not that of the low-resolution copy.
  thumbCache.Put(4, id, File("thumb.bmp", ImageBytes()));
  std::string path;
  m_store.GetThumbnailImage(4, id, path);
  std::string cached;
  thumbCache.Get(4, id, cached);
  EXPECT_EQ(path, cached);
}

TEST_F(FrameStoreTest, AGivenFileIsCachedAndDeletedOnlyWhenItIsARegularFile) {
  const ULONG id = Store(Frame(4, 1));
  std::string path = File("given.jpg");
  // The call overwrites `path` with the cached file's path, so the original is kept to check that
  // it was deleted. The URL is not used when a file is given.
  const std::string given = path;
  m_store.GetURLFrameImage(4, id, "http://127.0.0.1:1/unused", path);
  std::string cached;
  ASSERT_TRUE(zoomCache.Get(4, id, cached));
  EXPECT_EQ(path, cached);
  EXPECT_FALSE(std::filesystem::exists(given));

  // A cached image answers at once, whatever the path says.
  std::string again = "/somewhere/else";
  m_store.GetURLFrameImage(4, id, "", again);
  EXPECT_EQ(again, cached);

  // A link handed in is cached through, and stays.
  const ULONG other = Store(Frame(4, 2));
  const std::string target = File("target.jpg");
  const std::filesystem::path link = std::filesystem::temp_directory_path() / "link.jpg";
  // This overload throws when link.jpg already exists, so the name must be free in the temporary
  // folder.
  std::filesystem::create_symlink(target, link);
  std::string linked = link.string();
  m_store.GetURLFrameImage(4, other, "", linked);
  EXPECT_TRUE(zoomCache.Exists(4, other));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(FrameStoreTest, DownloadsCacheOnlyImagesFromTheWebAndLeaveNoTemporaryFile) {
  const std::string image = ImageBytes();
  // The handler holds `image` by reference, so `image` must be declared before the server in order
  // to outlive it.
  TestHttpServer server{[&](const TestHttpRequest& request) {
    if (request.target == "/image.bmp") return TestHttpReply::Text(image);
    return TestHttpReply::Text("not an image");
  }};
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  // The last case names a file with real image bytes, so only its scheme can be the reason it is
  // refused.
  const struct {
    const char* name;
    std::string url;
    bool cached;
  } cases[] = {
      {"an image", base + "/image.bmp", true},
      {"not an image", base + "/text", false},
      {"unreachable", "http://127.0.0.1:1/image.bmp", false},
      {"a local file", "file://" + File("local.bmp", image), false},
  };
  ULONG order = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG id = Store(Frame(4, ++order));
    std::string path;
    m_store.GetURLFrameImage(4, id, c.url, path);
    EXPECT_EQ(zoomCache.Exists(4, id), c.cached);
    // Stays empty for the cases that cache nothing, so the comparison below also checks that a
    // failed download returns an empty path.
    std::string cached;
    if (c.cached) zoomCache.Get(4, id, cached);
    EXPECT_EQ(path, cached);
    EXPECT_EQ(TemporaryFiles(), 0u);
  }
}

TEST_F(FrameStoreTest, DatabaseFailuresReachTheCallerAsTheirOwnCode) {
  // Only the frame table goes. Loop 4 is still stored, so the insert cannot fail with 1001 and has
  // to reach the missing table.
  Sql("DROP TABLE ZB_TAB_FRAME");
  ULONG value = 0;
  auto frames = std::make_shared<CFrameArray>();
  ExpectDatabaseFailures({
      {"list", [&] { m_store.GetAllFramesForLoop(4, frames); }},
      {"count", [&] { m_store.GetFrameCount(4, value); }},
      {"view count", [&] { m_store.SetViewCount(4, 1, 2); }},
      {"insert", [&] { m_store.InsertFrame(Frame(4, 1)); }},
      {"remove all", [&] { m_store.DeleteAllFramesForLoop(4); }},
  });
}

}  // namespace
