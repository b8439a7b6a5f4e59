#include "ui/MessageBox.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ui/Button.h"
#include "ui/Desktop.h"
#include "ui/GdiObjects.h"
#include "ui/NestedLoop.h"
#include "ui/Static.h"
#include "ui/TextDrawing.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "win32/Thread.h"

namespace {

struct HookHolder {
  std::mutex mutex;
  MessageBoxHook hook;
  MessageBoxLog log;
};
HookHolder& Holder() {
  static HookHolder* holder = new HookHolder();
  return *holder;
}

std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int DefaultButton(UINT type) {
  const std::vector<int> buttons = Buttons(type);
  const size_t index = (type & MB_DEFMASK) >> 8;
  return buttons[index < buttons.size() ? index : 0];
}

const char* ButtonText(int id) {
  switch (id) {
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "&Abort";
    case IDRETRY:
      return "&Retry";
    case IDIGNORE:
      return "&Ignore";
    case IDYES:
      return "&Yes";
    case IDNO:
      return "&No";
    default:
      return "OK";
  }
}

// Dialog units of the box's layout.
constexpr short kMargin = 7;
constexpr short kTextWidth = 240;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr short kButtonGap = 4;

// The caption's title bar, as desktops' window managers draw it: the
// caption in a bold face of about 10 points (more than most use), beside
// the frame's icon and up to three buttons, with some room at each end.
constexpr LONG kCaptionPointSize = 10;
constexpr LONG kCaptionEndRoom = 8;
constexpr int kCaptionButtons = 3;

// The width, in dialog units, of a box whose frame shows `caption` whole.
LONG CaptionUnits(const std::string& caption) {
  LOGFONT font;
  font.lfHeight = -(kCaptionPointSize * 96 + 36) / 72;
  font.lfWeight = FW_BOLD;
  std::strncpy(font.lfFaceName, "Sans", LF_FACESIZE - 1);
  HFONT bold = CreateFontIndirect(&font);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bold);
  RECT text{};
  DrawText(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  DeleteDC(dc);
  DeleteObject(bold);
  const LONG pixels = RectWidth(text) + GetSystemMetrics(SM_CXSMICON) +
                      kCaptionButtons * GetSystemMetrics(SM_CYCAPTION) + 4 * kCaptionEndRoom;
  const LONG baseX = LOWORD(static_cast<uintptr_t>(GetDialogBaseUnits()));
  return (pixels * 4 + baseX - 1) / baseX;
}

// The widest a box grows for its caption: two thirds of the work area.
LONG MaxBoxUnits() {
  RECT work{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  const LONG baseX = LOWORD(static_cast<uintptr_t>(GetDialogBaseUnits()));
  return RectWidth(work) * 2 / 3 * 4 / baseX;
}

DialogTemplate BoxDialog(const MessageBoxInfo& info) {
  DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  dialog.caption = info.caption;
  dialog.fontFace = "MS Shell Dlg";
  dialog.pointSize = 8;
  const SIZE text = DialogTextExtent(dialog, info.text, kTextWidth);
  const std::vector<int> buttons = Buttons(info.type);
  const short row = static_cast<short>(buttons.size() * kButtonWidth + (buttons.size() - 1) * kButtonGap);
  // As wide as its text and buttons need, and as its caption does, up to
  // a most that a long caption does not pass.
  const LONG forCaption = std::min(CaptionUnits(info.caption), MaxBoxUnits()) - 2 * kMargin;
  const short inner = static_cast<short>(std::max<LONG>({row, text.cx, forCaption}));
  dialog.cx = static_cast<short>(inner + 2 * kMargin);
  dialog.cy = static_cast<short>(kMargin + text.cy + kMargin + kButtonHeight + kMargin);
  dialog.items.push_back({"Static", info.text, -1, kMargin, kMargin, static_cast<short>(text.cx),
                          static_cast<short>(text.cy), WS_VISIBLE | SS_LEFT | SS_NOPREFIX});
  short x = static_cast<short>(kMargin + (inner - row) / 2);
  const short y = static_cast<short>(kMargin + text.cy + kMargin);
  const int defaultButton = DefaultButton(info.type);
  for (int id : buttons) {
    const DWORD kind = id == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    dialog.items.push_back(
        {"Button", ButtonText(id), id, x, y, kButtonWidth, kButtonHeight, WS_VISIBLE | WS_TABSTOP | kind});
    x = static_cast<short>(x + kButtonWidth + kButtonGap);
  }
  return dialog;
}

// The box's window: answered by its buttons, or by its close box where the
// box has a way out.
class CMessageBoxWindow : public CWindowObject {
 public:
  explicit CMessageBoxWindow(UINT type) : m_buttons(Buttons(type)) {}
  ~CMessageBoxWindow() override { Destroy(); }

  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    result = 0;
    if (message == WM_CLOSE) {
      if (Offers(IDCANCEL)) m_answer = IDCANCEL;
      if (m_buttons.size() == 1) m_answer = m_buttons.front();
      return TRUE;
    }
    if (message == WM_COMMAND && Offers(LOWORD(wParam))) {
      m_answer = LOWORD(wParam);
      return TRUE;
    }
    return FALSE;
  }

  int GetAnswer() const { return m_answer; }

 private:
  bool Offers(int id) const { return std::find(m_buttons.begin(), m_buttons.end(), id) != m_buttons.end(); }

  const std::vector<int> m_buttons;
  int m_answer = 0;
};

void CentreOnScreen(HWND hwnd) {
  RECT window{};
  GetWindowRect(hwnd, &window);
  RECT work{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  SetWindowPos(hwnd, nullptr, work.left + (RectWidth(work) - RectWidth(window)) / 2,
               work.top + (RectHeight(work) - RectHeight(window)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the box on the display and waits for the person: the answer, the
// default button when the box went without one, 0 when a quit closed it,
// or nullopt when there is no display to show it on.
std::optional<int> AskOnDisplay(const MessageBoxInfo& info) {
  const HWND owner = IsWindow(info.owner) && GetWindowThreadProcessId(info.owner, nullptr) == GetCurrentThreadId()
                         ? info.owner
                         : nullptr;
  // Modal to the owner: it takes no input while the box is open. Disabled
  // first, so the box is made knowing it is modal.
  const bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  CMessageBoxWindow box(info.type);
  const HWND hwnd = CreateDialogIndirectParam(BoxDialog(info), owner, &box, 0);
  std::optional<int> answer;
  if (hwnd && IsWindowOnDisplay(hwnd)) {
    CentreOnScreen(hwnd);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    const bool answered = RunNestedLoop([&] { return box.GetAnswer() != 0 || !IsWindow(hwnd); });
    answer = !answered ? 0 : box.GetAnswer() != 0 ? box.GetAnswer() : DefaultButton(info.type);
  }
  if (disableOwner) EnableWindow(owner, TRUE);
  box.Destroy();
  return answer;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  HookHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  holder.hook = std::move(hook);
}

void SetMessageBoxLog(MessageBoxLog log) {
  HookHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  holder.log = std::move(log);
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  MessageBoxHook hook;
  MessageBoxLog log;
  {
    HookHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    hook = holder.hook;
    log = holder.log;
  }
  const MessageBoxInfo info{owner, text ? text : "", caption ? caption : "Error", type};
  if (!hook) {
    if (std::optional<int> answer = AskOnDisplay(info)) return *answer;
    const int answer = DefaultButton(type);
    if (log) {
      std::string button = ButtonText(answer);
      button.erase(std::remove(button.begin(), button.end(), '&'), button.end());
      log("Message box \"" + info.caption + "\" with no display to show it: \"" + info.text + "\", answered " + button);
    }
    return answer;
  }
  int answer = DefaultButton(type);
  const bool answered = RunNestedLoop([&] {
    std::optional<int> choice = hook(info);
    if (!choice) return false;
    const std::vector<int> buttons = Buttons(type);
    if (std::find(buttons.begin(), buttons.end(), *choice) != buttons.end()) answer = *choice;
    return true;
  });
  return answered ? answer : 0;
}
