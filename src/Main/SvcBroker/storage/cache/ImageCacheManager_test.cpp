#include "storage/cache/ImageCacheManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "base/LogCapture_test.h"
#include "base/ServiceException.h"
#include "imaging/Image.h"
#include "storage/cache/LowResThumbnail.h"

namespace fs = std::filesystem;

namespace {

void WriteState(const fs::path& path, const std::vector<uint32_t>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint32_t v : values) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
  }
}

// A real cache folder and a folder of source images outside it.
class ImageCacheManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    m_base = fs::temp_directory_path() / ("cache-test-" + std::to_string(++counter));
    m_root = m_base / "cache";
    m_sources = m_base / "sources";
    fs::create_directories(m_root);
    fs::create_directories(m_sources);
  }
  void TearDown() override {
    m_manager.Close();
    fs::remove_all(m_base);
  }

  // A source file of `size` bytes; its bytes tell files apart.
  std::string Source(const std::string& name, size_t size, char fill = 'x') {
    const fs::path path = m_sources / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, fill);
    return path.string();
  }

  // A small real picture, as the caches hold.
  std::string MakeBitmap() {
    CImage image;
    EXPECT_TRUE(image.Create(100, 100));
    const fs::path path = m_sources / "picture.bmp";
    EXPECT_TRUE(image.SaveBmp(path.c_str()));
    return path.string();
  }

  void Put(DWORD collection, DWORD item, size_t size) {
    m_manager.Put(collection, item, Source(std::to_string(collection) + "-" + std::to_string(item), size));
  }

  fs::path Item(DWORD collection, DWORD item) const {
    return m_root / std::to_string(collection) / std::to_string(item);
  }

  // The code of the CServiceException `call` throws; 0 when it throws none.
  static int CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const CServiceException& e) {
      EXPECT_EQ(e.message, "Zembla has encountered an error and needs to restart.\r\nRestart Zembla now.");
      return e.code;
    }
    return 0;
  }

  fs::path m_base;
  fs::path m_root;
  fs::path m_sources;
  CImageCacheManager m_manager;
};

TEST_F(ImageCacheManagerTest, CacheWithoutLimitNeverEvictsNorWritesState) {
  m_manager.Open(m_root.string(), 0);
  for (DWORD item = 1; item <= 20; ++item) Put(item % 3, item, 40);
  EXPECT_EQ(m_manager.GetUsage(), 800);
  for (DWORD item = 1; item <= 20; ++item) EXPECT_TRUE(m_manager.Exists(item % 3, item)) << item;
  m_manager.Close();
  EXPECT_FALSE(fs::exists(m_root / kEvictionStateFileName));
}

