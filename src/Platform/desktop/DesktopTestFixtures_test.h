// Test helpers for the desktop backends: a thread with a message loop that
// plays the program's main thread (windows, tray and bus are served there
// while the test talks to them from outside, as a desktop would), and a
// tray owner window that treats its icon as the program's tray icon does.
// Also a virtual X display of the test's own, and a person in front of it
// who looks at the screen and uses the mouse. Header-only, without gtest.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PixelProbe.h"
#include "imaging/Image.h"
#include "ipc/IpcTestFixtures_test.h"
#include "ui/Menu.h"
#include "ui/MessageQueue.h"
#include "ui/TrayArea.h"
#include "ui/Window.h"
#include "ui/WindowGeometry.h"
#include "win32/Thread.h"

namespace zbtest {

// An Xvfb server on a free display number, named by DISPLAY while it runs,
// with a black screen `width` x `height`; not running when Xvfb is not
// installed.
class CVirtualDisplay : public CTestServerProcess {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  explicit CVirtualDisplay(int width = kWidth, int height = kHeight)
      : CTestServerProcess({"Xvfb", "-displayfd", std::to_string(kAddressFd), "-screen", "0",
                            std::to_string(width) + "x" + std::to_string(height) + "x24", "-br", "-nolisten", "tcp"},
                           "DISPLAY", ":") {}
};

// A window manager (openbox) on the display named by DISPLAY, running
// until destroyed; not running when it is not installed or does not take
// the screen within a few seconds.
class CWindowManager {
 public:
  CWindowManager() {
    std::vector<char*> args{const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it manages a window: one mapped while it still starts up
    // may be lost, so a probe is shown until it is framed.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t wmState = InternAtom(connection, "WM_STATE");
    bool running = false;
    for (int attempt = 0; m_pid > 0 && !running && attempt < 20; ++attempt) {
      const xcb_window_t probe = xcb_generate_id(connection);
      xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_map_window(connection, probe);
      xcb_flush(connection);
      for (int wait = 0; wait < 25 && !running; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, probe, wmState, wmState, 0, 1), nullptr);
        running = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
      }
      xcb_destroy_window(connection, probe);
      xcb_flush(connection);
    }
    xcb_disconnect(connection);
    if (!running) Stop();
  }
  CWindowManager(const CWindowManager&) = delete;
  CWindowManager& operator=(const CWindowManager&) = delete;
  ~CWindowManager() { Stop(); }

  bool IsRunning() const { return m_pid > 0; }

  static xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  pid_t m_pid = -1;
};

// A person at the display named by DISPLAY, on a connection of their own:
// reads the screen's pixels, moves and clicks the mouse (XTest) and asks a
// window to close as a window manager's close box does. Any one thread.
class CScreenPerson {
 public:
  // The most of a property read, in 32-bit units: a window's icons fit.
  static constexpr uint32_t kMaxPropertyLength = 1 << 16;

