/*
 * Keeps the process-wide table from class name to the procedure, factory and background its
 * windows get. Program classes and controls enter through the same insertion, keyed by lowercased
 * name, so the first holder of a name keeps it. Registering a program class and looking up a class
 * both load the built-in controls first.
 */
#include "ui/WindowClass.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "ui/Button.h"
#include "ui/Dialog.h"
#include "ui/ListBox.h"
#include "ui/Static.h"
#include "ui/Tooltip.h"

namespace {

std::string Key(const std::string& name) {
  std::string key = name;
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

struct ClassTable {
  std::mutex mutex;
  std::map<std::string, SWindowClassInfo> classes;
  ATOM nextAtom = 0xC000;
};
ClassTable& Table() {
  // Never deleted, so the table stays usable while static objects are destroyed at exit.
  static ClassTable* table = new ClassTable();
  return *table;
}

ATOM Add(const SWindowClassInfo& info) {
  if (info.name.empty()) return 0;
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // emplace leaves an existing entry untouched, and a refused name uses up no atom.
  if (!table.classes.emplace(Key(info.name), info).second) return 0;
  return table.nextAtom++;
}

void RegisterBuiltInClasses() {
  static std::once_flag once;
  // Control registration goes through Add, which locks the table, so callers must run this before
  // taking that lock.
  std::call_once(once, [] {
    RegisterListBoxClass();
    RegisterStaticClass();
    RegisterButtonClass();
    RegisterTooltipClass();
    RegisterDialogClass();
  });
}

}  // namespace

ATOM RegisterClass(const WNDCLASS* windowClass) {
  if (!windowClass || !windowClass->lpszClassName) return 0;
  RegisterBuiltInClasses();  // a program class never takes a control's name
  SWindowClassInfo info;
  info.name = windowClass->lpszClassName;
  info.procedure = windowClass->lpfnWndProc ? windowClass->lpfnWndProc : DefWindowProc;
  info.background = windowClass->hbrBackground;
  return Add(info);
}

BOOL UnregisterClass(LPCSTR name, void*) {
  if (!name) return FALSE;
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.classes.erase(Key(name)) > 0 ? TRUE : FALSE;
}

ATOM RegisterControlClass(const SWindowClassInfo& info) { return Add(info); }

bool FindWindowClass(LPCSTR name, SWindowClassInfo* info) {
  if (!name || !info) return false;
  RegisterBuiltInClasses();
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.classes.find(Key(name));
  if (it == table.classes.end()) return false;
  *info = it->second;
  return true;
}