TEST_F(ImageCacheManagerTest, FullCacheEvictsTheLeastRecentlyUsedItemOfTheOldestCollection) {
  struct Row {
    const char* name;
    bool read;  // read `readKey` before the put
    DWORD readCollection, readItem;
    int readError;  // the code the read throws, 0 for none
    DWORD victimItem;
  } const rows[] = {
      {"no read", false, 0, 0, 0, 1},
      {"a hit moves the item to the front", true, 1, 1, 0, 2},
      {"a miss changes nothing", true, 9, 9, 1123, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    m_manager.Open(m_root.string(), 100);
    Put(1, 1, 40);
    Put(1, 2, 40);
    if (row.read) {
      std::string path;
      EXPECT_EQ(CodeOf([&] { m_manager.Get(row.readCollection, row.readItem, path); }), row.readError);
      if (row.readError == 0) {
        EXPECT_EQ(path, Item(row.readCollection, row.readItem).string());
      }
    }
    Put(2, 1, 40);
    const DWORD survivor = row.victimItem == 1 ? 2 : 1;
    EXPECT_FALSE(m_manager.Exists(1, row.victimItem));
    EXPECT_FALSE(fs::exists(Item(1, row.victimItem)));
    EXPECT_TRUE(m_manager.Exists(1, survivor));
    EXPECT_TRUE(m_manager.Exists(2, 1));
    EXPECT_EQ(m_manager.GetUsage(), 80);
    m_manager.Close();
  }
}

TEST_F(ImageCacheManagerTest, OversizedPutEmptiesTheCacheAndFailsWith1124) {
  m_manager.Open(m_root.string(), 100);
  Put(1, 1, 40);
  Put(2, 1, 40);
  EXPECT_EQ(CodeOf([&] { Put(3, 1, 120); }), 1124);
  EXPECT_FALSE(m_manager.Exists(1, 1));
  EXPECT_FALSE(m_manager.Exists(2, 1));
  EXPECT_FALSE(m_manager.Exists(3, 1));
  EXPECT_EQ(m_manager.GetUsage(), 0);
  EXPECT_TRUE(fs::is_empty(m_root));
  Put(4, 1, 40);  // the cache still works
  EXPECT_EQ(m_manager.GetUsage(), 40);
}

TEST_F(ImageCacheManagerTest, PinnedImagesAreNeverEvictedAndKeepTheirAgeForLater) {
  bool pinned = true;
  m_manager.SetPinnedPredicate([&](DWORD collection, DWORD item) { return pinned && collection == 1 && item == 1; });
  m_manager.Open(m_root.string(), 100);
  Put(1, 1, 30);
  Put(1, 2, 30);
  Put(2, 1, 30);
  // Room for one more needs one image to go: the oldest one not pinned.
  Put(3, 1, 30);
  EXPECT_TRUE(m_manager.Exists(1, 1));
  EXPECT_FALSE(m_manager.Exists(1, 2));
  EXPECT_TRUE(m_manager.Exists(2, 1));
  EXPECT_EQ(m_manager.GetUsage(), 90);

  // Released, it is the oldest again.
  pinned = false;
  Put(4, 1, 30);
  EXPECT_FALSE(m_manager.Exists(1, 1));
  EXPECT_TRUE(m_manager.Exists(2, 1));
}

TEST_F(ImageCacheManagerTest, AFailedPutDeletesOnlyWhatIsNotPinned) {
  // Installed before the cache opens, and kept across a reopening.
  m_manager.SetPinnedPredicate([](DWORD collection, DWORD) { return collection == 2; });
  m_manager.Open(m_root.string(), 100);
  m_manager.Close();
  m_manager.Open(m_root.string(), 100);
  // The eviction state that Close wrote counts too.
  const int state = static_cast<int>(fs::file_size(m_root / kEvictionStateFileName));
  Put(1, 1, 30);
  Put(2, 1, 30);
  Put(2, 2, 30);

  // Too big for what pinned images leave: everything else goes, the put
  // fails, and the pinned images stay whole.
  EXPECT_EQ(CodeOf([&] { Put(3, 1, 50); }), 1124);
  EXPECT_FALSE(m_manager.Exists(1, 1));
  EXPECT_FALSE(m_manager.Exists(3, 1));
  EXPECT_TRUE(fs::exists(Item(2, 1)));
  EXPECT_TRUE(fs::exists(Item(2, 2)));
  EXPECT_EQ(m_manager.GetUsage(), state + 60);

  // What fits beside them still goes in.
  Put(4, 1, 30);
  EXPECT_EQ(m_manager.GetUsage(), state + 90);
}

// Offline, every image waits for its upload: a new one goes in past the
// limit instead of failing, and the cache comes back under the limit once
// the uploads are done and the next put may evict them.
TEST_F(ImageCacheManagerTest, AnImageAwaitingUploadGoesPastTheLimitUntilTheUploadsEnd) {
  bool uploaded = false;
  m_manager.SetPinnedPredicate([&](DWORD collection, DWORD) { return !uploaded && collection == 1; });
  m_manager.Open(m_root.string(), 100);
  Put(2, 1, 30);
  for (DWORD item = 1; item <= 4; ++item) {
    m_manager.PutAwaitingUpload(1, item, Source("1-" + std::to_string(item), 30));
  }
  EXPECT_FALSE(m_manager.Exists(2, 1)) << "what may go goes first";
  for (DWORD item = 1; item <= 4; ++item) EXPECT_TRUE(m_manager.Exists(1, item)) << item;
  EXPECT_EQ(m_manager.GetUsage(), 120);
  // An ordinary image finds no room beside them.
  EXPECT_EQ(CodeOf([&] { Put(3, 1, 30); }), 1124);
  EXPECT_EQ(CodeOf([&] { m_manager.PutAwaitingUpload(1, 9, "/no/such/image.jpg"); }), 1124);

  uploaded = true;
  Put(3, 1, 30);
  EXPECT_LE(m_manager.GetUsage(), 100);
  EXPECT_TRUE(m_manager.Exists(3, 1));
  EXPECT_FALSE(m_manager.Exists(1, 1)) << "the oldest upload goes first";
}

TEST_F(ImageCacheManagerTest, PutOfAMissingSourceFailsWithoutTouchingTheCache) {
  for (int limit : {0, 100}) {
    SCOPED_TRACE(limit);
    m_manager.Open(m_root.string(), limit);
    Put(1, 1, 40);
    Put(1, 2, 40);
    const std::string missing = (m_sources / "gone").string();
    EXPECT_EQ(CodeOf([&] { m_manager.Put(1, 1, missing); }), 1124);
    EXPECT_EQ(CodeOf([&] { m_manager.Put(5, 5, missing); }), 1124);
    EXPECT_TRUE(m_manager.Exists(1, 1));
    EXPECT_TRUE(m_manager.Exists(1, 2));
    EXPECT_EQ(m_manager.GetUsage(), 80);
    m_manager.Clear();
    m_manager.Close();
  }
}

TEST_F(ImageCacheManagerTest, ReplacingAnItemCountsOnlyItsNewSize) {
  m_manager.Open(m_root.string(), 100);
  Put(1, 1, 40);
  m_manager.Put(1, 1, Source("new", 30, 'n'));
  EXPECT_EQ(m_manager.GetUsage(), 30);
  std::ifstream in(Item(1, 1));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(30, 'n'));
  // The source stays where it was: images are copied, never moved.
  EXPECT_TRUE(fs::exists(m_sources / "new"));
}

