/*
 * Tests the eviction policy through its listener methods and its state file. Most tests compare
 * the order in which Drain empties a policy, which checks the lists and their index together,
 * since a pair that could not be removed would come up again. The state file is checked against
 * fixed bytes, after a round trip, cut short at chosen lengths and filled with counts and repeats
 * that no save writes. Saving is also tried under a file size limit and over a leftover temporary
 * file, and the last test covers how stores, hits and removals reorder the entries.
 */
#include "storage/cache/LruEvictionPolicy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "base/LogCapture_test.h"

namespace fs = std::filesystem;

namespace {

using Pair = IEvictionPolicy::Pair;
using Bytes = std::vector<uint8_t>;

// Collection 7 holding items 12 then 10, and collection 3 holding item 5.
const Bytes kGolden = {0x02, 0, 0,    0, 0x02, 0, 0,    0, 0x07, 0, 0,    0, 0x0C, 0, 0,    0, 0x07, 0,
                       0,    0, 0x0A, 0, 0,    0, 0x01, 0, 0,    0, 0x03, 0, 0,    0, 0x05, 0, 0,    0};

// The stream closes when the function returns, so the bytes are written before a caller opens the
// path.
fs::path WriteFile(const std::string& name, const Bytes& bytes) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file that cannot be opened gives no bytes, the same as an empty one.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Empties the policy victim by victim: the eviction order.
std::vector<Pair> Drain(CLruEvictionPolicy& policy) {
  std::vector<Pair> order;
  Pair victim;
  // Peeking does not remove, so the loop reports each victim as removed. The cap of 100 turns a
  // victim that will not go away into a wrong order instead of an endless loop.
  while (policy.PeekVictim(victim) && order.size() < 100) {
    order.push_back(victim);
    policy.OnRemoved(victim.first, victim.second);
  }
  return order;
}

// Collection 3 is stored first and so ends up behind 7, and item 10 ends up behind 12. Saved front
// first, that is 7 with 12 and 10, then 3 with 5. Loading must give the same order back, with (3,
// 5) as the first victim.
TEST(LruEvictionPolicyTest, StateFileMatchesTheGoldenLayoutByteForByte) {
  CLruEvictionPolicy policy;
  policy.OnStored(3, 5, "");
  policy.OnStored(7, 10, "");
  policy.OnStored(7, 12, "");
  const fs::path saved = fs::temp_directory_path() / "saved.dat";
  ASSERT_TRUE(policy.Save(saved.string()));
  EXPECT_EQ(ReadFile(saved), kGolden);

  CLruEvictionPolicy loaded;
  ASSERT_TRUE(loaded.Open(WriteFile("golden.dat", kGolden).string()));
  Pair victim;
  ASSERT_TRUE(loaded.PeekVictim(victim));
  EXPECT_EQ(victim, Pair(3, 5));
  loaded.OnRemoved(3, 5);
  ASSERT_TRUE(loaded.PeekVictim(victim));
  EXPECT_EQ(victim, Pair(7, 10));
}

TEST(LruEvictionPolicyTest, LoadThenSaveReproducesTheFile) {
  CLruEvictionPolicy policy;
  for (DWORD c = 1; c <= 4; ++c) {
    for (DWORD i = 1; i <= 5; ++i) policy.OnStored(c * 10, i * 3, "");
  }
  // The hits move an item inside its collection and the removal leaves a gap, so the saved order
  // is not simply the order of insertion.
  policy.OnHit(20, 6);
  policy.OnHit(40, 3);
  policy.OnRemoved(30, 9);
  const fs::path first = fs::temp_directory_path() / "first.dat";
  const fs::path second = fs::temp_directory_path() / "second.dat";
  ASSERT_TRUE(policy.Close(first.string()));
  EXPECT_EQ(policy.GetCollectionCount(), 0u);  // closing forgets everything
  // The policy was emptied by Close, so what the second save writes can only have come from the
  // first file.
  ASSERT_TRUE(policy.Open(first.string()));
  ASSERT_TRUE(policy.Save(second.string()));
  EXPECT_EQ(ReadFile(first), ReadFile(second));
  // The record count takes 4 bytes, the four pair counts 4 each, and the 20 pairs less the removed
  // one 8 each: 4 + 16 + 152 = 172.
  EXPECT_EQ(ReadFile(first).size(), 4u + 4 * 4 + 19 * 8);
}

// The golden file has 36 bytes: the record count, then a record of 4 + 2 * 8 = 20 bytes and one of
// 4 + 8 = 12. A cut at 16 therefore falls right after the first pair, and one at 20 leaves the
// second pair with a collection but no item, so that pair is dropped. The orders list the oldest
// first, so (7, 10) comes before (7, 12).
TEST(LruEvictionPolicyTest, ShortOrMissingFilesKeepThePairsReadBeforeTheirEndAndShortOnesAreReported) {
  const struct {
    const char* name;
    size_t length;  // of the golden file; SIZE_MAX for no file at all
    std::vector<Pair> order;
  } rows[] = {
      {"missing", SIZE_MAX, {}},
      {"empty", 0, {}},
      {"inside the count", 3, {}},
      {"after the count", 4, {}},
      {"inside the first pair", 12, {}},
      {"after one pair", 16, {{7, 12}}},
      {"inside the second pair", 20, {{7, 12}}},
      {"after the first record", 24, {{7, 10}, {7, 12}}},
      {"inside the last item id", 35, {{7, 10}, {7, 12}}},
      {"whole", kGolden.size(), {{3, 5}, {7, 10}, {7, 12}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = fs::temp_directory_path() / "short.dat";
    fs::remove(path);
    // The missing row must skip the write, because SIZE_MAX is no offset into the golden bytes.
    if (row.length != SIZE_MAX) {
      WriteFile("short.dat", Bytes(kGolden.begin(), kGolden.begin() + row.length));
    }
    zbtest::CLogCapture log;
    CLruEvictionPolicy policy;
    policy.OnStored(99, 99, "");  // loading replaces what was there
    // True even for a damaged file: the damage shows only in the log, and false is kept for a file
    // that exists but cannot be opened.
    EXPECT_TRUE(policy.Load(path.string()));
    EXPECT_EQ(Drain(policy), row.order);
    // A missing file is the normal first start and logs nothing, while an empty one lacks even its
    // count and is reported.
    const bool damaged = row.length != SIZE_MAX && row.length != kGolden.size();
    const std::vector<zbtest::CLogCapture::Line> expected = {
        {ILogger::LevelWarning,
         "Image cache: the eviction state " + path.string() + " is damaged; the entries that could be read are kept"}};
    EXPECT_EQ(log.Lines(), damaged ? expected : std::vector<zbtest::CLogCapture::Line>{});
  }
}

// Each row is a file given as 32-bit words: the record count, then for each record its pair count
// and its pairs. In "repeated pair", the words 1, 3 announce one record of three pairs; (1, 1) and
// (1, 2) are added at the back, the second (1, 1) is skipped, and (1, 2) at the back is evicted
// first. In "pair of another collection", 6 is created behind 5 and so goes first.
TEST(LruEvictionPolicyTest, UntrustedCountsAndRepeatsCannotBreakThePolicy) {
  const struct {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<Pair> order;
    bool intact = false;  // exactly what a save writes
  } rows[] = {
      // Counts far beyond the file's length: read until the file ends.
      {"huge counts", {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 2}, {{1, 2}}},
      {"many empty records", {0xFFFFFFFFu, 0, 0, 0, 1, 4, 4}, {{4, 4}}},
      // A repeated pair is skipped, so no pair outlives its removal.
      {"repeated pair", {1, 3, 1, 1, 1, 2, 1, 1}, {{1, 2}, {1, 1}}},
      {"pair repeated in a later record", {2, 1, 1, 1, 1, 1, 1}, {{1, 1}}},
      // A pair filed under another collection's record joins its own.
      {"pair of another collection", {1, 2, 5, 1, 6, 1}, {{6, 1}, {5, 1}}},
      // What no save writes: a record for nothing, a collection saved twice,
      // bytes after the last record.
      {"empty record", {2, 0, 1, 4, 4}, {{4, 4}}},
      {"collection saved twice", {2, 1, 7, 12, 1, 7, 10}, {{7, 10}, {7, 12}}},
      {"bytes after the last record", {1, 1, 7, 12, 0}, {{7, 12}}},
      {"as saved", {2, 2, 7, 12, 7, 10, 1, 3, 5}, {{3, 5}, {7, 10}, {7, 12}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes;
    // Writes the lowest byte first whatever the machine's byte order, as the state file has it.
    for (uint32_t w : row.words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
    }
    std::istringstream in(bytes);
    CLruEvictionPolicy policy;
    // The stream overload is called directly because it returns whether the data was intact; the
    // one that takes a path only logs it.
    EXPECT_EQ(policy.Load(in), row.intact);
    EXPECT_EQ(Drain(policy), row.order);
  }
}

// Holds the process to `bytes` of file size, as a full disk would, and
// turns the signal that comes with it into a failed write.
class CFileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, since its default action ends the process.
  // The handler it replaces is kept for the destructor.
  explicit CFileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    struct rlimit limit = m_saved;
    // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again, so
    // the destructor could not undo a change to that one.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse: the limit is lifted while the signal is still ignored.
  ~CFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_handler);
  }

 private:
  struct rlimit m_saved {};
  void (*m_handler)(int);
};

TEST(LruEvictionPolicyTest, SaveReplacesTheFileInOneStepOrNotAtAll) {
  const fs::path folder = fs::temp_directory_path() / "atomic";
  fs::create_directories(folder);
  const fs::path path = folder / "state.dat";
  const fs::path temporary = path.string() + CLruEvictionPolicy::kTemporarySuffix;
  CLruEvictionPolicy policy;
  // Twenty collections of one item make a file of 4 + 20 * (4 + 8) = 244 bytes, well over the 16
  // bytes that the "disk full" row allows.
  for (DWORD i = 1; i <= 20; ++i) policy.OnStored(i, i, "");
  const fs::path full = WriteFile("full.dat", {});
  // Saved without a limit, this file serves as the expected content for the rows that succeed.
  ASSERT_TRUE(policy.Save(full.string()));

  const struct {
    const char* name;
    bool diskFull;
    bool leftover;  // an unfinished save left a link to another file
  } rows[] = {
      {"saved", false, false},
      {"disk full", true, false},
      {"leftover of a crash", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Names left by the previous row go first; creating the hard link or the symbolic link would
    // fail on a name that exists.
    fs::remove(path);
    fs::remove(temporary);
    fs::remove(folder / "before.dat");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kGolden.data()), kGolden.size());
    // A second name for the old file shows whether it was rewritten in place.
    fs::create_hard_link(path, folder / "before.dat");
    const fs::path other = WriteFile("other.dat", {1, 2, 3});
    // A save that wrote through this link would change other.dat. Unlinking the temporary name
    // removes the link and leaves its target alone.
    if (row.leftover) fs::create_symlink(other, temporary);
    zbtest::CLogCapture log;
    bool saved = false;
    {
      // The optional lets one row alone set the limit, and the end of the block lifts it before
      // the files are read and checked.
      std::optional<CFileSizeLimit> limit;
      if (row.diskFull) limit.emplace(16);
      saved = policy.Save(path.string());
    }
    EXPECT_EQ(saved, !row.diskFull);
    EXPECT_EQ(ReadFile(path), row.diskFull ? kGolden : ReadFile(full));
    // A rename gives the path a new file and leaves the old one under its second name; writing in
    // place would have changed both.
    EXPECT_EQ(ReadFile(folder / "before.dat"), kGolden);
    // symlink_status looks at the name itself; following a link could report a dangling leftover
    // as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(ReadFile(other), (Bytes{1, 2, 3}));
    if (!row.diskFull) {
      // The file gets mode 0600 when it is created, and the rename carries that mode over to the
      // final name.
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(log.Lines().size(), row.diskFull ? 1u : 0u);
  }
}

// After the two stores, collection 1 has item 2 in front of item 1, and the hit swaps them.
// Collection 2 was created later, so both items of 1 are evicted before it, although (2, 1) was
// stored before (1, 1) was last used.
TEST(LruEvictionPolicyTest, UseReordersItemsButCollectionsKeepTheirCreationOrder) {
  CLruEvictionPolicy policy;
  policy.OnStored(1, 1, "");
  policy.OnStored(1, 2, "");
  policy.OnStored(2, 1, "");
  policy.OnHit(1, 1);              // (1,1) to the front of collection 1, which stays oldest
  policy.OnMiss(1, 2);             // nothing
  policy.OnStoreFailed(3, 3, "");  // nothing
  policy.OnHit(2, 1);              // a lone item: its collection is re-created at the front
  EXPECT_EQ(Drain(policy), (std::vector<Pair>{{1, 2}, {1, 1}, {2, 1}}));

  // Drain has left the policy empty, so the same object serves for the removal cases.
  policy.OnStored(1, 1, "");
  policy.OnStored(2, 1, "");
  policy.OnStored(2, 2, "");
  policy.OnCollectionRemoved(2);
  policy.OnCollectionRemoved(8);  // unknown: ignored
  policy.OnRemoved(8, 8);
  // One call has taken both items of collection 2, and the calls for the unknown collection 8 have
  // changed nothing.
  EXPECT_EQ(Drain(policy), (std::vector<Pair>{{1, 1}}));
  policy.OnStored(4, 4, "");
  policy.OnCleared();
  Pair victim;
  EXPECT_FALSE(policy.PeekVictim(victim));
}

}  // namespace
