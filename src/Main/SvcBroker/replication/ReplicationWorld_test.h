// Test fixture for the replication components that write through the stores:
// the stores' world (StoreFixture: a real database, the caches, the broker's
// events recording into `journal`), the fake service on loopback with this
// client ("Me") and another member ("Other") registered, a session signing
// for this client, the main thread's queue of posted calls, and the local
// replicator on that session.
//
// Events are posted, never fired: the journal stays empty until the test
// runs the posted calls (RunPosted), as the main thread's loop would.
//
// The test thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FakeService.h"
#include "TestPki.h"
#include "base/MainThreadPoster.h"
#include "base/QueuedPoster_test.h"
#include "base/RegistryKey.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "replication/LocalReplicator.h"
#include "stores/StoreFixture_test.h"

namespace zbtest {

class ReplicationWorldFixture : public StoreFixture {
 protected:
  static void SetUpTestSuite() {
    StoreFixture::SetUpTestSuite();
    TestPki::Shared().TrustForProcess();
  }

  ReplicationWorldFixture() {
    fake = std::make_unique<FakeService>();
    CRegistryKey machine;
    if (!machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, true) ||
        !machine.WriteDWORD("ServerPort", fake->DataPort())) {
      throw std::runtime_error("server port not set");
    }
    me = fake->AddClient("Me");
    other = fake->AddClient("Other");
    session = NewFakeServiceSession(*fake, me);
    local = std::make_shared<CLocalReplicator>(session);
  }

  // Runs the calls posted so far, as the main thread's loop does, and
  // returns the journal lines they added.
  Journal RunPosted() {
    const size_t before = journal.size();
    m_poster.RunPosted();
    return Journal(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end());
  }

  // A loop row of this client's: `loopId` here, `serverLoopId` there.
  void StoreLoop(ULONG loopId, ULONG serverLoopId, bool nowPlaying = true, SHORT loopType = 2) {
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, OWNER_NAME, NOW_PLAYING, LOOP_TYPE, USER_CATEGORY, "
        "MODIFIED_DATE) VALUES(" +
        std::to_string(loopId) + ", " + std::to_string(serverLoopId) + ", 'Holidays', 'Other', " +
        (nowPlaying ? "1" : "0") + ", " + std::to_string(loopType) + ", 'Family', 1000)");
  }
  // A frame row of loop `loopId`.
  void StoreFrame(ULONG loopId, ULONG frameId, ULONG serverFrameId, const std::string& caption = "stored") {
    Sql("INSERT INTO ZB_TAB_FRAME(LOCAL_ID, LOOP_ID, FRAME_ID, CAPTION, VIEW_COUNT) VALUES(" + std::to_string(frameId) +
        ", " + std::to_string(loopId) + ", " + std::to_string(serverFrameId) + ", '" + caption + "', 5)");
  }
  // One text column of the first row `sql` selects; "<none>" without a row.
  std::string Text(const std::string& sql) {
    auto rows = DataSource()->GetConnection()->createStatement()->executeQuery(sql.c_str());
    return rows->next() ? rows->getString(1) : "<none>";
  }

  // The files the replication side left in the user's temporary folder
  // ("ZB...").
  static std::vector<std::string> TemporaryFiles() { return TemporaryFilesNamed("ZB"); }

  std::unique_ptr<FakeService> fake;
  FakeService::Credentials me;
  FakeService::Credentials other;
  std::shared_ptr<CSessionPolicy> session;
  std::shared_ptr<CLocalReplicator> local;

 private:
  CQueuedPoster m_poster;
};

}  // namespace zbtest