TEST_F(ImageCacheManagerTest, RemovalsDeleteEmptiedFoldersAndReportAbsentKeys) {
  m_manager.Open(m_root.string(), 1000);
  Put(1, 1, 40);
  Put(1, 2, 40);
  Put(2, 1, 10);
  Put(2, 2, 10);
  m_manager.Remove(1, 1);
  EXPECT_TRUE(fs::exists(m_root / "1"));
  m_manager.Remove(1, 2);
  EXPECT_FALSE(fs::exists(m_root / "1"));
  EXPECT_EQ(m_manager.GetUsage(), 20);
  EXPECT_EQ(CodeOf([&] { m_manager.Remove(1, 2); }), 1125);
  EXPECT_EQ(CodeOf([&] { m_manager.RemoveCollection(1); }), 1126);
  m_manager.RemoveCollection(2);
  EXPECT_FALSE(fs::exists(m_root / "2"));
  EXPECT_EQ(m_manager.GetUsage(), 0);
  // The policy forgot them: a full cache has nothing to evict and refuses.
  m_manager.SetCapacity(30);
  Put(3, 1, 30);
  EXPECT_EQ(m_manager.GetUsage(), 30);
}

TEST_F(ImageCacheManagerTest, EveryCallBeforeOpenOrAfterCloseFailsWith1121) {
  const std::string source = Source("a", 10);
  std::string path;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"Clear", [&] { m_manager.Clear(); }},
      {"SetCapacity", [&] { m_manager.SetCapacity(10); }},
      {"GetUsage", [&] { m_manager.GetUsage(); }},
      {"Get", [&] { m_manager.Get(1, 1, path); }},
      {"Put", [&] { m_manager.Put(1, 1, source); }},
      {"Remove", [&] { m_manager.Remove(1, 1); }},
      {"RemoveCollection", [&] { m_manager.RemoveCollection(1); }},
      {"Exists", [&] { m_manager.Exists(1, 1); }},
  };
  for (bool opened : {false, true}) {
    if (opened) {
      m_manager.Open(m_root.string(), 100);
      Put(1, 1, 10);
      m_manager.Close();
    }
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(call.first) + (opened ? " after close" : " before open"));
      EXPECT_EQ(CodeOf(call.second), 1121);
    }
  }
  EXPECT_TRUE(fs::exists(Item(1, 1)));  // closing keeps the files
}

