// Another process at the registry, for the registry's tests: a program
// started afresh, as the player and the server are. A forked copy of a test
// process would do the same calls, but the copy keeps only the thread that
// forked: a lock another thread held at that moment (the registry's sync
// thread inside the sanitizers' allocator, say) stays held for ever. The
// registry is the one under HKEY_CURRENT_USER of the environment it is
// started in; its exit status answers.
//
//   zb-registrypeer [options] set KEY NAME TEXT         writes a text value
//   zb-registrypeer [options] expect KEY NAME TEXT      0 when it reads TEXT
//   zb-registrypeer [options] numbers KEY PREFIX COUNT  PREFIX0 = 0, PREFIX1 = 1...
//   zb-registrypeer [options] blobs KEY NAME SIZE       SIZE bytes of 1, then of 2...
//                                                       for ever, a byte on stdout
//                                                       after each write
//   zb-registrypeer [options] unreadable                checks what a process sees
//                                                       of a user hive it cannot
//                                                       read: 0, or a bit for each
//                                                       thing that was not so
// Options:
//   --without-file-powers  gives up root's power to read any file first, so
//                          that file modes bind it as they bind any user
//   --fail-reads-after N   every read of a hive fails after N bytes
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "win32/Registry.h"
#include "win32/RegistryHive.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoCapabilities = 3;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
// An open key, closed when it goes; null when it did not open.
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Key `path` of the current user's hive, made when `create` and missing.
Key Open(const std::string& path, bool create) {
  HKEY key = nullptr;
  const LONG result =
      create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
             : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  return Key(result == ERROR_SUCCESS ? key : nullptr);
}

LONG SetBytes(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  return SetBytes(key, name, REG_SZ, std::vector<BYTE>(text.c_str(), text.c_str() + text.size() + 1));
}

bool GiveUpFilePowers() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  const __u32 overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  caps[0].effective &= ~overrides;
  caps[0].permitted &= ~overrides;
  caps[0].inheritable &= ~overrides;
  return ::syscall(SYS_capset, &header, caps) == 0;
}

int Set(const std::string& path, const std::string& name, const std::string& text) {
  const Key key = Open(path, true);
  return key && SetText(key.get(), name.c_str(), text) == ERROR_SUCCESS ? 0 : kFailed;
}

int Expect(const std::string& path, const std::string& name, const std::string& text) {
  const Key key = Open(path, false);
  if (!key) return kFailed;
  char value[4096] = {};
  DWORD size = sizeof value - 1;
  DWORD type = REG_NONE;
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
      ERROR_SUCCESS) {
    return kFailed;
  }
  return type == REG_SZ && value == text ? 0 : kFailed;
}

int Numbers(const std::string& path, const std::string& prefix, int count) {
  const Key key = Open(path, true);
  if (!key) return kFailed;
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    const DWORD value = static_cast<DWORD>(i);
    ok = RegSetValueExA(key.get(), (prefix + std::to_string(i)).c_str(), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS &&
         ok;
  }
  return ok ? 0 : kFailed;
}

// Runs until it is killed or a write fails.
int Blobs(const std::string& path, const std::string& name, size_t size) {
  const Key key = Open(path, true);
  if (!key) return kFailed;
  for (BYTE n = 1;; ++n) {
    if (SetBytes(key.get(), name.c_str(), REG_BINARY, std::vector<BYTE>(size, n)) != ERROR_SUCCESS) return kFailed;
    if (::write(STDOUT_FILENO, &n, 1) != 1) return kFailed;
  }
}

// A hive it cannot read is an empty one that refuses every write.
int Unreadable() {
  int wrong = 0;
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_ALL_ACCESS, &opened) != ERROR_FILE_NOT_FOUND) wrong |= 1;
  const Key keptOpen(opened);
  if (SetText(HKEY_CURRENT_USER, "New", "x") != ERROR_ACCESS_DENIED) wrong |= 2;
  HKEY created = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Kept\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
      ERROR_ACCESS_DENIED) {
    wrong |= 4;
  }
  const Key keptCreated(created);
  if (RegDeleteTreeA(HKEY_CURRENT_USER, "Kept") != ERROR_ACCESS_DENIED) wrong |= 8;
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  for (; at < args.size() && args[at].rfind("--", 0) == 0; ++at) {
    if (args[at] == "--without-file-powers") {
      if (!GiveUpFilePowers()) return kNoCapabilities;
    } else if (args[at] == "--fail-reads-after" && at + 1 < args.size()) {
      registry::CRegistryHive::FailReadsAfterForTesting(std::stoul(args[++at]));
    } else {
      return kUsage;
    }
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  if (args.size() == 1 && args[0] == "unreadable") return Unreadable();
  if (args.size() != 4) return kUsage;
  const std::string& command = args[0];
  if (command == "set") return Set(args[1], args[2], args[3]);
  if (command == "expect") return Expect(args[1], args[2], args[3]);
  if (command == "numbers") return Numbers(args[1], args[2], std::stoi(args[3]));
  if (command == "blobs") return Blobs(args[1], args[2], std::stoul(args[3]));
  return kUsage;
}
