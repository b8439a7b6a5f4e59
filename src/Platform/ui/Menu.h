// Menus: popup menus of command items, separators and submenus, with a
// default item (shown in bold on a desktop), made in code or loaded from a
// menu resource the program registered. TrackPopupMenu shows one and
// reports the person's choice; on the headless desktop the choice comes
// from the menu hook, which tests set. While the menu is open the thread's
// windows keep being served by a nested loop (NestedLoop.h).
//
// Thread rules: menus may be made and read on any thread (the table has its
// own lock); TrackPopupMenu runs on the owner window's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Geometry.h"
#include "ui/Resource.h"
#include "ui/Window.h"

using HMENU = struct HMENU__*;

// Menu item flags (AppendMenu, GetMenuState) and lookups.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_DEFAULT = 0x1000;

// TrackPopupMenu flags.
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// MF_STRING with a command id, MF_SEPARATOR, or MF_POPUP with a submenu's
// handle in `idOrSubmenu` (the menu then owns it); MF_GRAYED disables.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text);
int GetMenuItemCount(HMENU menu);
// The command id at `position`; -1 (as a UINT) for a submenu, a separator
// gives 0.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// The item's text (`flags` MF_BYCOMMAND or MF_BYPOSITION); returns its length.
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
// The item's flags (MF_DEFAULT, MF_GRAYED, MF_SEPARATOR, MF_POPUP, ...);
// -1 (as a UINT) for no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// `item` is a position when `byPosition`, else a command id; -1 clears the
// default.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// The default item's position or command id; -1 (as a UINT) for none.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);

// A menu resource: the items of the menu bar, whose entries are usually
// popups (as a resource script writes them).
struct MenuTemplateItem {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_SEPARATOR, MF_GRAYED, MF_DEFAULT; MF_POPUP when it has items
  std::vector<MenuTemplateItem> items = {};
};

// Registers (or replaces) a menu resource; false for a null name.
bool RegisterMenuResource(LPCSTR name, const std::vector<MenuTemplateItem>& items);
// A new menu from the resource; null when there is none.
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);

// What the menu hook is shown.
struct MenuTrackInfo {
  HMENU menu = nullptr;
  HWND owner = nullptr;
  POINT at{};
  UINT flags = 0;
};
// The person's answer: a command id, 0 to dismiss the menu, or nullopt while
// they have not chosen yet (the nested loop serves a message and asks again).
using MenuHook = std::function<std::optional<UINT>(const MenuTrackInfo& menu)>;
// Sets the hook for every later TrackPopupMenu; an empty hook (the default)
// dismisses menus at once.
void SetMenuHook(MenuHook hook);
// The hook set now (to put back after setting one for a while).
MenuHook GetMenuHook();

// Shows `menu` at (x, y) for `owner`. A choice that is not an enabled
// command of the menu counts as dismissing it. With TPM_RETURNCMD returns
// the chosen id (0 when dismissed); otherwise posts WM_COMMAND with the id
// to `owner` when one was chosen and returns TRUE. FALSE (0) for an unknown
// menu or an owner of another thread.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* exclude);