TEST_F(ImageCacheManagerTest, ClearDeletesOnlyWhatTheCacheOwns) {
  // The cache folder is a user setting: it may be a folder of the user's own.
  std::ofstream(m_root / "notes.txt") << "mine";
  fs::create_directories(m_root / "photos");
  std::ofstream(m_root / "photos" / "1") << "mine too";
  fs::create_directories(m_root / "007");  // not a name the cache writes
  std::ofstream(m_root / "007" / "1") << "and this";
  m_manager.Open(m_root.string(), 100);
  EXPECT_EQ(m_manager.GetUsage(), 0);  // foreign files are not counted
  Put(1, 1, 40);
  Put(12, 345, 40);
  m_manager.Close();  // writes the state file
  ASSERT_TRUE(fs::exists(m_root / kEvictionStateFileName));
  m_manager.Open(m_root.string(), 100);
  EXPECT_EQ(m_manager.GetUsage(), 80 + 4 + 2 * 12);  // the state file is the cache's own
  m_manager.Clear();
  EXPECT_EQ(m_manager.GetUsage(), 0);
  EXPECT_FALSE(fs::exists(m_root / "1"));
  EXPECT_FALSE(fs::exists(m_root / "12"));
  EXPECT_FALSE(fs::exists(m_root / kEvictionStateFileName));
  EXPECT_TRUE(fs::exists(m_root / "notes.txt"));
  EXPECT_TRUE(fs::exists(m_root / "photos" / "1"));
  EXPECT_TRUE(fs::exists(m_root / "007" / "1"));
  // The clear-and-retry of a failing put spares them too.
  EXPECT_EQ(CodeOf([&] { Put(2, 1, 200); }), 1124);
  EXPECT_TRUE(fs::exists(m_root / "notes.txt"));
  EXPECT_TRUE(fs::exists(m_root / "007" / "1"));
}

