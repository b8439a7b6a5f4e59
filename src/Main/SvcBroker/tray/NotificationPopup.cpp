#include "tray/NotificationPopup.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "res/RegistrySettings.h"
#include "storage/sql/SQLException.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/SubscriptionListImpl.h"
#include "tray/TrayResources.h"
#include "tray/WindowThreadCheck.h"
#include "ui/Desktop.h"
#include "ui/Dialog.h"
#include "ui/ListBox.h"
#include "ui/MessageBox.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "win32/Registry.h"
#include "win32/StringTable.h"
#include "win32/Thread.h"

namespace {

constexpr char kMessageCaption[] = "Zembla Player Notification";
constexpr char kTrayTip[] = "Zembla Player";
constexpr UINT kNewPhotoFormatString = 150;
constexpr DWORD kNoMinimumMessageCount = 0xFFFFFFFF;  // -1 as the registry holds it

// The loop's caption in place of the first "%s" of `format`. The caption is
// another member's text: it is inserted, never read as a format.
std::string WithCaption(const std::string& format, const std::string& caption) {
  const size_t slot = format.find("%s");
  if (slot == std::string::npos) return format;
  return format.substr(0, slot) + caption + format.substr(slot + 2);
}

// Runs a store read for a news item. A row that is gone, or a database that
// fails, gives no item: the news is only a courtesy and the event was fired
// already.
template <typename Read>
void WithStoreRead(Read read) {
  try {
    read();
  } catch (const CServiceException&) {
    // No item, nothing to tell anyone.
  } catch (const SQLException&) {
  } catch (const std::exception&) {
  }
}

// The user's date and time formats (LC_TIME and its kin); the classic
// ones when the environment names a locale this machine lacks.
std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

std::shared_ptr<CLoopItem> ReadLoop(ULONG loop) {
  auto item = std::make_shared<CLoopItem>();
  CLoopManagerImpl().GetLoopById(loop, item);
  return item;
}

}  // namespace

CNotificationPopup::CNotificationPopup(CServiceBrokerImpl* adService, std::function<void()> exitServer)
    : m_strNewPhotoFormat(LoadStringText(kNewPhotoFormatString)),
      m_pAdService(adService),
      m_exitServer(std::move(exitServer)) {
  RegisterTrayResources();
}

CNotificationPopup::~CNotificationPopup() {
  // The window's own procedure is this object: destroy the window while it
  // still sees WM_DESTROY.
  DestroyPopupWindow();
  for (HICON icon : {m_bigIcon, m_smallIcon}) {
    if (icon) DestroyIcon(icon);
  }
}

bool CNotificationPopup::CreatePopupWindow() { return CreatePopupWindow(NotificationPopupDialog()); }

bool CNotificationPopup::CreatePopupWindow(const DialogTemplate& dialog) {
  if (GetHwnd()) return true;
  if (!CreateDialogIndirectParam(dialog, nullptr, this, 0)) return false;
  ShowWindow(GetHwnd(), SW_HIDE);
  return true;
}

void CNotificationPopup::DestroyPopupWindow() {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  if (GetHwnd()) Destroy();
}

// Creation and settings.

void CNotificationPopup::OnInitDialog() {
  const HWND hwnd = GetHwnd();
  SetWindowIcons();
  m_list.Attach(GetDlgItem(hwnd, IDC_NEWS_LIST));
  if (m_adSlot) m_adSlot->Attach(hwnd, GetDlgItem(hwnd, IDC_AD_PICTURE), m_pAdService);
  m_link.SubclassWindow(GetDlgItem(hwnd, IDC_AD_LINK));
  Add(hwnd, WM_TRAY_CALLBACK, kTrayTip, m_bigIcon, kTrayIconId);
  // "Open Player..." is what a double click on the icon does.
  SetDefaultItem(0, TRUE);
  PlaceAtScreenCorner();
  ReadSettings();
}

void CNotificationPopup::SetWindowIcons() {
  const HWND hwnd = GetHwnd();
  m_bigIcon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(IDI_APPLICATION_ICON), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  m_smallIcon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(IDI_APPLICATION_ICON), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessage(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
  SendMessage(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
}

void CNotificationPopup::PlaceAtScreenCorner() {
  // The screen, not the work area: the corner above the taskbar is not
  // sought.
  RECT window{};
  GetWindowRect(GetHwnd(), &window);
  const int x = GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left) - kScreenMargin;
  const int y = GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top) - kScreenMargin;
  SetWindowPos(GetHwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void CNotificationPopup::ReadSettings() {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, kGeneralSettingsKey, KEY_ALL_ACCESS, false)) return;
  m_bNotifyUpdates = key.ReadDWORD(kNotifyUpdatesValue, 0) != 0;
  m_nMinimumMessageCount = static_cast<int32_t>(key.ReadDWORD(kMinimumMessageCountValue, kNoMinimumMessageCount));
}

