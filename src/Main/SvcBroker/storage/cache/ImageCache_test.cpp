#include "storage/cache/ImageCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/cache/FileCacheStore.h"
#include "storage/cache/LruEvictionPolicy.h"

namespace fs = std::filesystem;

namespace {

// Writes down what it hears, to check who is told what.
class CRecordingListener : public ICacheListener, public ICacheAccessListener {
 public:
  void OnStored(DWORD c, DWORD i, const std::string&) override { Record("stored", c, i); }
  void OnStoreFailed(DWORD c, DWORD i, const std::string&) override { Record("failed", c, i); }
  void OnRemoved(DWORD c, DWORD i) override { Record("removed", c, i); }
  void OnCollectionRemoved(DWORD c) override { Record("collection removed", c, 0); }
  void OnCleared() override { events.push_back("cleared"); }
  void OnHit(DWORD c, DWORD i) override { Record("hit", c, i); }
  void OnMiss(DWORD c, DWORD i) override { Record("miss", c, i); }

  std::vector<std::string> events;

 private:
  void Record(const char* what, DWORD c, DWORD i) {
    events.push_back(std::string(what) + " " + std::to_string(c) + "," + std::to_string(i));
  }
};

class CRefuseOdd : public ICacheAdmissionFilter {
 public:
  bool Admit(DWORD, DWORD item, const std::string&) override { return item % 2 == 0; }
};

// A cache of limit 100 over a real folder, with the policy and a recorder
// listening.
class ImageCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    m_base = fs::temp_directory_path() / ("image-cache-" + std::to_string(++counter));
    fs::create_directories(m_base / "cache");
    m_store = std::make_unique<CFileCacheStore>((m_base / "cache").string(), 100);
    m_cache = std::make_unique<CImageCache>(m_store.get(), &m_filter, &m_policy);
    m_cache->AddAccessListener(&m_policy);
    m_cache->AddCacheListener(&m_policy);
    m_cache->AddCacheListener(&m_recorder);
    m_cache->AddAccessListener(&m_recorder);
    m_cache->AddCacheListener(nullptr);  // ignored
  }
  void TearDown() override { fs::remove_all(m_base); }

  std::string Source(size_t size) {
    const fs::path path = m_base / ("source-" + std::to_string(size));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 's');
    return path.string();
  }

  fs::path m_base;
  CLruEvictionPolicy m_policy;
  CRecordingListener m_recorder;
  CRefuseOdd m_filter;
  std::unique_ptr<CFileCacheStore> m_store;
  std::unique_ptr<CImageCache> m_cache;
};

TEST_F(ImageCacheTest, ListenersHearEveryChangeAndRead) {
  EXPECT_FALSE(m_cache->Put(1, 1, Source(10)));  // refused by the filter: nobody hears
  ASSERT_TRUE(m_cache->Put(1, 2, Source(10)));
  ASSERT_TRUE(m_cache->Put(1, 2, Source(20)));  // replaced
  std::string path;
  EXPECT_TRUE(m_cache->Get(1, 2, path));
  EXPECT_FALSE(m_cache->Get(1, 4, path));
  ASSERT_TRUE(m_cache->Put(2, 2, Source(90)));    // evicts (1,2)
  EXPECT_FALSE(m_cache->Put(3, 2, Source(200)));  // cannot fit even when empty
  EXPECT_TRUE(m_cache->Clear());
  EXPECT_EQ(m_recorder.events,
            (std::vector<std::string>{"stored 1,2", "removed 1,2", "stored 1,2", "hit 1,2", "miss 1,4", "removed 1,2",
                                      "stored 2,2", "removed 2,2", "failed 3,2", "cleared"}));
  m_cache->RemoveCacheListener(&m_recorder);
  m_cache->RemoveAccessListener(&m_recorder);
  ASSERT_TRUE(m_cache->Put(4, 2, Source(10)));
  EXPECT_EQ(m_recorder.events.size(), 10u);
}

