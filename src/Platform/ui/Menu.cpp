/*
 * Keeps menus in one process-wide table that maps handles to item lists, and runs popup menus on
 * top of it. Public functions take the table's mutex and then call helpers that expect it to be
 * held; the mutex is not recursive, so a helper must not call a public function. Submenus are
 * separate table entries linked by handle, which is why searching, building and destroying
 * recurse. TrackPopupMenu lets go of the lock while the menu is open, so the table can change in
 * the meantime.
 */
#include "ui/Menu.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ui/NestedLoop.h"
#include "ui/WindowTable.h"

namespace {

constexpr UINT kNoItem = static_cast<UINT>(-1);

struct SMenuItem {
  // MF_DEFAULT is never kept here; the owning SMenu's defaultPosition records it, so a menu has at
  // most one default.
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
  HMENU submenu = nullptr;
};

struct SMenu {
  std::vector<SMenuItem> items;
  // An index into items, or -1 for none. Items are only ever appended, so the index stays right.
  int defaultPosition = -1;
};

struct MenuTable {
  std::mutex mutex;
  std::unordered_map<HMENU, SMenu> menus;
  std::map<std::string, std::vector<MenuTemplateItem>> resources;
  // Handles go up by 0x10 and are not reused, so the handle of a destroyed menu stays unknown
  // instead of naming a newer one.
  uintptr_t nextHandle = 0x400000;
  MenuHook hook;
};
MenuTable& Table() {
  // Allocated once and never freed, so menus still work while other static objects are being
  // destroyed at exit.
  static MenuTable* table = new MenuTable();
  return *table;
}

// With the table locked: the menu, or null.
SMenu* Find(MenuTable& table, HMENU menu) {
  // unordered_map does not move its elements when it grows, so the pointer survives new menus and
  // ends only when this one is erased. It must not be used after the lock is released.
  auto it = table.menus.find(menu);
  return it == table.menus.end() ? nullptr : &it->second;
}

// With the table locked: the position of `item` (a position or a command id,
// searched in submenus too), and the menu that holds it.
int Locate(MenuTable& table, HMENU menu, UINT item, UINT flags, SMenu** holder) {
  SMenu* found = Find(table, menu);
  if (!found) return -1;
  // A position counts in this menu only; submenus are searched just for command ids.
  if (flags & MF_BYPOSITION) {
    if (item >= found->items.size()) return -1;
    *holder = found;
    return static_cast<int>(item);
  }
  for (size_t i = 0; i < found->items.size(); ++i) {
    const SMenuItem& entry = found->items[i];
    // Popups and separators are skipped, so looking for id 0 cannot match a separator. The search
    // goes depth first in item order, and the first of several equal ids wins.
    if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) {
      *holder = found;
      return static_cast<int>(i);
    }
    if (entry.submenu) {
      const int inner = Locate(table, entry.submenu, item, flags, holder);
      if (inner >= 0) return inner;
    }
  }
  return -1;
}

HMENU NewMenu(MenuTable& table) {
  HMENU menu = reinterpret_cast<HMENU>(table.nextHandle);
  table.nextHandle += 0x10;
  table.menus[menu] = SMenu{};
  return menu;
}

// Submenu handles are copied out first because the erase frees the items that hold them. Erasing
// before recursing also means that a menu reached twice is simply not found the second time.
void DestroyLocked(MenuTable& table, HMENU menu) {
  SMenu* found = Find(table, menu);
  if (!found) return;
  std::vector<HMENU> submenus;
  for (const SMenuItem& item : found->items) {
    if (item.submenu) submenus.push_back(item.submenu);
  }
  table.menus.erase(menu);
  for (HMENU submenu : submenus) DestroyLocked(table, submenu);
}

void Build(MenuTable& table, HMENU menu, const std::vector<MenuTemplateItem>& items) {
  for (const MenuTemplateItem& item : items) {
    SMenuItem entry;
    entry.text = item.text;
    // The default mark is taken off the item and turned into the menu's defaultPosition below.
    entry.flags = item.flags & ~MF_DEFAULT;
    entry.id = item.id;
    if (!item.items.empty()) {
      // Having child items is what makes an entry a popup, so the template need not set MF_POPUP
      // itself.
      entry.flags |= MF_POPUP;
      entry.submenu = NewMenu(table);
      Build(table, entry.submenu, item.items);
    }
    // The size before the push is the new entry's index: with two items present, the third gets
    // position 2.
    const int position = static_cast<int>(table.menus[menu].items.size());
    table.menus[menu].items.push_back(entry);
    if (item.flags & MF_DEFAULT) table.menus[menu].defaultPosition = position;
  }
}

