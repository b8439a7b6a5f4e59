// The seeded replication simulation: the user's changes made through the
// stores, the real replication queue and thread, the replicators, failure
// handler and request stash, against the fake service on loopback, while a
// schedule drawn from a seed injects the service's faults, takes the network
// away, restarts the replication manager and crashes it: at any moment of
// its thread, the database is taken as it stands, the manager ends without
// its stop, the posted events are lost and the database is put back as it
// was taken, as a killed process leaves it. After each schedule everything
// is allowed to settle, and the invariants are checked:
//   - no change lost: every loop, photo and comment kept locally is on the
//     service, under the id the local row holds, with the newest caption;
//   - none applied twice: the service holds no item the user has not got,
//     but for a creation whose answer a network cut or a crash lost (no
//     client can tell it was made without a request id);
//   - per-object order kept: the renames of one loop reach the service in
//     the order they were made (a rename replaced while it waited is
//     skipped, never reordered);
//   - the stash round trip is exact: what a restart restores is, key for key
//     and in order, what the stop saved or the crash left in the stash.
// A failing seed prints itself and its schedule, and runs again alone with
// ZB_SIM_SEED=<seed>; ZB_SIM_SEEDS=<count> runs that many seeds from 1 by
// hand. CI runs the few seeds of kCiSeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ImageTestFiles.h"
#include "ipc/IpcTestFixtures_test.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "net/Connectivity.h"
#include "protocol/SessionPolicyNetwork.h"
#include "replication/ReplicaManager.h"
#include "replication/ReplicationWorld_test.h"
#include "replication/RequestStash.h"
#include "requests/RequestKeys.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"

namespace zbtest {
namespace {

// 267 removes the newest loop (a creation the service refused) while the
// next loop is created: the id the removal freed must not be handed out again.
// 4 rotates the key and, under the thread sanitizer's timing, sometimes loses
// the answer that names the new key (the connection ends as it is sent): the
// client must still come to sign with it, as the service names it again.
constexpr uint32_t kCiSeeds[] = {1, 2, 3, 4, 5, 267};
constexpr int kSteps = 48;
// The chance of a crash before each step, in percent.
constexpr uint32_t kCrashPercent = 5;
// How many of the log's last lines a failing seed prints.
const size_t kLogTail =
    std::getenv("ZB_SIM_LOG_LINES") ? std::strtoul(std::getenv("ZB_SIM_LOG_LINES"), nullptr, 10) : 40;
constexpr char kLoopRefused[] = "SystemMessage(Failed to create loop";
constexpr char kCreateLoopRoute[] = "POST /clients/*/loops/incoming";
constexpr char kUpdateLoopRoute[] = "PUT /clients/*/loops/*/info";
constexpr char kUploadRoute[] = "POST /clients/*/loops/*/frames/incoming";
constexpr char kUpdateFrameRoute[] = "PUT /clients/*/loops/*/frames/*";
constexpr char kCommentRoute[] = "POST /clients/*/loops/*/comments/incoming";

std::vector<uint32_t> SeedsToRun() {
  if (const char* one = std::getenv("ZB_SIM_SEED")) return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
  if (const char* count = std::getenv("ZB_SIM_SEEDS")) {
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1, n = static_cast<uint32_t>(std::strtoul(count, nullptr, 10)); seed <= n; ++seed) {
      seeds.push_back(seed);
    }
    return seeds;
  }
  return std::vector<uint32_t>(std::begin(kCiSeeds), std::end(kCiSeeds));
}

class SimRun;

class ReplicationSim : public ReplicationWorldFixture {
 protected:
  friend class SimRun;