void CNotificationPopup::ReloadSettings() {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  ReadSettings();
}

// News items.

void CNotificationPopup::AddLoopDeletedItem(ULONG, const std::string& caption, const std::string& ownerName) {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  AddItem(NewsKindLoopDeleted, ownerName, WithCaption("Loop \"%s\" deleted", caption),
          static_cast<LONG>(std::time(nullptr)), 0, 0);
}

void CNotificationPopup::AddNewPhotoItem(ULONG loop, ULONG frame) {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  WithStoreRead([&] {
    auto photo = std::make_shared<CFrameItem>();
    CFrameManagerImpl().GetFrameById(loop, frame, photo);
    const auto loopItem = ReadLoop(loop);
    AddItem(NewsKindNewPhoto, photo->AUTHOR_NAME, WithCaption(m_strNewPhotoFormat, loopItem->CAPTION),
            photo->CREATION_DATE, loop, frame);
  });
}

void CNotificationPopup::AddNewCommentItem(ULONG loop, ULONG comment) {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  WithStoreRead([&] {
    auto note = std::make_shared<CCommentItem>();
    CCommentLogImpl().GetCommentById(comment, note);
    const auto loopItem = ReadLoop(loop);
    AddItem(NewsKindNewComments, note->AUTHOR_NAME, WithCaption("New comments in \"%s\"", loopItem->CAPTION),
            note->CREATION_DATE, loop, note->FRAME_ID);
  });
}

void CNotificationPopup::AddNewMemberItem(ULONG loop, ULONG member) {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  WithStoreRead([&] {
    auto subscriber = std::make_shared<CSubscriber>();
    CSubscriptionListImpl().GetSubscriberById(loop, member, subscriber);
    const auto loopItem = ReadLoop(loop);
    // Only the members who join the user's own loops are news.
    if (loopItem->LOOP_TYPE != CLoopManagerImpl::kOwnLoopType) return;
    AddItem(NewsKindNewMember, subscriber->SUBSCRIBER_NAME, WithCaption("New member in \"%s\"", loopItem->CAPTION),
            subscriber->JOINING_DATE, loop, 0);
  });
}

void CNotificationPopup::AddItem(int kind, const std::string& name, const std::string& message, LONG time,
                                 ULONG firstId, ULONG secondId) {
  ZB_DCHECK_WINDOW_THREAD(GetHwnd());
  auto item = std::make_unique<CNewsItem>();
  item->kind = kind;
  item->name = name;
  item->message = message;
  item->dateText = FormatTime(time);
  item->firstId = firstId;
  item->secondId = secondId;
  m_list.InsertNewest(std::move(item));
  if (CountTowardAlert()) Alert();
}

bool CNotificationPopup::CountTowardAlert() {
  // A user looking at the popup already sees the news.
  if (GetForegroundWindow() == GetHwnd() || !m_bNotifyUpdates) return false;
  ++m_nCounter;
  if (m_nCounter < m_nMinimumMessageCount) return false;
  m_nCounter = 0;
  return true;
}

void CNotificationPopup::Alert() {
  const HWND hwnd = GetHwnd();
  if (GetWindowLong(hwnd, GWL_STYLE) & WS_VISIBLE) {
    FlashWindow(hwnd, TRUE);
    Sleep(m_flashPauseMs);
    FlashWindow(hwnd, TRUE);
    return;
  }
  // On the taskbar, minimized: the user opens it when they choose.
  ShowFromTray(hwnd, TRUE);
  ShowWindow(hwnd, SW_MINIMIZE);
}

void CNotificationPopup::ClearItems() { m_list.Clear(); }

std::string CNotificationPopup::FormatTime(LONG time) {
  // Times are stored as a signed 32-bit count of seconds.
  const std::time_t seconds = static_cast<int32_t>(time);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::string();
  std::ostringstream text;
  text.imbue(UserLocale());
  text << std::put_time(&local, "%x %X");
  return text ? text.str() : std::string();
}

// Messages.