// Whether `id` is a command the person could choose in the menu tree.
bool IsEnabledCommand(HMENU menu, UINT id) {
  // Takes the lock itself, so the caller must not hold it. A menu destroyed in the meantime is not
  // found and gives false.
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* holder = nullptr;
  const int position = Locate(table, menu, id, MF_BYCOMMAND, &holder);
  if (position < 0) return false;
  return !(holder->items[static_cast<size_t>(position)].flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

HMENU CreateMenu() {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return NewMenu(table);
}

// The table makes no difference between a menu bar and a popup.
HMENU CreatePopupMenu() { return CreateMenu(); }

BOOL DestroyMenu(HMENU menu) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!Find(table, menu)) return FALSE;
  // A parent menu keeps the handle of a submenu destroyed on its own; searches then find nothing
  // behind it.
  DestroyLocked(table, menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return Find(table, menu) ? TRUE : FALSE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  if (!found) return FALSE;
  SMenuItem item;
  item.flags = flags & ~(MF_BYPOSITION | MF_DEFAULT);
  if (flags & MF_POPUP) {
    item.submenu = reinterpret_cast<HMENU>(idOrSubmenu);
    // The submenu must already exist, and a menu put directly into itself is refused because
    // Locate would descend without end.
    if (!Find(table, item.submenu) || item.submenu == menu) return FALSE;
  } else if (!(flags & MF_SEPARATOR)) {
    item.id = idOrSubmenu;
  }
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  found = Find(table, menu);
  found->items.push_back(item);
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  return found ? static_cast<int>(found->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  if (!found || position < 0 || position >= static_cast<int>(found->items.size())) return kNoItem;
  const SMenuItem& item = found->items[static_cast<size_t>(position)];
  // A submenu has no command id. A separator made by AppendMenu keeps id 0 and returns that.
  if (item.flags & MF_POPUP) return kNoItem;
  return static_cast<UINT>(item.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  if (!found || position < 0 || position >= static_cast<int>(found->items.size())) return nullptr;
  return found->items[static_cast<size_t>(position)].submenu;
}

int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* holder = nullptr;
  const int position = Locate(table, menu, item, flags, &holder);
  if (position < 0) return 0;
  const std::string& text = holder->items[static_cast<size_t>(position)].text;
  // Without a usable buffer the full length is returned, so a caller can ask for the size first
  // and add one for the terminator.
  if (!buffer || size <= 0) return static_cast<int>(text.size());
  // One byte is kept for the terminator: size 5 with "Open file" copies "Open" and returns 4.
  const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* holder = nullptr;
  const int position = Locate(table, menu, item, flags, &holder);
  if (position < 0) return kNoItem;
  const SMenuItem& entry = holder->items[static_cast<size_t>(position)];
  UINT state = entry.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
  // Compared against the menu that holds the item, so a default inside a submenu is also reported
  // when the search began at the root.
  if (holder->defaultPosition == position) state |= MF_DEFAULT;
  return state;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  if (!found) return FALSE;
  // Tested before byPosition, so -1 clears the default in both modes.
  if (item == kNoItem) {
    found->defaultPosition = -1;
    return TRUE;
  }
  if (byPosition) {
    if (item >= found->items.size() || (found->items[item].flags & MF_SEPARATOR)) return FALSE;
    found->defaultPosition = static_cast<int>(item);
    return TRUE;
  }
  // Unlike Locate, this looks only at the menu's own items, since defaultPosition cannot point
  // into a submenu.
  for (size_t i = 0; i < found->items.size(); ++i) {
    const SMenuItem& entry = found->items[i];
    if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) {
      found->defaultPosition = static_cast<int>(i);
      return TRUE;
    }
  }
  return FALSE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  SMenu* found = Find(table, menu);
  if (!found || found->defaultPosition < 0) return kNoItem;
  if (byPosition) return static_cast<UINT>(found->defaultPosition);
  const SMenuItem& entry = found->items[static_cast<size_t>(found->defaultPosition)];
  // A popup can be made the default by position, but it has no command id to return.
  return (entry.flags & MF_POPUP) ? kNoItem : static_cast<UINT>(entry.id);
}

bool RegisterMenuResource(LPCSTR name, const std::vector<MenuTemplateItem>& items) {
  if (!name) return false;
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Replacing a resource leaves menus already loaded from it unchanged, because Build copied the
  // items.
  table.resources[ResourceKey(name)] = items;
  return true;
}

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
  if (!name) return nullptr;
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.resources.find(ResourceKey(name));
  if (it == table.resources.end()) return nullptr;
  // Each call builds a separate tree, so changing or destroying one loaded menu does not affect
  // another.
  HMENU menu = NewMenu(table);
  Build(table, menu, it->second);
  return menu;
}

void SetMenuHook(MenuHook hook) {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.hook = std::move(hook);
}

MenuHook GetMenuHook() {
  MenuTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.hook;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(menu) || !CWindowTable::Get().IsOwnWindow(owner)) return FALSE;
  // The hook is copied under the lock and called without it. It may then read the menu with
  // functions that lock the table, which would deadlock otherwise; a hook set while this menu is
  // open counts from the next one.
  MenuHook hook;
  {
    MenuTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    hook = table.hook;
  }
  const MenuTrackInfo info{menu, owner, POINT{x, y}, flags};
  UINT choice = 0;
  RunNestedLoop([&] {
    if (!hook) return true;  // nobody to choose: the menu closes
    std::optional<UINT> answer = hook(info);
    // No answer yet: false keeps the nested loop running, and the hook is asked again.
    if (!answer) return false;
    choice = *answer;
    return true;
  });
  // Checked after the loop, because messages served meanwhile may have changed or destroyed the
  // menu.
  if (choice != 0 && !IsEnabledCommand(menu, choice)) choice = 0;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  // Posted, not sent, so the owner handles the command from its queue later. TRUE is returned even
  // when the menu was dismissed.
  if (choice != 0) PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(choice), 0), 0);
  return TRUE;
}