  CScreenPerson() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (IsConnected()) m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
  }
  CScreenPerson(const CScreenPerson&) = delete;
  CScreenPerson& operator=(const CScreenPerson&) = delete;
  ~CScreenPerson() { xcb_disconnect(m_connection); }

  bool IsConnected() const { return !xcb_connection_has_error(m_connection); }
  xcb_connection_t* GetConnection() const { return m_connection; }
  xcb_window_t GetRoot() const { return m_root; }

  // The screen's pixels in `rect`; an empty image when they cannot be read.
  CImage Screenshot(const RECT& rect) const {
    CImage image;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(rect.left),
                      static_cast<int16_t>(rect.top), static_cast<uint16_t>(RectWidth(rect)),
                      static_cast<uint16_t>(RectHeight(rect)), ~0u),
        nullptr);
    if (reply && xcb_get_image_data_length(reply) == RectWidth(rect) * RectHeight(rect) * 4 &&
        image.Create(RectWidth(rect), RectHeight(rect))) {
      // 24-bit depth comes as 32-bit BGRX pixels, the imaging kit's order.
      std::memcpy(image.GetPixels(), xcb_get_image_data(reply), xcb_get_image_data_length(reply));
      for (int i = 0; i < RectWidth(rect) * RectHeight(rect); ++i) image.GetPixels()[i * 4 + 3] = 0xFF;
    }
    std::free(reply);
    return image;
  }
  // Whether the screen at `at` shows `colour`.
  bool ShowsAt(POINT at, COLORREF colour) const {
    CImage pixel = Screenshot(RECT{at.x, at.y, at.x + 1, at.y + 1});
    return pixel.IsValid() && Near(PixelAt(pixel, 0, 0), Rgb{GetRValue(colour), GetGValue(colour), GetBValue(colour)});
  }

  void MoveMouse(POINT at) const {
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, static_cast<int16_t>(at.x),
                        static_cast<int16_t>(at.y), 0);
    xcb_flush(m_connection);
  }
  void Click(POINT at, uint8_t button = 1) const {
    MoveMouse(at);
    Press(button);
    Release(button);
  }
  // A button held down (4 and 5 are the wheel's notches), then let go.
  void Press(uint8_t button = 1) const {
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_flush(m_connection);
  }
  void Release(uint8_t button = 1) const {
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_flush(m_connection);
  }

  // The topmost X window on the screen: the root's last child that is
  // mapped, with no window manager on the test's display. XCB_WINDOW_NONE
  // when none is shown.
  xcb_window_t TopWindow() const {
    xcb_window_t top = XCB_WINDOW_NONE;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = tree ? xcb_query_tree_children_length(tree) : 0; i-- > 0 && top == XCB_WINDOW_NONE;) {
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) top = children[i];
      std::free(attributes);
    }
    std::free(tree);
    return top;
  }
  // Where `window` lies on the screen; empty when it cannot be asked.
  RECT ScreenRect(xcb_window_t window) const {
    RECT rect{};
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
    if (geometry && origin) {
      rect = RECT{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
    }
    std::free(geometry);
    std::free(origin);
    return rect;
  }
  // The window whose _NET_WM_NAME (or WM_NAME) is `title`, anywhere in the
  // tree (under a window manager's frame too); XCB_WINDOW_NONE when none.
  xcb_window_t FindWindow(const std::string& title) const { return FindIn(m_root, title); }
  // A 32-bit property of `window` as numbers (atoms, cardinals, hints);
  // empty when it is not set.
  std::vector<uint32_t> Property(xcb_window_t window, const char* name, xcb_atom_t type = XCB_ATOM_ANY) const {
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, InternAtom(name), type, 0, kMaxPropertyLength),
        nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }
  // An 8-bit property of `window` as text; empty when it is not set.
  std::string Text(xcb_window_t window, const char* name) const {
    std::string text;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, InternAtom(name), XCB_ATOM_ANY, 0, kMaxPropertyLength),
        nullptr);
    if (reply && reply->format == 8) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
  }
  // Whether `window`'s _NET_WM_STATE holds the state `name`.
  bool HasNetState(xcb_window_t window, const char* name) const {
    const std::vector<uint32_t> states = Property(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), InternAtom(name)) != states.end();
  }
  // The window `window` lies in: its frame under a window manager.
  xcb_window_t Parent(xcb_window_t window) const {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(tree);
    return parent;
  }
  // Asks the window manager for `window`, as a task bar or pager does: to
  // bring it to the front (restoring it), or to close it.
  void AskWindowManager(xcb_window_t window, const char* request) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = InternAtom(request);
    // From a pager, at the current time.
    const bool close = std::strcmp(request, "_NET_CLOSE_WINDOW") == 0;
    message.data.data32[close ? 1 : 0] = 2;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
  }

  // Asks `window` to close, as a window manager does for its close box.
  void AskToClose(xcb_window_t window) const {
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = InternAtom("WM_PROTOCOLS");
    close.data.data32[0] = InternAtom("WM_DELETE_WINDOW");
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    xcb_flush(m_connection);
  }

  xcb_atom_t InternAtom(const char* name) const { return CWindowManager::InternAtom(m_connection, name); }

 private:
  xcb_window_t FindIn(xcb_window_t window, const std::string& title) const {
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          m_connection, xcb_get_property(m_connection, 0, window, InternAtom(property), XCB_ATOM_ANY, 0, 256), nullptr);
      const bool match = reply && reply->format == 8 &&
                         std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply)) == title;
      std::free(reply);
      if (match) return window;
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
      found = FindIn(children[i], title);
    }
    std::free(tree);
    return found;
  }

  xcb_connection_t* const m_connection;
  xcb_window_t m_root = XCB_WINDOW_NONE;
};