TEST_F(ImageCacheManagerTest, NumberedUserFoldersAreNeverTakenForCollections) {
  // Named exactly as collections are, and "12/5" even as an item.
  const struct {
    fs::path file;
    std::string text;
  } mine[] = {{m_root / "2023" / "holiday.jpg", "beach"}, {m_root / "12" / "5", "looks cached"}};
  for (int limit : {0, 100}) {
    SCOPED_TRACE(limit);
    for (const auto& file : mine) {
      fs::create_directories(file.file.parent_path());
      std::ofstream(file.file) << file.text;
    }
    m_manager.Open(m_root.string(), limit);
    EXPECT_EQ(m_manager.GetUsage(), 0);
    EXPECT_FALSE(m_manager.Exists(12, 5));
    std::string path;
    EXPECT_EQ(CodeOf([&] { m_manager.Get(12, 5, path); }), 1123);
    EXPECT_EQ(CodeOf([&] { m_manager.Remove(12, 5); }), 1125);
    EXPECT_EQ(CodeOf([&] { m_manager.RemoveCollection(2023); }), 1126);
    Put(1, 1, 40);
    EXPECT_EQ(m_manager.GetUsage(), 40);
    // Nothing is stored among the user's files: the put fails, and so does
    // the one after the cache was cleared.
    EXPECT_EQ(CodeOf([&] { Put(12, 6, 10); }), 1124);
    EXPECT_FALSE(fs::exists(m_root / "12" / "6"));
    EXPECT_FALSE(m_manager.Exists(1, 1));
    Put(1, 1, 40);
    EXPECT_EQ(CodeOf([&] { Put(3, 1, 120); }), limit == 0 ? 0 : 1124);  // fallback clear
    m_manager.Clear();
    EXPECT_EQ(m_manager.GetUsage(), 0);
    m_manager.Close();
    for (const auto& file : mine) {
      std::ifstream in(file.file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file.text) << file.file;
    }
    // Only the state file of the empty policy is the cache's.
    EXPECT_EQ(CFileCacheStore(m_root.string(), 0).GetSize(), limit == 0 ? 0 : 4);
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
}

TEST_F(ImageCacheManagerTest, AnEmptyFolderLeftBetweenCreatingAndMarkingIsTakenOver) {
  fs::create_directories(m_root / "9");
  m_manager.Open(m_root.string(), 100);
  Put(9, 1, 40);
  m_manager.Remove(9, 1);
  EXPECT_FALSE(fs::exists(m_root / "9"));
}

TEST_F(ImageCacheManagerTest, ImagesTheStateDoesNotListAreTakenBackAndEvictedFirst) {
  using Damage = std::function<void(const fs::path&)>;
  const auto cutTo = [](uintmax_t size) -> Damage {
    return [=](const fs::path& file) { fs::resize_file(file, size); };
  };
  const auto rewrite = [](std::vector<uint32_t> words) -> Damage {
    return [=](const fs::path& file) { WriteState(file, words); };
  };
  const struct {
    const char* name;
    bool damaged;  // reported as such
    int adopted;
    DWORD survivor;  // of collections 1 to 3
    Damage damage;
  } rows[] = {
      {"state file lost", false, 3, 1, [](const fs::path& file) { fs::remove(file); }},
      {"state file empty", true, 3, 1, cutTo(0)},
      // The first record, collection 3, stays listed and so is kept longest.
      {"state file cut after its first record", true, 2, 3, cutTo(16)},
      {"state file overwritten", true, 3, 1, rewrite({0xFFFFFFFFu, 0xFFFFFFFFu, 9, 9})},
      // An abnormal end: the state of an earlier close, before (2,1) and
      // (3,1) were stored.
      {"state file of an earlier run", false, 2, 1, rewrite({1, 1, 1, 1})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    m_manager.Open(m_root.string(), 1000);
    for (DWORD collection = 1; collection <= 3; ++collection) Put(collection, 1, 30);
    m_manager.Close();
    const fs::path state = m_root / kEvictionStateFileName;
    row.damage(state);

    zbtest::CLogCapture log;
    m_manager.Open(m_root.string(), 1000);
    const int stateBytes = fs::exists(state) ? static_cast<int>(fs::file_size(state)) : 0;
    EXPECT_EQ(m_manager.GetUsage(), 90 + stateBytes);  // the orphans still count
    std::vector<std::string> warnings;
    if (row.damaged) {
      warnings.push_back("Image cache: the eviction state " + state.string() +
                         " is damaged; the entries that could be read are kept");
    }
    warnings.push_back("Image cache: " + std::to_string(row.adopted) + " images in " + m_root.string() +
                       " were missing from the eviction state; they are evicted first");
    EXPECT_EQ(log.Texts(), warnings);

    // Room for one more image: each put evicts exactly one, never clearing
    // the whole cache for want of a victim.
    m_manager.SetCapacity(m_manager.GetUsage() + 29);
    Put(4, 1, 30);
    Put(5, 1, 30);
    for (DWORD collection = 1; collection <= 5; ++collection) {
      const bool kept = collection >= 4 || collection == row.survivor;
      EXPECT_EQ(m_manager.Exists(collection, 1), kept) << collection;
    }
    // The next close writes a whole state: nothing is missing from it.
    m_manager.Close();
    log.Clear();
    m_manager.Open(m_root.string(), 1000);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{});
    m_manager.Close();
  }
}

TEST_F(ImageCacheManagerTest, ClearReclaimsCollectionsNoStateFileLists) {
  for (int limit : {0, 100}) {
    SCOPED_TRACE(limit);
    m_manager.Open(m_root.string(), limit);
    Put(1, 1, 40);
    Put(2, 1, 40);
    m_manager.Close();
    fs::remove(m_root / kEvictionStateFileName);
    m_manager.Open(m_root.string(), limit);
    EXPECT_EQ(m_manager.GetUsage(), 80);
    m_manager.Clear();
    EXPECT_EQ(m_manager.GetUsage(), 0);
    EXPECT_TRUE(fs::is_empty(m_root));
    m_manager.Close();
  }
}

TEST_F(ImageCacheManagerTest, EverythingTheCachesCreateIsPrivate) {
  // However permissive the process's mask, nobody else may read the user's
  // photos or list their loops.
  const mode_t mask = ::umask(0);
  const fs::path data = m_base / "data";
  const fs::path zoom = data / "Zembla" / "ZoomCache";
  ASSERT_TRUE(CreateDirectoryPath(zoom.c_str()));
  m_manager.Open(zoom.string(), 1 << 20);
  m_manager.Put(12, 345, MakeBitmap());
  m_manager.Close();
  ASSERT_TRUE(GetThumbCacheFolder());
  const fs::path thumbs = GetThumbCacheFolderPath();
  CImageCacheManager thumbCache;
  thumbCache.Open(thumbs.string(), 0);
  thumbCache.Put(12, 345, MakeBitmap());
  ASSERT_TRUE(CreateLowResThumbnail(12, 345, MakeBitmap().c_str()));
  thumbCache.Close();
  ::umask(mask);

  const fs::perms folder = fs::perms::owner_all;
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  const std::pair<fs::path, fs::perms> expected[] = {
      {data, folder},
      {data / "Zembla", folder},
      {zoom, folder},
      {zoom / "12", folder},
      {zoom / "12" / "345", file},
      {zoom / "12" / kCollectionMarkerFileName, file},
      {zoom / kEvictionStateFileName, file},
      {thumbs, folder},
      {thumbs / "12", folder},
      {thumbs / "12" / "345", file},
      {thumbs / "12" / "345_lr", file},
  };
  for (const auto& [path, perms] : expected) {
    EXPECT_EQ(fs::status(path).permissions(), perms) << path;
  }
  thumbCache.Open(thumbs.string(), 0);
  thumbCache.Clear();
}

TEST_F(ImageCacheManagerTest, EvictionOrderSurvivesARestart) {
  m_manager.Open(m_root.string(), 100);
  Put(1, 1, 40);
  Put(1, 2, 40);
  std::string path;
  m_manager.Get(1, 1, path);
  m_manager.Close();
  EXPECT_EQ(fs::file_size(m_root / kEvictionStateFileName), 4u + 4 + 2 * 8);
  m_manager.Open(m_root.string(), 100);
  Put(2, 1, 10);
  EXPECT_EQ(m_manager.GetUsage(), 50 + 24);  // (1,2) went; the state file still counts
  EXPECT_TRUE(m_manager.Exists(1, 1));
  EXPECT_FALSE(m_manager.Exists(1, 2));
}

TEST_F(ImageCacheManagerTest, StateNamingGoneOrRepeatedImagesStillLetsPutsEvict) {
  // (5,5) is gone from the disk and (1,1) is named twice.
  Source("one", 80);
  fs::create_directories(m_root / "1");
  std::ofstream(m_root / "1" / kCollectionMarkerFileName).flush();
  fs::copy_file(m_sources / "one", Item(1, 1));
  WriteState(m_root / kEvictionStateFileName, {2, 2, 1, 1, 1, 1, 1, 5, 5});
  m_manager.Open(m_root.string(), 100);
  EXPECT_EQ(m_manager.GetUsage(), 80 + 36);
  m_manager.Put(2, 1, Source("two", 40));
  EXPECT_FALSE(m_manager.Exists(1, 1));
  EXPECT_TRUE(m_manager.Exists(2, 1));
  EXPECT_EQ(m_manager.GetUsage(), 36 + 40);
}

TEST_F(ImageCacheManagerTest, ConcurrentPutsGetsAndRemovesKeepTheCountExact) {
  m_manager.Open(m_root.string(), 600);
  std::vector<std::string> sources;
  for (int i = 0; i < 8; ++i) sources.push_back(Source("s" + std::to_string(i), 10 + 10 * i));
  std::atomic<int> unexpected{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i) {
      const DWORD collection = random() % 4;
      const DWORD item = random() % 6;
      try {
        std::string path;
        switch (random() % 5) {
          case 0:
          case 1:
            m_manager.Put(collection, item, sources[random() % sources.size()]);
            break;
          case 2:
            m_manager.Get(collection, item, path);
            break;
          case 3:
            m_manager.Remove(collection, item);
            break;
          case 4:
            if (random() % 8 == 0)
              m_manager.RemoveCollection(collection);
            else
              m_manager.Exists(collection, item);
            break;
        }
      } catch (const CServiceException& e) {
        if (e.code != 1123 && e.code != 1125 && e.code != 1126) ++unexpected;
      }
    }
  };
  std::thread first(worker, 1u);
  std::thread second(worker, 2u);
  first.join();
  second.join();
  EXPECT_EQ(unexpected.load(), 0);
  uintmax_t onDisk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
    if (entry.is_regular_file()) onDisk += entry.file_size();
  }
  EXPECT_EQ(static_cast<uintmax_t>(m_manager.GetUsage()), onDisk);
  EXPECT_LE(onDisk, 600u);
}

}  // namespace