  void SetUp() override {
    SetConnectivityProbeForTesting([this] { return m_online.load(); });
    SetServerListPauseForTesting([](DWORD) {});
    const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(16, 12);
    m_image = std::filesystem::temp_directory_path() / "photo.jpg";
    std::ofstream(m_image, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  void TearDown() override {
    CloseManager();
    m_manager.reset();
    UseQueue(nullptr);
    SetServerListPauseForTesting(nullptr);
    SetConnectivityProbeForTesting({});
  }

  // A manager as the server module makes one, with the real components it
  // makes itself; what its stash restores is noted in `restored`.
  void StartManager() {
    m_manager = std::make_shared<CReplicaManager>();
    UseQueue(m_manager);
    m_manager->SetWaitLimit(2);
    restored.clear();
    m_manager->SetStashedRequestLoader([this](CReplicaManager& queue) {
      CRequestStash::LoadAll(queue);
      // Before the thread starts: the queue holds what was restored.
      for (const ReplicationQueueItem& item : queue.GetQueuedRequests()) restored.push_back(item.key);
    });
    m_manager->Start(session, DataSource());
    m_open = true;
  }
  // Closes the manager; the keys it still held are what it stashed.
  std::vector<std::string> CloseManager() {
    std::vector<std::string> keys;
    if (!m_manager || !m_open) return keys;
    m_manager->Close();
    m_open = false;
    for (const ReplicationQueueItem& item : m_manager->GetQueuedRequests()) keys.push_back(item.key);
    RunPosted();
    return keys;
  }
  // Ends the manager as a killed process ends: the database as `snapshot`
  // holds it, nothing saved at a stop, the events not yet delivered lost.
  // The reports of a loop refused for good among them go to `lostReports`.
  void CrashManager(const std::filesystem::path& snapshot) {
    UseQueue(nullptr);
    m_manager.reset();
    m_open = false;
    const Journal lost = RunPosted();
    journal.resize(journal.size() - lost.size());
    auto connection = DataSource()->GetConnection();
    auto statement = connection->createStatement();
    statement->executeUpdate(("ATTACH DATABASE '" + snapshot.string() + "' AS taken").c_str());
    statement = connection->createStatement();
    statement->executeUpdate("BEGIN");
    for (const char* table : {"ZB_TAB_LOOP", "ZB_TAB_FRAME", "ZB_TAB_SUBSCRIBER", "ZB_TAB_CONTACT", "ZB_TAB_COMMENTS",
                              "ZB_TAB_AD_FRAME", "ZB_TAB_REQUEST_STASH"}) {
      connection->createStatement()->executeUpdate((std::string("DELETE FROM main.") + table).c_str());
      connection->createStatement()->executeUpdate(
          (std::string("INSERT INTO main.") + table + " SELECT * FROM taken." + table).c_str());
    }
    connection->createStatement()->executeUpdate("COMMIT");
    connection->createStatement()->executeUpdate("DETACH DATABASE taken");
    std::filesystem::remove(snapshot);
    for (const std::string& line : lost) {
      if (line.rfind(kLoopRefused, 0) == 0) lostReports.push_back(line);
    }
  }

  std::atomic<bool> m_online{true};
  std::filesystem::path m_image;
  std::shared_ptr<CReplicaManager> m_manager;
  bool m_open = false;
  std::vector<std::string> restored;
  std::vector<std::string> lostReports;
};

// One run of a seed: its schedule as it is drawn, the changes it makes, and
// what it must find at the end.
class SimRun {
 public:
  // The crashes are drawn from a stream of their own, so that a seed's
  // other steps are those it had before crashes were drawn.
  SimRun(ReplicationSim& world, uint32_t seed) : m_world(world), m_random(seed), m_crashRandom(seed ^ 0x5eedc4a5u) {}

  // Draws and plays the whole schedule.
  void Play() {
    for (int step = 0; step < kSteps && !testing::Test::HasFatalFailure(); ++step) {
      if (m_crashRandom() % 100 < kCrashPercent) Crash();
      const uint32_t roll = Draw(100);
      if (roll < 22 || m_loops.empty()) {
        CreateLoop();
      } else if (roll < 40) {
        RenameLoop();
      } else if (roll < 55) {
        CreateFrame();
      } else if (roll < 63) {
        RenameFrame();
      } else if (roll < 73) {
        CreateComment();
      } else if (roll < 85) {
        InjectFault();
      } else if (roll < 90) {
        ToggleNetwork();
      } else if (roll < 95) {
        Restart();
      } else {
        Note("settle");
        Settle();
      }
      m_world.RunPosted();
    }
  }

  // Brings everything back and waits until the queue is empty.
  void Settle() {
    m_world.fake->ClearFaults();
    for (const std::string& address : m_world.fake->DataAddresses()) m_world.fake->SetDataAddressDown(address, false);
    m_world.m_online = true;
    m_networkDown = false;
    ASSERT_TRUE(WaitUntil([&] { return m_world.m_manager->GetQueuedRequests().empty(); }))
        << "the queue never drained: " << m_world.m_manager->GetQueuedRequests().size() << " left";
    m_world.RunPosted();
  }

  void CheckInvariants() {
    FakeService& fake = *m_world.fake;
    // Each loop, photo and comment kept locally is on the service as it is
    // here, and the service has nothing else but second copies.
    std::map<uint32_t, std::string> here, there;
    const auto localLoops = Rows("SELECT LOCAL_ID, LOOP_ID, CAPTION FROM ZB_TAB_LOOP", 3);
    for (const auto& [loopId, loop] : localLoops) {
      const Loop* made = FindLoop(std::stoul(loopId));
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(loop[2], made->newest) << "the user's last rename is kept";
      here[std::stoul(loop[1])] = loop[2];
    }
    for (uint32_t loopId : fake.GetSubscriptions(m_world.me.clientId)) there[loopId] = fake.GetLoop(loopId)->name;
    CompareItems("loop", here, there);
    for (const auto& [loopId, loop] : localLoops) {
      const Loop* made = FindLoop(std::stoul(loopId));
      const uint32_t serverLoop = std::stoul(loop[1]);
      here.clear();
      there.clear();
      for (const auto& [frameId, frame] :
           Rows("SELECT LOCAL_ID, FRAME_ID, CAPTION FROM ZB_TAB_FRAME WHERE LOOP_ID = " + loopId, 3)) {
        const auto newest = made->frameCaptions.find(std::stoul(frameId));
        if (newest != made->frameCaptions.end()) {
          EXPECT_EQ(frame[2], newest->second) << "the user's last rename is kept";
        }
        here[std::stoul(frame[1])] = frame[2];
      }
      for (const FakeFrame& frame : fake.GetFrames(serverLoop)) there[frame.id] = frame.caption;
      // A loop refused for good whose undo a crash cut short is sent again,
      // but the images of its photos went with the undo's first steps: the
      // user was told the loop failed, and those photos stay here only.
      if (m_crashes > 0 && WasRefused(made->name)) {
        for (auto item = here.begin(); item != here.end();)
          item = item->first == 0 ? here.erase(item) : std::next(item);
      }
      CompareItems("photo", here, there);
      here.clear();
      there.clear();
      for (const auto& [commentId, comment] :
           Rows("SELECT LOCAL_ID, COMMENT_ID, COMMENT_TEXT FROM ZB_TAB_COMMENTS WHERE LOOP_ID = " + loopId, 3)) {
        here[std::stoul(comment[1])] = comment[2];
      }
      for (const FakeComment& comment : fake.GetComments(serverLoop)) there[comment.id] = comment.text;
      CompareItems("comment", here, there);
    }
    // A creation whose answer a network cut lost is sent again, and the
    // service, which cannot tell, keeps both: the design allows one such
    // copy per cut, no more.
    if (!m_copies.empty())
      std::cout << "Second copies after lost answers: " << testing::PrintToString(m_copies) << "\n";
    // A crash loses the answer to what was on its way, and the creations
    // answered between the moment the database was taken and the thread's end.
    EXPECT_LE(m_copies.size(), static_cast<size_t>(m_cuts + m_crashAnswersLost)) << testing::PrintToString(m_copies);
    if (m_crashes > 0) {
      std::cout << "Crashes: " << m_crashes << ", creations answered in their windows: " << m_crashAnswersLost
                << ", second copies: " << m_copies.size() << "\n";
    }
    // Every loop gone here was refused for good, and its user was told,
    // unless a crash took the report with it.
    // A crash between the report and the undo leaves the loop, which the
    // next start sends again.
    int reported = 0;
    for (const std::string& line : m_world.journal) {
      if (line.rfind(kLoopRefused, 0) == 0) ++reported;
    }
    const int undone = static_cast<int>(m_loops.size() - localLoops.size());
    EXPECT_LE(reported, undone + m_crashes) << "each loop reported was undone";
    EXPECT_LE(undone, reported + static_cast<int>(m_world.lostReports.size())) << "each loop undone was reported";
    EXPECT_LE(undone, m_loopsInjectedToFail) << "only the loops the service refused for good were undone";

    // The renames of each loop reached the service in the order they were made.
    ASSERT_EQ(fake.DroppedRequests(), 0u) << "the request log is too short for the order check";
    const std::regex rename("loop(\\d+)r(\\d+)");
    std::map<std::string, int> lastRename;
    for (const FakeRequest& request : fake.Requests(kUpdateLoopRoute)) {
      std::smatch match;
      if (request.status != 200 || !std::regex_search(request.body, match, rename)) continue;
      const int number = std::stoi(match[2]);
      auto last = lastRename.find(match[1]);
      // The same rename twice is one update sent again, or two updates that
      // both sent the newest stored caption.
      if (last != lastRename.end()) {
        EXPECT_LE(last->second, number) << "loop" << match[1] << " renamed out of order";
      }
      lastRename[match[1]] = number;
    }
  }

  const std::string& Schedule() const { return m_schedule; }

  // Whether the user was told the loop named `name` was refused (the report
  // delivered, or lost with a crash).
  bool WasRefused(const std::string& name) const {
    const std::string quoted = std::string(kLoopRefused) + " \"" + name;
    for (const auto* lines : {&m_world.journal, &m_world.lostReports}) {
      for (const std::string& line : *lines) {
        if (line.rfind(quoted, 0) == 0) return true;
      }
    }
    return false;
  }

 private:
  // `here` maps the service ids kept locally to their texts, `there` the
  // service's own. Nothing kept here may be missing there or differ; what
  // is there besides must be a copy of something the user made.
  void CompareItems(const char* kind, const std::map<uint32_t, std::string>& here,
                    const std::map<uint32_t, std::string>& there) {
    for (const auto& [id, text] : here) {
      SCOPED_TRACE(std::string(kind) + " " + text);
      EXPECT_NE(id, 0u) << "never reached the service";
      const auto found = there.find(id);
      if (found == there.end()) {
        ADD_FAILURE() << "not on the service";
      } else {
        EXPECT_EQ(found->second, text) << "the service's text is the one kept here";
      }
    }
    for (const auto& [id, text] : there) {
      if (here.count(id)) continue;
      EXPECT_TRUE(m_given.count(text)) << kind << " " << id << " \"" << text << "\" was never made here";
      m_copies.push_back(std::string(kind) + " " + std::to_string(id) + " " + text);
    }
  }

  struct Loop {
    ULONG id;
    std::string name;  // "loop07"; renames are "loop07r03"
    int renames = 0;
    std::string newest;  // the caption the user gave it last
    std::vector<ULONG> frames;
    std::map<ULONG, std::string> frameCaptions;  // the newest of each photo
  };
  const Loop* FindLoop(ULONG loopId) const {
    for (const Loop& loop : m_loops) {
      if (loop.id == loopId) return &loop;
    }
    return nullptr;
  }

  uint32_t Draw(uint32_t below) { return static_cast<uint32_t>(m_random() % below); }
  void Note(const std::string& step) { m_schedule += step + "\n"; }

  // The rows of `sql`, keyed by their first column, with every column as text.
  std::vector<std::pair<std::string, std::vector<std::string>>> Rows(const std::string& sql, int columns) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    auto result = m_world.DataSource()->GetConnection()->createStatement()->executeQuery(sql.c_str());
    while (result->next()) {
      std::vector<std::string> row;
      for (int i = 1; i <= columns; ++i) row.push_back(result->getString(i));
      rows.emplace_back(row[0], row);
    }
    return rows;
  }

  // A change the store refuses is not a failure of the simulation: offline
  // with a full queue, or an item the failure handler already undid.
  template <typename Change>
  void Try(const std::string& step, Change change) {
    Note(step);
    try {
      change();
    } catch (const CServiceException& e) {
      Note("  refused: " + std::to_string(e.code));
    }
  }

  void CreateLoop() {
    auto loop = std::make_shared<CLoopItem>();
    char name[16];
    std::snprintf(name, sizeof name, "loop%02d", m_nextLoop++);
    m_given.insert(name);
    loop->CAPTION = name;
    loop->COLLABORATIVE = loop->COMMENTABLE = true;
    Try(std::string("create ") + name, [&] {
      m_loopStore.CreateLoop(loop, true);
      if (const Loop* earlier = FindLoop(loop->LOCAL_ID)) {
        CRegistryKey record;
        record.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\General", KEY_READ, false);
        ADD_FAILURE() << name << " took the local id " << loop->LOCAL_ID << " of " << earlier->name << "; newest "
                      << record.ReadDWORD("NewlyCreatedLoopLocalID", 0) << ", removed "
                      << record.ReadDWORD("DeletedLoopLocalID", 0);
      }
      m_loops.push_back({loop->LOCAL_ID, name, 0, name, {}, {}});
    });
  }
  Loop& AnyLoop() { return m_loops[Draw(static_cast<uint32_t>(m_loops.size()))]; }
  void RenameLoop() {
    Loop& loop = AnyLoop();
    char name[24];
    std::snprintf(name, sizeof name, "%sr%02d", loop.name.c_str(), ++loop.renames);
    m_given.insert(name);
    Try(std::string("rename ") + loop.name + " to " + name, [&] {
      auto item = std::make_shared<CLoopItem>();
      m_loopStore.GetLoopById(loop.id, item);
      item->CAPTION = name;
      m_loopStore.UpdateLoop(item, true);
      loop.newest = name;
    });
  }
  void CreateFrame() {
    Loop& loop = AnyLoop();
    const std::string caption = loop.name + "-photo" + std::to_string(m_nextFrame++);
    m_given.insert(caption);
    Try("photo " + caption, [&] {
      auto frame = std::make_shared<CFrameItem>();
      frame->LOOP_ID = loop.id;
      frame->CAPTION = caption;
      m_frameStore.CreateFrame(frame, m_world.m_image.string(), m_world.m_image.string(), true);
      loop.frames.push_back(frame->LOCAL_ID);
      loop.frameCaptions[frame->LOCAL_ID] = caption;
    });
  }
  void RenameFrame() {
    Loop& loop = AnyLoop();
    if (loop.frames.empty()) return CreateFrame();
    const ULONG frameId = loop.frames[Draw(static_cast<uint32_t>(loop.frames.size()))];
    const std::string caption = loop.name + "-renamed" + std::to_string(m_nextFrame++);
    m_given.insert(caption);
    Try("rename photo " + std::to_string(frameId) + " to " + caption, [&] {
      auto frame = std::make_shared<CFrameItem>();
      m_frameStore.GetFrameById(loop.id, frameId, frame);
      frame->CAPTION = caption;
      m_frameStore.UpdateFrame(frame, true);
      loop.frameCaptions[frameId] = caption;
    });
  }
  void CreateComment() {
    Loop& loop = AnyLoop();
    if (loop.frames.empty()) return CreateFrame();
    const ULONG frameId = loop.frames[Draw(static_cast<uint32_t>(loop.frames.size()))];
    const std::string text = "comment" + std::to_string(m_nextComment++);
    m_given.insert(text);
    Try(text + " on photo " + std::to_string(frameId), [&] {
      auto comment = std::make_shared<CCommentItem>();
      comment->LOOP_ID = loop.id;
      comment->FRAME_ID = frameId;
      comment->COMMENT_TEXT = text;
      m_commentStore.CreateComment(comment, true);
    });
  }

  void InjectFault() {
    static const char* const kRoutes[] = {kCreateLoopRoute, kUpdateLoopRoute, kUploadRoute, kUpdateFrameRoute,
                                          kCommentRoute};
    const char* route = kRoutes[Draw(5)];
    FakeService& fake = *m_world.fake;
    switch (Draw(6)) {
      case 0:
        Note(std::string("busy: ") + route);
        fake.InjectFault(route, FakeFault::RetryLater("0"));
        break;
      case 1:
        Note(std::string("conflict: ") + route);
        fake.InjectFault(route, FakeFault::Conflict(true, false));
        break;
      case 2:
        Note(std::string("conflict with a new key: ") + route);
        fake.InjectFault(route, FakeFault::Conflict(true, true));
        break;
      case 3:
        Note(std::string("dropped connection: ") + route);
        fake.InjectFault(route, FakeFault::Drop());
        break;
      case 4: {
        const std::string& address = fake.DataAddresses()[Draw(3)];
        Note("refused connections at " + address);
        ++m_cuts;
        fake.SetDataAddressDown(address, true);
        break;
      }
      default:
        // A refusal for good, of a loop's creation only: the loop is
        // undone here and reported, and its dependants are dropped.
        Note("error object for the next loop creation");
        fake.InjectFault(kCreateLoopRoute, FakeFault::ErrorObject(500, 42, "Refused", "by the simulation"));
        ++m_loopsInjectedToFail;
        break;
    }
  }
  // Whether the item a request's key names is still stored.
  bool ItemStored(const std::string& key) {
    static const std::regex form("/(LoopItem|FrameItem|CommentItem)/\\w+/(\\d+)(?:/(\\d+))?(?:/(\\d+))?");
    std::smatch ids;
    if (!std::regex_match(key, ids, form)) return true;
    std::string sql = "SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + ids[2].str();
    if (ids[1] == "FrameItem") {
      sql = "SELECT LOCAL_ID FROM ZB_TAB_FRAME WHERE LOOP_ID = " + ids[2].str() + " AND LOCAL_ID = " + ids[3].str();
    } else if (ids[1] == "CommentItem") {
      sql = "SELECT LOCAL_ID FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = " + ids[4].str();
    }
    return !Rows(sql, 1).empty();
  }

  void ToggleNetwork() {
    m_networkDown = !m_networkDown;
    Note(m_networkDown ? "offline" : "online");
    if (m_networkDown) ++m_cuts;
    for (const std::string& address : m_world.fake->DataAddresses()) {
      m_world.fake->SetDataAddressDown(address, m_networkDown);
    }
    m_world.m_online = !m_networkDown;
  }
  // A kill at whatever moment the replication thread is at: the database as
  // it stands now is what the next start finds.
  void Crash() {
    Note("crash");
    ++m_crashes;
    const std::filesystem::path snapshot =
        std::filesystem::temp_directory_path() / ("crash" + std::to_string(m_crashes) + ".db");
    std::filesystem::remove(snapshot);
    const size_t before = m_world.fake->Requests().size();
    m_world.DataSource()->GetConnection()->createStatement()->executeUpdate(
        ("VACUUM INTO '" + snapshot.string() + "'").c_str());
    m_world.CrashManager(snapshot);
    // The request on its way when the database was taken, and any the
    // thread sent before it ended, may have made their item without the
    // database keeping its id.
    const std::vector<FakeRequest> requests = m_world.fake->Requests();
    for (size_t i = before > 0 ? before - 1 : 0; i < requests.size(); ++i) {
      const FakeRequest& request = requests[i];
      const bool creation =
          request.route == kCreateLoopRoute || request.route == kUploadRoute || request.route == kCommentRoute;
      if (creation && request.status == 201) ++m_crashAnswersLost;
    }
    const std::vector<std::string> left = StashedKeys();
    m_world.StartManager();
    EXPECT_EQ(m_world.restored, left) << "the stash gives back what the crash left, in order";
  }
  // The keys of the stash's rows as a start rebuilds them: in order, each
  // key once in the place of its last row, only while its item is stored.
  std::vector<std::string> StashedKeys() {
    std::vector<std::string> keys;
    for (const auto& [id, row] : Rows("SELECT LOCAL_ID, REQUEST_ID, VALUE_1, VALUE_2 FROM ZB_TAB_REQUEST_STASH "
                                      "ORDER BY LOCAL_ID",
                                      4)) {
      const ULONG first = std::stoul(row[2]);
      const ULONG second = std::stoul(row[3]);
      const std::string& kind = row[1];
      std::string key;
      if (kind == "CreateLoop") key = CreateLoopKey(first);
      if (kind == "UpdateLoop") key = UpdateLoopKey(first);
      std::string path;
      // An upload whose image left its cache has nothing to send.
      if (kind == "CreateFrame") {
        if (!m_world.thumbCache.Find(first, second, path)) continue;
        key = CreateFrameKey(first, second);
      }
      if (kind == "UpdateFrame") key = UpdateFrameKey(first, second);
      if (kind == "SetFrameImage") {
        if (!m_world.zoomCache.Find(first, second, path)) continue;
        key = SetFrameImageKey(first, second);
      }
      if (kind == "CreateComment") {
        const auto frame =
            Rows("SELECT FRAME_ID, LOCAL_ID FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = " + std::to_string(second), 2);
        if (frame.empty()) continue;
        key = CreateCommentKey(first, std::stoul(frame[0].first), second);
      }
      EXPECT_FALSE(key.empty()) << "a row of a kind the simulation does not make: " << kind;
      keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
      if (ItemStored(key)) keys.push_back(key);
    }
    return keys;
  }
  void Restart() {
    Note("restart");
    const std::vector<std::string> saved = m_world.CloseManager();
    // Each request comes back once, in its place; of two with one key (one
    // was running when the other was queued) the later stands for both,
    // since both are rebuilt from the same stored item. A request whose item
    // is gone has nothing to rebuild from and stays behind: a photo added
    // while its loop's creation was being undone.
    std::vector<std::string> expected;
    for (size_t i = 0; i < saved.size(); ++i) {
      if (std::find(saved.begin() + static_cast<std::ptrdiff_t>(i) + 1, saved.end(), saved[i]) == saved.end() &&
          ItemStored(saved[i])) {
        expected.push_back(saved[i]);
      }
    }
    m_world.StartManager();
    EXPECT_EQ(m_world.restored, expected) << "the stash gives back what the stop saved, in order";
  }

  ReplicationSim& m_world;
  std::mt19937 m_random;
  std::mt19937 m_crashRandom;
  std::string m_schedule;
  CLoopManagerImpl m_loopStore;
  CFrameManagerImpl m_frameStore;
  CCommentLogImpl m_commentStore;
  std::vector<Loop> m_loops;
  int m_nextLoop = 0;
  int m_nextFrame = 0;
  int m_nextComment = 0;
  bool m_networkDown = false;
  // Refusals for good injected for a loop's creation; each is used or
  // cleared unused when the run settles.
  int m_loopsInjectedToFail = 0;
  // Every text the user gave an item, at its creation or later.
  std::set<std::string> m_given;
  // Cuts of the network under requests on their way: outages and refused
  // addresses.
  int m_cuts = 0;
  int m_crashes = 0;
  // Creations the service answered between a crash's database and its end.
  int m_crashAnswersLost = 0;
  std::vector<std::string> m_copies;
};

class ReplicationSimSeed : public ReplicationSim, public testing::WithParamInterface<uint32_t> {};

TEST_P(ReplicationSimSeed, KeepsEveryInvariant) {
  const uint32_t seed = GetParam();
  StartManager();
  SimRun run(*this, seed);
  run.Play();
  if (!HasFatalFailure()) run.Settle();
  if (!HasFatalFailure()) run.CheckInvariants();
  if (HasFailure()) {
    const std::vector<std::string> lines = log.Texts();
    std::string tail;
    for (size_t i = lines.size() > kLogTail ? lines.size() - kLogTail : 0; i < lines.size(); ++i)
      tail += lines[i] + "\n";
    ADD_FAILURE() << "seed " << seed << " (run it alone with ZB_SIM_SEED=" << seed << "), schedule:\n"
                  << run.Schedule() << "the log's last lines:\n"
                  << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplicationSimSeed, testing::ValuesIn(SeedsToRun()),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zbtest
