#include "ui/MessageBox.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/NestedLoop.h"

namespace {

struct HookHolder {
  std::mutex mutex;
  MessageBoxHook hook;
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

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  HookHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  holder.hook = std::move(hook);
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  MessageBoxHook hook;
  {
    HookHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    hook = holder.hook;
  }
  const MessageBoxInfo info{owner, text ? text : "", caption ? caption : "Error", type};
  int answer = DefaultButton(type);
  const bool answered = RunNestedLoop([&] {
    if (!hook) return true;
    std::optional<int> choice = hook(info);
    if (!choice) return false;
    const std::vector<int> buttons = Buttons(type);
    if (std::find(buttons.begin(), buttons.end(), *choice) != buttons.end()) answer = *choice;
    return true;
  });
  return answered ? answer : 0;
}
