/*
 * Runs the tray shell against a real but private session bus, with three parties on separate
 * connections. A fake watcher on its own thread records registrations, the tray and its icon's
 * window live on a UI thread, and the test thread plays the panel's host through m_host. Tests
 * usually start a watcher, call StartTray, wait for one registration and use the recorded address
 * to read properties or call methods. Work on the window or tray goes through m_ui.Run, while
 * results that cross connections are polled with WaitUntil. Without a private bus the tests are
 * skipped.
 */
#include "desktop/StatusNotifierTray.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/DesktopTestFixtures_test.h"
#include "ipc/IpcTestFixtures_test.h"
#include "ui/Icon.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CPrivateSessionBus;
using zbtest::CTrayOwner;
using zbtest::CUiThread;
using zbtest::WaitUntil;

// The session's watcher, on a connection and thread of its own: it owns the
// watcher's name and records what registers with it, as "sender/path".
class CFakeWatcher {
 public:
  // The object is added before the name is requested, so a registration sent as soon as the name
  // appears finds its handler. On failure m_bus ends up null and no thread starts, which IsRunning
  // reports.
  CFakeWatcher() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0), SD_BUS_VTABLE_END};
    if (sd_bus_open_user(&m_bus) < 0 ||
        sd_bus_add_object_vtable(m_bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable,
                                 this) < 0 ||
        sd_bus_request_name(m_bus, CStatusNotifierTray::kWatcherName, 0) < 0) {
      m_bus = sd_bus_flush_close_unref(m_bus);
      return;
    }
    m_thread = std::thread([this] {
      while (!m_stop) {
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
        // Waits at most 20000 microseconds, so the loop notices m_stop within about 20 ms even on
        // a silent bus.
        sd_bus_wait(m_bus, 20000);
      }
    });
  }
  CFakeWatcher(const CFakeWatcher&) = delete;
  CFakeWatcher& operator=(const CFakeWatcher&) = delete;
  // Leaves the bus, which takes its name with it.
  ~CFakeWatcher() {
    m_stop = true;
    // The thread must finish before the connection closes, as it uses m_bus without a lock. It is
    // not joinable when the constructor failed.
    if (m_thread.joinable()) m_thread.join();
    sd_bus_flush_close_unref(m_bus);
  }

  bool IsRunning() const { return m_bus != nullptr; }
  std::vector<std::string> GetItems() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
  }

 private:
  static int OnRegister(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<CFakeWatcher*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(call, "s", &service);
    if (r < 0) return r;
    // The path alone does not say which connection to call, so the sender is put in front: ":1.5"
    // and "/StatusNotifierItem/Icon1" give ":1.5/StatusNotifierItem/Icon1". ItemAddress splits it
    // again.
    const std::string item = std::string(sd_bus_message_get_sender(call)) + service;
    {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_items.push_back(item);
    }
    sd_bus_emit_signal(self->m_bus, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", "s", item.c_str());
    return sd_bus_reply_method_return(call, "");
  }

  sd_bus* m_bus = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_items;
};

// A menu entry as a host reads it from GetLayout.
struct SLayoutEntry {
  int32_t id = 0;
  std::map<std::string, std::variant<std::string, bool, int32_t>> properties;
  std::vector<SLayoutEntry> children;
};