// A thread running a message loop until destroyed; Run hands it work and
// waits for the result.
class CUiThread {
 public:
  static constexpr UINT kRunMessage = WM_APP + 0x31;

  CUiThread() {
    std::promise<DWORD> started;
    std::future<DWORD> threadId = started.get_future();
    m_thread = std::thread([this, &started] { Main(started); });
    m_threadId = threadId.get();
  }
  CUiThread(const CUiThread&) = delete;
  CUiThread& operator=(const CUiThread&) = delete;
  ~CUiThread() {
    PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }

  DWORD GetThreadId() const { return m_threadId; }

  template <typename Work>
  auto Run(Work work) -> decltype(work()) {
    using Result = decltype(work());
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> result = task.get_future();
    auto call = std::make_unique<std::function<void()>>([&task] { task(); });
    PostThreadPayload(m_threadId, kRunMessage, 0, std::move(call));
    return result.get();
  }

 private:
  void Main(std::promise<DWORD>& started) {
    GetThreadMessageQueue();
    // Work handed over runs in a message box's loop too, as the program's
    // posted calls do.
    const CThreadMessageHandlerScope work(kRunMessage, [](MSG& msg) {
      if (auto work = TakeMessagePayload<std::function<void()>>(msg)) (*work)();
    });
    started.set_value(GetCurrentThreadId());
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
      if (msg.message == kRunMessage && !msg.hwnd) {
        if (auto work = TakeMessagePayload<std::function<void()>>(msg)) (*work)();
        FreeMessagePayload(msg);
        continue;
      }
      DispatchMessage(&msg);
    }
    DiscardThreadMessages();
  }

  std::thread m_thread;
  DWORD m_threadId = 0;
};

// The tray menu the owner shows: resource 202, one popup of four entries.
constexpr UINT kTrayIconId = 202;
constexpr UINT kTrayCallback = 0x800A;
constexpr UINT kOpenCommand = 0x8002;
constexpr UINT kShowCommand = 0x8005;
constexpr UINT kExitCommand = 0x8003;

inline void RegisterTrayMenu() {
  RegisterMenuResource(MAKEINTRESOURCE(kTrayIconId), {{"POP_UP",
                                                       0,
                                                       MF_POPUP,
                                                       {{"Open Player...", kOpenCommand},
                                                        {"Show Notifications", kShowCommand},
                                                        {"", 0, MF_SEPARATOR},
                                                        {"Exit", kExitCommand}}}});
}

// A window that owns one tray icon as the program does: it adds it again
// when the taskbar is re-created, shows menu 202 with its first entry as
// the default on a right click, runs that entry on a double click, and
// records every command it gets. Lives on its UI thread.
class CTrayOwner : public CWindowObject {
 public:
  explicit CTrayOwner(HICON icon) : m_icon(icon) {}

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    result = 0;
    if (message == RegisterWindowMessage(kTaskbarCreatedMessageName)) {
      ++taskbarCreated;
      added = Add();
      return TRUE;
    }
    if (message == kTrayCallback && wParam == kTrayIconId) {
      if (lParam == WM_RBUTTONUP) ShowMenu(hwnd);
      if (lParam == WM_LBUTTONDBLCLK) SendMessage(hwnd, WM_COMMAND, kOpenCommand, 0);
      return TRUE;
    }
    if (message == WM_COMMAND) {
      commands.push_back(LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }

  NOTIFYICONDATA Data(UINT flags) const {
    NOTIFYICONDATA data;
    data.hWnd = GetHwnd();
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = m_icon;
    std::strncpy(data.szTip, "Zembla Player", sizeof(data.szTip) - 1);
    return data;
  }
  bool Add() {
    NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return Shell_NotifyIcon(NIM_ADD, &data) != FALSE;
  }

  bool added = false;
  int taskbarCreated = 0;
  std::vector<UINT> commands;

 private:
  void ShowMenu(HWND hwnd) {
    HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(kTrayIconId));
    HMENU popup = GetSubMenu(menu, 0);
    if (popup) {
      SetMenuDefaultItem(popup, 0, TRUE);
      TrackPopupMenu(popup, 0, 0, 0, 0, hwnd, nullptr);
    }
    DestroyMenu(menu);
  }

  HICON m_icon;
};

}  // namespace zbtest
