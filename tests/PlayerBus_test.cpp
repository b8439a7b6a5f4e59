// The popup reaches the player in a process of its own: the fake player
// publishes its automation object on a private session bus (or the bus
// starts it from an activation file), and the popup's gestures arrive there
// as calls by dispatch id. This process's class table has no player, so
// every call crosses the bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "com/ClassTable.h"
#include "ipc/IpcAutomation.h"
#include "ipc/IpcTestFixtures_test.h"
#include "tray/NewsItem.h"
#include "tray/PlayerAutomation.h"
#include "tray/PopupFixture_test.h"

namespace {

namespace fs = std::filesystem;

constexpr ULONG kLoop = 7;
// What the fake player records of a call: dispatch id, locale, call kind
// (DISPATCH_METHOD), then the arguments.
constexpr char kCallHead[] = " 2048 1";

// The fake player, started by the test; it ends with the object.
class CFakePlayerProcess : public zbtest::CTestServerProcess {
 public:
  explicit CFakePlayerProcess(std::vector<std::string> options)
      : CTestServerProcess(Command(std::move(options)), "ZB_FAKE_PLAYER_BUS_NAME", "") {}

 private:
  static std::vector<std::string> Command(std::vector<std::string> options) {
    std::vector<std::string> command{ZB_FAKE_PLAYER_BINARY, "--ready-fd", std::to_string(kAddressFd)};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }
};

class PlayerBusTest : public zbtest::PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    ASSERT_NE(CLSIDFromProgID(kPlayerProgId, &m_unused), S_OK) << "the player must not be in this process";
    StartBus();
  }
  void TearDown() override {
    StopBusStartedPlayer();
    m_bus.reset();
    PopupFixture::TearDown();
  }

  // A fresh private bus, which reads the activation files there are now.
  void StartBus() {
    StopBusStartedPlayer();
    m_bus.reset();
    m_bus.emplace();
    if (!m_bus->IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  // Installs (or, with an empty command, removes) the activation file for
  // the player's bus name, as the player's installation would.
  static void WriteActivationFile(const std::string& command) {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "dbus-1" / "services";
    const fs::path file = folder / (IpcAutomationBusName(kPlayerProgId) + ".service");
    if (command.empty()) {
      fs::remove(file);
      return;
    }
    fs::create_directories(folder);
    std::ofstream(file) << "[D-BUS Service]\nName=" << IpcAutomationBusName(kPlayerProgId) << "\nExec=" << command
                        << "\n";
  }

  // A player the bus started is the bus's child, not the test's: it is
  // asked to end here.
  static void StopBusStartedPlayer() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return;
    sd_bus_creds* creds = nullptr;
    pid_t pid = -1;
    if (sd_bus_get_name_creds(bus, IpcAutomationBusName(kPlayerProgId).c_str(), SD_BUS_CREDS_PID, &creds) >= 0) {
      sd_bus_creds_get_pid(creds, &pid);
    }
    sd_bus_creds_unref(creds);
    sd_bus_flush_close_unref(bus);
    if (pid > 0) ::kill(pid, SIGTERM);
  }

  // The calls the fake player recorded since the last look.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    std::ifstream in(m_record);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    fs::remove(m_record);
    return calls;
  }

  const std::string m_record = (fs::path(std::getenv("XDG_DATA_HOME")) / "player-calls.txt").string();
  std::optional<zbtest::CPrivateSessionBus> m_bus;

 private:
  CLSID m_unused{};
};

std::string Call(DISPID id, const std::string& arguments = "") { return std::to_string(id) + kCallHead + arguments; }

TEST_F(PlayerBusTest, DoubleClicksReachThePlayerInItsOwnProcessWithTheItemsIds) {
  CFakePlayerProcess player({"--record", m_record});
  ASSERT_TRUE(player.IsRunning());
  struct Row {
    const char* name;
    int kind;
    ULONG secondId;
    std::string call;
  } rows[] = {
      {"photo", NewsKindNewPhoto, 70, Call(PlayerDispIdOpenPhoto, " u:7 u:70")},
      {"comments", NewsKindNewComments, 71, Call(PlayerDispIdOpenComments, " u:7 u:71")},
      {"member", NewsKindNewMember, 0, Call(PlayerDispIdOpenLoop, " u:7")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_popup.AddItem(row.kind, "Ann", "what happened", 0, kLoop, row.secondId);
    DoubleClickEntry(0);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{row.call});
  }
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, CNotificationPopup::kTrayIconId, WM_LBUTTONDBLCLK));
  zbtest::PumpMessages();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{Call(PlayerDispIdShow)});
  EXPECT_EQ(boxes, std::vector<std::string>{});
}

TEST_F(PlayerBusTest, WhereThePlayerCannotBeFoundOrStartedTheUserIsTold) {
  struct Row {
    const char* name;
    std::string activation;  // the activation file's command; empty: none
    std::vector<std::string> boxes;
    std::vector<std::string> calls;
  } rows[] = {
      {"not installed, not running", "", {"Zembla Player Application is not registered"}, {}},
      {"installed, but its program is missing",
       "'" + (fs::path(std::getenv("XDG_DATA_HOME")) / "no-such-player").string() + "'",
       {"Unable to launch Zembla Player Application"},
       {}},
      {"installed and not running: the bus starts it",
       std::string("'") + ZB_FAKE_PLAYER_BINARY + "' --record '" + m_record + "'",
       {},
       {Call(PlayerDispIdOpenPhoto, " u:7 u:70")}},
  };
  m_popup.AddItem(NewsKindNewPhoto, "Ann", "New photo", 0, kLoop, 70);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteActivationFile(row.activation);
    StartBus();
    boxes.clear();
    DoubleClickEntry(0);
    EXPECT_EQ(boxes, row.boxes);
    EXPECT_EQ(TakeCalls(), row.calls);
  }
  WriteActivationFile("");
}

TEST_F(PlayerBusTest, APlayerThatFailsOrEndsDuringACallFailsTheOpenAtOnce) {
  m_popup.AddItem(NewsKindNewPhoto, "Ann", "New photo", 0, kLoop, 70);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    HRESULT result;
  } rows[] = {
      {"the player answers a failure", {"--answer", "0x80004005"}, E_FAIL},
      // The bus answers for the player that went; no time-out is waited for.
      {"the player ends during the call", {"--end-on", std::to_string(PlayerDispIdOpenPhoto)}, RPC_E_SERVER_DIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      CFakePlayerProcess player(row.options);
      ASSERT_TRUE(player.IsRunning());
      ComPtr<IDispatch> dispatch;
      ASSERT_EQ(ConnectToPlayer(&dispatch), EPlayerConnection::Connected);
      EXPECT_EQ(CallPlayer(dispatch.Get(), PlayerDispIdOpenPhoto, {kLoop, 70}), row.result);
    }
    CFakePlayerProcess player(row.options);
    ASSERT_TRUE(player.IsRunning());
    boxes.clear();
    DoubleClickEntry(0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Unable to open the photo"});
  }
}

}  // namespace