// Reads one (ia{sv}av) node and recurses for its children. A negative r skips the later reads and
// is returned, so a caller need only test the final value; an enter call returning 0 marks the end
// of an array and ends its loop.
int ReadLayout(sd_bus_message* m, SLayoutEntry* entry) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_read(m, "i", &entry->id);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    const char* contents = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    // Looks at the variant's type without consuming it, to choose the matching read.
    if (r >= 0) r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r >= 0 && std::string(contents) == "s") {
      const char* text = nullptr;
      r = sd_bus_message_read(m, "v", "s", &text);
      if (r >= 0) entry->properties[name] = std::string(text);
    } else if (r >= 0 && std::string(contents) == "b") {
      int flag = 0;
      r = sd_bus_message_read(m, "v", "b", &flag);
      if (r >= 0) entry->properties[name] = flag != 0;
    } else if (r >= 0) {
      // Other types are stepped over, not stored: the entry must be fully consumed before its
      // container can be exited.
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    SLayoutEntry child;
    r = ReadLayout(m, &child);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    entry->children.push_back(std::move(child));
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

// Each test: a private session bus, the tray's shell on a UI thread that
// owns the icon's window, and a host connection of the test's own.
class StatusNotifierTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!m_bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not installed";
    zbtest::RegisterTrayMenu();
    ASSERT_GE(sd_bus_open_user(&m_host), 0);
    CImage image;
    image.Create(16, 16);
    for (int i = 0; i < 16 * 16; ++i) {
      uint8_t* p = image.GetPixels() + i * 4;
      // Blue, green and red differ, so a swapped channel shows up when the ARGB bytes are
      // compared.
      p[0] = 0x30, p[1] = 0x20, p[2] = 0x10, p[3] = 0xFF;  // BGRA
    }
    m_icon = CreateIconFromImage(image);
  }
  void TearDown() override {
    // TearDown runs after a skip in SetUp too, when m_host and m_icon were never made.
    if (!m_bus.IsRunning()) return;
    m_ui.Run([this] {
      // The window and the tray were made on the UI thread and end there. The tray area lets go of
      // the shell before the window and m_tray are destroyed; m_owner is null if Start failed.
      CTrayArea::Get().SetShell(nullptr);
      CTrayArea::Get().Reset();
      if (m_owner) m_owner->Destroy();
      m_owner.reset();
      m_tray.reset();
    });
    DestroyIcon(m_icon);
    sd_bus_flush_close_unref(m_host);
  }

  // Starts the shell and the owner window on the UI thread; the owner adds
  // its icon.
  bool StartTray() {
    // The result tells whether Start succeeded, not whether the icon was added: that is in
    // m_owner->added, which is false while no watcher runs. On failure m_owner stays null.
    return m_ui.Run([this] {
      m_tray = std::make_shared<CStatusNotifierTray>([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(line);
      });
      if (!m_tray->Start()) return false;
      CTrayArea::Get().SetShell(m_tray);
      m_owner = std::make_unique<CTrayOwner>(m_icon);
      m_owner->Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP);
      m_owner->added = m_owner->Add();
      return true;
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
  }
  std::vector<UINT> Commands() {
    return m_ui.Run([this] { return m_owner->commands; });
  }

  // The item's bus name and path, from its registration.
  std::pair<std::string, std::string> ItemAddress(const std::string& registered) {
    // A bus name holds no slash, so the first one starts the path. Input without a slash makes
    // substr throw.
    const size_t slash = registered.find('/');
    return {registered.substr(0, slash), registered.substr(slash)};
  }
  // Asks as a host would, over m_host, and blocks until the item answers. A failed call leaves
  // value null and gives "<error>", which a test can compare with; the returned string is
  // malloced, hence free.
  std::string GetString(const std::string& item, const char* property) {
    const auto [name, path] = ItemAddress(item);
    char* value = nullptr;
    sd_bus_get_property_string(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", property, nullptr,
                               &value);
    std::string text = value ? value : "<error>";
    free(value);
    return text;
  }

  // Declared first, so it is destroyed last, after the UI thread.
  CPrivateSessionBus m_bus;
  CUiThread m_ui;
  sd_bus* m_host = nullptr;
  HICON m_icon = nullptr;
  std::shared_ptr<CStatusNotifierTray> m_tray;
  std::unique_ptr<CTrayOwner> m_owner;
  std::mutex m_logMutex;
  std::vector<std::string> m_log;
};