TEST_F(ImageCacheTest, EvictionStopsAtAVictimThatCannotBeRemoved) {
  ASSERT_TRUE(m_cache->Put(1, 2, Source(40)));
  ASSERT_TRUE(m_cache->Put(1, 4, Source(40)));
  // The victim's file turns into a folder with something in it: no user,
  // root included, can remove it as a file.
  const fs::path victim = m_base / "cache" / "1" / "2";
  fs::remove(victim);
  fs::create_directories(victim);
  std::ofstream(victim / "inside") << "x";

  EXPECT_FALSE(m_cache->EvictOne());
  EXPECT_FALSE(m_cache->Put(2, 2, Source(40)));  // returns instead of spinning
  EXPECT_TRUE(m_cache->Exists(1, 4));
  IEvictionPolicy::Pair next;
  ASSERT_TRUE(m_policy.PeekVictim(next));
  EXPECT_EQ(next, IEvictionPolicy::Pair(1, 2));
}

TEST_F(ImageCacheTest, AVictimWhoseFileIsGoneIsForgottenAtNoCost) {
  m_policy.Add(0, 8);  // as if named by the state file, but never on disk: the oldest
  ASSERT_TRUE(m_cache->Put(1, 2, Source(40)));
  ASSERT_TRUE(m_cache->Put(1, 4, Source(40)));
  ASSERT_TRUE(m_cache->Put(2, 2, Source(40)));
  EXPECT_FALSE(m_cache->Exists(1, 2));  // only one real eviction was needed
  EXPECT_TRUE(m_cache->Exists(1, 4));
  EXPECT_EQ(m_store->GetSize(), 80);
}

TEST_F(ImageCacheTest, EvictionEndsWhenThePolicyDoesNotListen) {
  // A policy that never hears of removals keeps naming the same gone item.
  CLruEvictionPolicy deaf;
  deaf.Add(5, 6);
  CImageCache cache(m_store.get(), nullptr, &deaf);
  ASSERT_TRUE(cache.Put(1, 1, Source(90)));
  EXPECT_FALSE(cache.Put(1, 3, Source(40)));
}

TEST(FileCacheStoreTest, LayoutAndMeasuresFollowTheRoot) {
  const fs::path root = fs::temp_directory_path() / "layout";
  fs::create_directories(root / "12");
  std::ofstream(root / "12" / kCollectionMarkerFileName).flush();  // the store made it
  std::ofstream(root / "12" / "345") << std::string(7, 'a');
  fs::create_directories(root / "13");
  std::ofstream(root / "13" / "1") << std::string(3, 'd');       // the user made it: does not count
  std::ofstream(root / "12" / "345_lr") << std::string(5, 'b');  // counts: in a collection
  std::ofstream(root / "other.txt") << std::string(11, 'c');     // does not
  fs::create_symlink(root / "other.txt", root / "12" / "link");  // not followed
  const struct {
    std::string root;
    std::string item;
  } rows[] = {{root.string(), root.string() + "/12/345"}, {root.string() + "/", root.string() + "/12/345"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.root);
    CFileCacheStore store(row.root, 0xFFFFFFFFu);
    EXPECT_EQ(store.GetItemPath(12, 345), row.item);
    EXPECT_EQ(store.GetCollectionPath(4294967295u), root.string() + "/4294967295");
    EXPECT_EQ(store.GetSize(), 12);
    EXPECT_EQ(store.GetLimit(), 4294967295LL);  // taken as unsigned
  }
  EXPECT_EQ(CFileCacheStore(fs::temp_directory_path() / "absent", 0).GetSize(), 0);
  EXPECT_FALSE(CFileCacheStore("", 0).Clear());
  for (const char* name : {"0", "12", "4294967295"}) {
    EXPECT_TRUE(CFileCacheStore::IsIdName(name)) << name;
  }
  for (const char* name : {"", "012", "4294967296", "12a", "-1", "99999999999"}) {
    EXPECT_FALSE(CFileCacheStore::IsIdName(name)) << name;
  }
}

}  // namespace