BOOL CNotificationPopup::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  if (message == TaskbarCreatedMessage()) {
    OnTaskbarCreated();
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;
    case WM_TRAY_CALLBACK:
      OnIconMessage(wParam, lParam);
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return TRUE;
    case WM_SETTINGCHANGE:
      OnSettingChange(wParam);
      return TRUE;
    case WM_TIMER:
      return TRUE;
    case WM_SIZE:
      if (wParam == SIZE_RESTORED) RequestAd();
      return TRUE;
    case WM_SHOWWINDOW:
      // Shown by a ShowWindow call, not uncovered by an owner.
      if (wParam == TRUE && lParam == 0) RequestAd();
      return TRUE;
    case WM_AD_READY:
      OnAdReady();
      return TRUE;
    case WM_COMMAND:
      if (lParam == 0 || LOWORD(wParam) == IDC_CLOSE || LOWORD(wParam) == IDC_NEWS_LIST) {
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  BOOL handled = FALSE;
  result = ReflectNotifications(hwnd, message, wParam, lParam, handled);
  return handled;
}

void CNotificationPopup::OnCommand(WORD id, WORD code) {
  switch (id) {
    case IDC_CLOSE:
      HideToTray();
      break;
    case ID_OPEN_PLAYER:
      OnOpenPlayer();
      break;
    case ID_SHOW_NOTIFICATIONS:
      ShowFromTray(GetHwnd(), FALSE);
      break;
    case ID_EXIT:
      if (m_exitServer) m_exitServer();
      break;
    case IDC_NEWS_LIST:
      if (code == LBN_DBLCLK) OnItemDoubleClick();
      break;
    default:
      break;
  }
}

void CNotificationPopup::OnDestroy() {
  ClearItems();
  if (m_adSlot) m_adSlot->Detach(GetHwnd());
}

void CNotificationPopup::HideToTray() {
  AnimateToTray(GetHwnd());
  ShowWindow(GetHwnd(), SW_HIDE);
}

void CNotificationPopup::RequestAd() {
  if (m_adSlot) m_adSlot->RequestAd(GetHwnd());
}

void CNotificationPopup::OnAdReady() {
  if (!m_adSlot) return;
  // An ad without an address empties the link too: it must not open the
  // page of the ad before.
  if (const std::optional<std::string> clickUrl = m_adSlot->OnAdReady(GetHwnd())) {
    m_link.SetHyperLink(clickUrl->c_str());
  }
}

// The player.

void CNotificationPopup::OnItemDoubleClick() {
  const CNewsItem* item = m_list.GetSelectedItem();
  if (!item) return;
  switch (item->kind) {
    case NewsKindNewPhoto:
      OpenPhoto(item->firstId, item->secondId);
      break;
    case NewsKindNewComments:
      OpenComments(item->firstId, item->secondId);
      break;
    case NewsKindNewMember:
      OpenLoop(item->firstId);
      break;
    case NewsKindLoopDeleted:
      // The loop is gone: there is nothing to open, only who deleted it.
      ShowMessage(item->message + " by " + item->name);
      break;
    default:
      break;
  }
}

void CNotificationPopup::OnOpenPlayer() {
  if (ComPtr<IDispatch> player = GetPlayer()) {
    // Showing the player has nothing to report when it fails.
    (void)CallPlayer(player.Get(), PlayerDispIdShow, {});
  }
}

void CNotificationPopup::OpenPhoto(ULONG loop, ULONG frame) { OpenInPlayer(PlayerDispIdOpenPhoto, {loop, frame}); }

void CNotificationPopup::OpenComments(ULONG loop, ULONG frame) {
  OpenInPlayer(PlayerDispIdOpenComments, {loop, frame});
}

void CNotificationPopup::OpenLoop(ULONG loop) { OpenInPlayer(PlayerDispIdOpenLoop, {loop}); }

void CNotificationPopup::OpenInPlayer(EPlayerDispId id, std::initializer_list<ULONG> arguments) {
  ComPtr<IDispatch> player = GetPlayer();
  if (!player) return;
  if (CallPlayer(player.Get(), id, arguments) != S_OK) ShowMessage("Unable to open the photo");
}

ComPtr<IDispatch> CNotificationPopup::GetPlayer() {
  ComPtr<IDispatch> player;
  switch (ConnectToPlayer(&player)) {
    case EPlayerConnection::Connected:
      return player;
    case EPlayerConnection::NotRegistered:
      ShowMessage("Zembla Player Application is not registered");
      return nullptr;
    case EPlayerConnection::NotStarted:
      ShowMessage("Unable to launch Zembla Player Application");
      return nullptr;
  }
  return nullptr;
}

void CNotificationPopup::ShowMessage(const std::string& text) {
  MessageBox(GetHwnd(), text.c_str(), kMessageCaption, MB_OK);
}