// The watcher runs before StartTray, so Start finds it at once, the first add succeeds and nothing
// is logged.
TEST_F(StatusNotifierTrayTest, ItemRegistersWithItsIconTipAndStatus) {
  CFakeWatcher watcher;
  ASSERT_TRUE(watcher.IsRunning());
  ASSERT_TRUE(StartTray());
  EXPECT_TRUE(m_ui.Run([this] { return m_owner->added; }));
  // Registration is asynchronous and recorded on another thread, so it is awaited even though
  // added is already true.
  ASSERT_TRUE(WaitUntil([&] { return watcher.GetItems().size() == 1; }));
  const std::string item = watcher.GetItems()[0];
  const auto [name, path] = ItemAddress(item);

  EXPECT_EQ(GetString(item, "Title"), "Zembla Player");
  EXPECT_EQ(GetString(item, "Status"), "Active");
  EXPECT_EQ(GetString(item, "Category"), "ApplicationStatus");

  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_get_property(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "IconPixmap", nullptr,
                                &reply, "a(iiay)"),
            0);
  int32_t width = 0;
  int32_t height = 0;
  const void* bytes = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
  ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "iiay"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "ii", &width, &height), 0);
  ASSERT_GE(sd_bus_message_read_array(reply, 'y', &bytes, &size), 0);
  const std::vector<uint8_t> argb(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  sd_bus_message_unref(reply);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  ASSERT_EQ(argb.size(), 16u * 16u * 4u);
  EXPECT_EQ(argb[0], 0xFF);  // alpha first, then red, green, blue
  EXPECT_EQ(argb[1], 0x10);
  EXPECT_EQ(argb[2], 0x20);
  EXPECT_EQ(argb[3], 0x30);

  reply = nullptr;
  ASSERT_GE(sd_bus_get_property(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "ToolTip", nullptr,
                                &reply, "(sa(iiay)ss)"),
            0);
  const char* iconName = nullptr;
  const char* title = nullptr;
  const char* text = nullptr;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "s", &iconName), 0);
  ASSERT_GE(sd_bus_message_skip(reply, "a(iiay)"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "ss", &title, &text), 0);
  EXPECT_STREQ(title, "Zembla Player");
  sd_bus_message_unref(reply);
  EXPECT_TRUE(Log().empty());
}

TEST_F(StatusNotifierTrayTest, ChangesAreSignalledAndShown) {
  CFakeWatcher watcher;
  ASSERT_TRUE(StartTray());
  ASSERT_TRUE(WaitUntil([&] { return watcher.GetItems().size() == 1; }));
  const std::string item = watcher.GetItems()[0];
  const auto [name, path] = ItemAddress(item);

  // Filled only while this thread processes m_host, so it needs no lock.
  std::vector<std::string> heard;
  const std::string rule = "type='signal',interface='org.kde.StatusNotifierItem',path='" + path + "'";
  ASSERT_GE(sd_bus_add_match(
                m_host, nullptr, rule.c_str(),
                [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                  auto* names = static_cast<std::vector<std::string>*>(userdata);
                  std::string text = sd_bus_message_get_member(m);
                  const char* status = nullptr;
                  // Adds the argument, so the rows can tell "NewStatus:Passive" from
                  // "NewStatus:Active".
                  if (text == "NewStatus" && sd_bus_message_read(m, "s", &status) > 0)
                    text += std::string(":") + status;
                  names->push_back(text);
                  return 0;
                },
                &heard),
            0);
  CImage other;
  other.Create(8, 8);
  const HICON otherIcon = CreateIconFromImage(other);

  struct Row {
    const char* name;
    std::function<void(NOTIFYICONDATA&)> change;
    const char* signal;
    const char* property;
    const char* shown;
  } rows[] = {
      {"tip", [](NOTIFYICONDATA& d) { d.uFlags = NIF_TIP, std::strcpy(d.szTip, "Two new photos"); }, "NewToolTip",
       "Title", "Two new photos"},
      {"icon", [&](NOTIFYICONDATA& d) { d.uFlags = NIF_ICON, d.hIcon = otherIcon; }, "NewIcon", nullptr, nullptr},
      {"hidden", [](NOTIFYICONDATA& d) { d.uFlags = NIF_STATE, d.dwState = d.dwStateMask = NIS_HIDDEN; },
       "NewStatus:Passive", "Status", "Passive"},
      {"shown", [](NOTIFYICONDATA& d) { d.uFlags = NIF_STATE, d.dwState = 0, d.dwStateMask = NIS_HIDDEN; },
       "NewStatus:Active", "Status", "Active"},
      // The icon's window asks for attention (news the person has not
      // seen), then the person brings it up.
      {"window flashed", [&](NOTIFYICONDATA&) { FlashWindow(m_owner->GetHwnd(), TRUE); }, "NewStatus:NeedsAttention",
       "Status", "NeedsAttention"},
      {"window shown", [&](NOTIFYICONDATA&) { ShowWindow(m_owner->GetHwnd(), SW_SHOWNORMAL); }, "NewStatus:Active",
       "Status", "Active"},
  };
  // Order matters, as the rows build on one another. "shown" has to clear the hidden state before
  // the window is flashed: GetStatus ranks hidden above attention, so the status would otherwise
  // stay Passive.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops what earlier rows heard; "NewStatus:Active" is expected twice, and the first must not
    // satisfy the last row.
    heard.clear();
    ASSERT_TRUE(m_ui.Run([&] {
      NOTIFYICONDATA data = m_owner->Data(0);
      row.change(data);
      // The window rows leave uFlags at zero and send no NIM_MODIFY, so their signals must come
      // from the window's own change of state.
      return data.uFlags == 0 || Shell_NotifyIcon(NIM_MODIFY, &data) != FALSE;
    }));
    const bool signalled = WaitUntil([&] {
      while (sd_bus_process(m_host, nullptr) > 0) {
      }
      return std::find(heard.begin(), heard.end(), row.signal) != heard.end();
    });
    EXPECT_TRUE(signalled);
    if (row.property) {
      EXPECT_EQ(GetString(item, row.property), row.shown);
    }
  }
  // The item serves pixels it took when the icon was set, so the handle can go before they are
  // read below.
  DestroyIcon(otherIcon);

  // The attention icon is the icon with its badge.
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_get_property(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "AttentionIconPixmap",
                                nullptr, &reply, "a(iiay)"),
            0);
  int32_t width = 0;
  int32_t height = 0;
  const void* bytes = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
  // Greater than zero, because 0 would mean an empty array with no pixmap to read.
  ASSERT_GT(sd_bus_message_enter_container(reply, 'r', "iiay"), 0);
  ASSERT_GE(sd_bus_message_read(reply, "ii", &width, &height), 0);
  ASSERT_GE(sd_bus_message_read_array(reply, 'y', &bytes, &size), 0);
  ASSERT_EQ(size, static_cast<size_t>(width) * height * 4);
  const auto* argb = static_cast<const uint8_t*>(bytes);
  // Three pixels in from the right and bottom edges. For an 8 by 8 pixmap that is row 5, column 5:
  // (5 * 8 + 5) * 4 = 180, with alpha at byte 180 and red at 181.
  const size_t corner = (static_cast<size_t>(height - 3) * width + (width - 3)) * 4;
  EXPECT_EQ(argb[corner + 1], 0xF0) << "the badge's red in the lower right";
  sd_bus_message_unref(reply);
}

