// The tray's resources: the popup's dialog (306) and its control ids, the
// tray menu (202) and its commands, the news-kind icons (204 to 209) and the
// application icon (211), and the window messages the popup answers. The
// ids and command numbers are those the popup's message map and the menu
// share; the pictures themselves are drawn here, in code.
//
// Registering is idempotent and safe from any thread; the rest is
// immutable.
#pragma once

#include "ui/Dialog.h"
#include "ui/Resource.h"

// The tray menu; its id is also the tray icon's id.
constexpr UINT IDR_TRAYMENU = 202;
constexpr UINT ID_OPEN_PLAYER = 0x8002;
constexpr UINT ID_EXIT = 0x8003;
constexpr UINT ID_SHOW_NOTIFICATIONS = 0x8005;

// The popup dialog and its controls.
constexpr UINT IDD_NOTIFICATION_POPUP = 306;
constexpr int IDC_NEWS_LIST = 1187;
constexpr int IDC_AD_PICTURE = 1188;
constexpr int IDC_AD_LINK = 201;
constexpr int IDC_CLOSE = IDCANCEL;

// Icons: the window's and tray's (211), and one per news kind. The kind
// icons are loaded in the order of kNewsIconOrder so that a kind's index is
// its icon's.
constexpr UINT IDI_APPLICATION_ICON = 211;
constexpr UINT IDI_NEWS_LOOP_DELETED = 207;
constexpr UINT IDI_NEWS_NEW_PHOTO = 208;
constexpr UINT IDI_NEWS_UNUSED_2 = 209;
constexpr UINT IDI_NEWS_NEW_COMMENTS = 205;
constexpr UINT IDI_NEWS_NEW_MEMBER = 204;
constexpr UINT IDI_NEWS_UNUSED_5 = 206;
constexpr UINT kNewsIconOrder[] = {IDI_NEWS_LOOP_DELETED, IDI_NEWS_NEW_PHOTO,  IDI_NEWS_UNUSED_2,
                                   IDI_NEWS_NEW_COMMENTS, IDI_NEWS_NEW_MEMBER, IDI_NEWS_UNUSED_5};
// The kind icons' resource type.
inline constexpr char kPngResourceType[] = "PNG";

// The popup's own messages: the tray icon's callback and "an ad is ready".
constexpr UINT WM_TRAY_CALLBACK = 0x800A;
constexpr UINT WM_AD_READY = 0x8014;

// Registers the tray menu, the kind icons and the application icon.
void RegisterTrayResources();

// The popup's dialog: "Zembla Messages", the news list, the sponsor's
// group with its picture and link, the hint and the Close button. It
// measures the hint in the dialog's font, so the first call in a process
// loads the text stack (fontconfig and the face), tens of milliseconds;
// any thread may call it.
DialogTemplate NotificationPopupDialog();