// Start succeeds without a watcher, but the add is refused. Each watcher that appears then
// triggers RecreateTaskbar, and the owner answers the broadcast by adding its icon again.
TEST_F(StatusNotifierTrayTest, AddWaitsForTheWatcherAndFollowsItsRestart) {
  ASSERT_TRUE(StartTray());
  EXPECT_FALSE(m_ui.Run([this] { return m_owner->added; }));
  EXPECT_EQ(Log(), std::vector<std::string>{
                       "No StatusNotifierWatcher on the session bus: the tray icon shows once one starts"});

  auto watcher = std::make_unique<CFakeWatcher>();
  ASSERT_TRUE(WaitUntil([&] { return watcher->GetItems().size() == 1; }));
  EXPECT_TRUE(m_ui.Run([this] { return m_owner->added && m_owner->taskbarCreated == 1; }));
  const std::string first = watcher->GetItems()[0];

  watcher.reset();
  // The three lines are no watcher, watcher started and watcher went away.
  ASSERT_TRUE(WaitUntil([&] { return Log().size() == 3; }));
  EXPECT_EQ(Log()[2], "The StatusNotifierWatcher went away: the tray icon shows again when it comes back");

  watcher = std::make_unique<CFakeWatcher>();
  ASSERT_TRUE(WaitUntil([&] { return watcher->GetItems().size() == 1; }));
  EXPECT_TRUE(m_ui.Run([this] { return m_owner->added && m_owner->taskbarCreated == 2; }));
  // Same connection, new path: the refused add used no serial, so the two are Icon1 and Icon2.
  const std::string second = watcher->GetItems()[0];
  EXPECT_EQ(GetString(second, "Title"), "Zembla Player");
  // The old item is gone from the bus, so no host shows it twice.
  EXPECT_NE(first, second);
  EXPECT_EQ(GetString(first, "Title"), "<error>");
}

// Activate's two numbers are screen coordinates. The result is judged by the command the window
// receives, not by the method's reply.
TEST_F(StatusNotifierTrayTest, ActivateRunsTheDoubleClickAction) {
  CFakeWatcher watcher;
  ASSERT_TRUE(StartTray());
  ASSERT_TRUE(WaitUntil([&] { return watcher.GetItems().size() == 1; }));
  const auto [name, path] = ItemAddress(watcher.GetItems()[0]);
  ASSERT_GE(sd_bus_call_method(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate", nullptr,
                               nullptr, "ii", 100, 200),
            0);
  EXPECT_TRUE(WaitUntil([&] { return Commands() == std::vector<UINT>{zbtest::kOpenCommand}; }));
}

TEST_F(StatusNotifierTrayTest, MenuListsTheEntriesWithTheDefaultMarkedAndDeliversAChoice) {
  CFakeWatcher watcher;
  ASSERT_TRUE(StartTray());
  ASSERT_TRUE(WaitUntil([&] { return watcher.GetItems().size() == 1; }));
  const auto [name, path] = ItemAddress(watcher.GetItems()[0]);
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_get_property(m_host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Menu", nullptr,
                                &reply, "o"),
            0);
  const char* menu = nullptr;
  ASSERT_GE(sd_bus_message_read(reply, "o", &menu), 0);
  const std::string menuObject = menu;
  sd_bus_message_unref(reply);

  reply = nullptr;
  // Parent 0 is the root, depth -1 asks for all levels, and the last 0 is the length of an empty
  // list of property names, which requests every property.
  ASSERT_GE(sd_bus_call_method(m_host, name.c_str(), menuObject.c_str(), "com.canonical.dbusmenu", "GetLayout", nullptr,
                               &reply, "iias", 0, -1, 0),
            0);
  uint32_t revision = 0;
  SLayoutEntry root;
  ASSERT_GE(sd_bus_message_read(reply, "u", &revision), 0);
  ASSERT_GE(ReadLayout(reply, &root), 0);
  sd_bus_message_unref(reply);

  struct Expected {
    const char* label;  // null for the separator
    bool isDefault;
  } expected[] = {{"Open Player...", true}, {"Show Notifications", false}, {nullptr, false}, {"Exit", false}};
  // Must hold before the loop, which indexes expected by the child's position.
  ASSERT_EQ(root.children.size(), std::size(expected));
  int32_t exitId = 0;
  for (size_t i = 0; i < root.children.size(); ++i) {
    SCOPED_TRACE(i);
    const SLayoutEntry& entry = root.children[i];
    if (!expected[i].label) {
      EXPECT_EQ(std::get<std::string>(entry.properties.at("type")), "separator");
      continue;
    }
    EXPECT_EQ(std::get<std::string>(entry.properties.at("label")), expected[i].label);
    EXPECT_EQ(entry.properties.count("x-default") == 1, expected[i].isDefault);
    if (std::string(expected[i].label) == "Exit") exitId = entry.id;
  }

  // For the variant in isvu two arguments are passed, its type and its value; the last number is
  // the timestamp.
  ASSERT_GE(sd_bus_call_method(m_host, name.c_str(), menuObject.c_str(), "com.canonical.dbusmenu", "Event", nullptr,
                               nullptr, "isvu", exitId, "clicked", "s", "", 0u),
            0);
  EXPECT_TRUE(WaitUntil([&] { return Commands() == std::vector<UINT>{zbtest::kExitCommand}; }));
}

// m_host was connected in SetUp, so only the tray's connection attempt sees the changed address.
TEST_F(StatusNotifierTrayTest, WithoutASessionBusTheTrayStaysHeadlessAndSaysSo) {
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zbtest-bus", 1);
  const bool started = StartTray();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // Checked only after the address is restored, so a failing check leaves the environment as it
  // was.
  EXPECT_FALSE(started);
  ASSERT_EQ(Log().size(), 1u);
  // rfind from position 0 tests for a prefix; the rest of the line carries the system's error
  // text.
  EXPECT_EQ(Log()[0].rfind("No session bus for the tray icon", 0), 0u) << Log()[0];
}

}  // namespace
