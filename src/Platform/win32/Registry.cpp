#include "win32/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

enum class HiveId { User, Machine };

// Longest key name component Windows accepts.
constexpr size_t kMaxKeyNameLength = 255;

}  // namespace

// A handle opened by RegOpenKeyExA or RegCreateKeyExA. It names its key by
// path, so it stays usable across re-reads of the hive file; a key deleted
// behind it answers ERROR_KEY_DELETED.
struct HKEY__ {
  HiveId hive;
  std::string path;  // the key's path within the hive, as spelled in the hive
  REGSAM access;
};

namespace {

// Only their addresses matter: the predefined roots are recognised by them.
HKEY__ g_classesRoot{HiveId::User, std::string(), KEY_ALL_ACCESS};
HKEY__ g_currentUser{HiveId::User, std::string(), KEY_ALL_ACCESS};
HKEY__ g_localMachine{HiveId::Machine, std::string(), KEY_ALL_ACCESS};

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;
HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

namespace {

// ---------------------------------------------------------------------------
// Names

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(const std::string& text) {
  std::string folded(text);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool NamesEqual(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

// A line break inside a name would end its line in the hive file.
bool NameFitsTextForm(const std::string& name) {
  return name.find_first_of("\r\n") == std::string::npos;
}

// Appends the components of a "\"-separated key path; empty components (a
// leading, doubled or trailing "\") are skipped.
bool AppendPath(const char* path, std::vector<std::string>& parts) {
  if (path == nullptr) return true;
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (p > start) {
        std::string part(start, p);
        if (part.size() > kMaxKeyNameLength) return false;
        for (char c : part) {
          if (static_cast<unsigned char>(c) < 0x20) return false;
        }
        parts.push_back(std::move(part));
      }
      if (*p == '\0') return true;
      start = p + 1;
    }
  }
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

// ---------------------------------------------------------------------------
// The content of a hive

struct RegValue {
  std::string name;  // "" is the key's default value
  DWORD type;
  std::vector<BYTE> data;
};

struct RegKey {
  std::string path;  // as spelled when the key was created
  std::vector<RegValue> values;  // in the order they were first set
};

// Every key of a hive by its folded path. The root "" is always present, and
// every key's parent is present too.
using KeyMap = std::map<std::string, RegKey>;

KeyMap EmptyHive() {
  KeyMap keys;
  keys[std::string()] = RegKey{};
  return keys;
}

// Keys that exist in every hive whether or not the file holds them: a hive's
// root and the class root that HKEY_CLASSES_ROOT stands for.
bool IsPredefinedPath(HiveId hive, const std::string& folded) {
  return folded.empty() || (hive == HiveId::User && folded == "software\\classes");
}

std::string ChildPrefix(const std::string& folded) {
  return folded.empty() ? std::string() : folded + '\\';
}

bool HasSubkeys(const KeyMap& keys, const std::string& folded) {
  const std::string prefix = ChildPrefix(folded);
  auto it = keys.upper_bound(prefix);
  return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Removes every key below `folded`, keeping `folded` itself.
void EraseSubkeys(KeyMap& keys, const std::string& folded) {
  const std::string prefix = ChildPrefix(folded);
  auto it = keys.upper_bound(prefix);
  while (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    it = keys.erase(it);
  }
}

// Returns the key at `parts`, creating it and its missing parents with the
// spelling given; `created` tells whether the key itself was new.
RegKey& EnsureKey(KeyMap& keys, const std::vector<std::string>& parts, bool* created) {
  RegKey* key = &keys[std::string()];
  std::string folded;
  bool isNew = false;
  for (const std::string& part : parts) {
    if (!folded.empty()) folded += '\\';
    folded += Fold(part);
    auto it = keys.find(folded);
    if (it == keys.end()) {
      const std::string parent = key->path;
      it = keys.emplace(folded, RegKey{parent.empty() ? part : parent + '\\' + part, {}}).first;
      isNew = true;
    } else {
      isNew = false;
    }
    key = &it->second;
  }
  if (created != nullptr) *created = isNew;
  return *key;
}

RegValue* FindValue(RegKey& key, const char* name) {
  for (RegValue& value : key.values) {
    if (NamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

void SetValue(RegKey& key, RegValue value) {
  if (RegValue* old = FindValue(key, value.name.c_str())) {
    old->type = value.type;
    old->data = std::move(value.data);
  } else {
    key.values.push_back(std::move(value));
  }
}

// ---------------------------------------------------------------------------
// The REGEDIT4 text form

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ is written as a quoted text when that gives back the same bytes:
// exactly one terminating zero, and nothing that would break the line.
bool HasPlainTextForm(const RegValue& value) {
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
  for (size_t i = 0; i + 1 < value.data.size(); ++i) {
    if (value.data[i] < 0x20) return false;
  }
  return true;
}

void AppendHex(std::string& out, const RegValue& value, size_t lineLength) {
  char piece[24];
  if (value.type == REG_BINARY) {
    std::snprintf(piece, sizeof piece, "hex:");
  } else {
    std::snprintf(piece, sizeof piece, "hex(%x):", static_cast<unsigned>(value.type));
  }
  out += piece;
  lineLength += std::strlen(piece);
  // Long values wrap with a trailing "\", as the usual editors write them.
  for (size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0) {
      out += ',';
      ++lineLength;
      if (lineLength > 76) {
        out += "\\\n  ";
        lineLength = 2;
      }
    }
    std::snprintf(piece, sizeof piece, "%02x", value.data[i]);
    out += piece;
    lineLength += 2;
  }
}

std::string FormatHive(const KeyMap& keys) {
  std::string out = "REGEDIT4\n";
  for (const auto& entry : keys) {
    const RegKey& key = entry.second;
    if (entry.first.empty() && key.values.empty()) continue;
    out += "\n[" + key.path + "]\n";
    for (const RegValue& value : key.values) {
      const size_t lineStart = out.size();
      if (value.name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, value.name);
      }
      out += '=';
      if (HasPlainTextForm(value)) {
        AppendQuoted(out, std::string(value.data.begin(), value.data.end() - 1));
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        const DWORD number = static_cast<DWORD>(value.data[0]) | (static_cast<DWORD>(value.data[1]) << 8) |
                             (static_cast<DWORD>(value.data[2]) << 16) |
                             (static_cast<DWORD>(value.data[3]) << 24);
        char digits[24];
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(number));
        out += digits;
      } else {
        AppendHex(out, value, out.size() - lineStart);
      }
      out += '\n';
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithFolded(const std::string& text, size_t pos, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (text.size() - pos < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldChar(text[pos + i]) != prefix[i]) return false;
  }
  return true;
}

// Reads a quoted text starting at text[pos] == '"'; only \\ and \" are
// escapes, any other backslash stands for itself.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out) {
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
      out += text[++pos];
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldChar(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses 1 to `maxDigits` hex digits, surrounded by blanks, filling the whole range.
bool ParseHexNumber(const std::string& text, size_t begin, size_t end, size_t maxDigits, DWORD& number) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end || end - begin > maxDigits) return false;
  number = 0;
  for (size_t i = begin; i < end; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    number = (number << 4) | static_cast<DWORD>(digit);
  }
  return true;
}

bool ParseHexBytes(const std::string& text, size_t pos, std::vector<BYTE>& data) {
  size_t end = text.size();
  while (end > pos && IsBlank(text[end - 1])) --end;
  if (end == pos) return true;  // an empty value
  while (pos <= end) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos || comma > end) comma = end;
    DWORD byte = 0;
    if (!ParseHexNumber(text, pos, comma, 2, byte)) return false;
    data.push_back(static_cast<BYTE>(byte));
    pos = comma + 1;
  }
  return true;
}

// One `"name"=data` or `@=data` line. Deletions ("name"=-) and lines that do
// not parse are skipped.
bool ParseValueLine(const std::string& line, RegValue& value) {
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, value.name)) {
    return false;
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  if (line[pos] == '"') {
    std::string text;
    if (!ParseQuoted(line, pos, text)) return false;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos != line.size()) return false;
    value.type = REG_SZ;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return true;
  }
  if (StartsWithFolded(line, pos, "dword:")) {
    DWORD number = 0;
    if (!ParseHexNumber(line, pos + 6, line.size(), 8, number)) return false;
    value.type = REG_DWORD;
    value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                  static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
    return true;
  }
  if (StartsWithFolded(line, pos, "hex:")) {
    value.type = REG_BINARY;
    return ParseHexBytes(line, pos + 4, value.data);
  }
  if (StartsWithFolded(line, pos, "hex(")) {
    const size_t close = line.find("):", pos);
    if (close == std::string::npos) return false;
    if (!ParseHexNumber(line, pos + 4, close, 8, value.type)) return false;
    return ParseHexBytes(line, close + 2, value.data);
  }
  return false;
}

bool IsRootName(const std::string& name) {
  return NamesEqual(name, "HKEY_CURRENT_USER") || NamesEqual(name, "HKEY_LOCAL_MACHINE");
}

// Whether a key path can be written as a section and read back as itself:
// "[-path]" is a deletion, and a leading root name is dropped on reading.
bool SectionRoundTrips(const std::vector<std::string>& parts) {
  return parts.empty() || (parts[0][0] != '-' && !IsRootName(parts[0]));
}

// A section "[path]". A leading root name, as in "[HKEY_CURRENT_USER\...]",
// is dropped: the file itself says which hive it is.
bool ParseSectionPath(const std::string& name, std::vector<std::string>& parts) {
  if (!AppendPath(name.c_str(), parts)) return false;
  if (!parts.empty() && IsRootName(parts[0])) parts.erase(parts.begin());
  return SectionRoundTrips(parts);
}

// Reads the text form leniently: a hand-edited file with a bad line loses that
// line, not the hive.
KeyMap ParseHive(const std::string& text) {
  KeyMap keys = EmptyHive();
  RegKey* current = nullptr;
  size_t pos = 0;
  std::string line;
  while (pos < text.size()) {
    line.clear();
    // Join continued lines: a line ending in "\" goes on, after indentation, on the next.
    for (bool more = true; more && pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      size_t begin = pos;
      pos = end + 1;
      if (!line.empty()) {
        while (begin < end && IsBlank(text[begin])) ++begin;
      }
      while (end > begin && (text[end - 1] == '\r' || IsBlank(text[end - 1]))) --end;
      line.append(text, begin, end - begin);
      more = !line.empty() && line.back() == '\\';
      if (more) line.pop_back();
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    line.erase(0, first);
    if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      current = nullptr;
      const size_t close = line.rfind(']');
      if (close == std::string::npos || line.compare(0, 2, "[-") == 0) continue;  // deletions are skipped
      std::vector<std::string> parts;
      if (ParseSectionPath(line.substr(1, close - 1), parts)) current = &EnsureKey(keys, parts, nullptr);
      continue;
    }
    RegValue value{};
    if (current != nullptr && ParseValueLine(line, value) && NameFitsTextForm(value.name)) {
      SetValue(*current, std::move(value));
    }
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Files

LONG ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      const std::string part = folder.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string UserHivePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    base = std::string(home) + "/.config";
  }
  return base + "/Zembla/user.reg";
}

std::string MachineHivePath() {
  const char* path = std::getenv("ZB_MACHINE_REGISTRY");
  return (path != nullptr && *path != '\0') ? path : "/etc/Zembla/machine.reg";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The exclusive lock that serialises writers of one hive across processes.
class HiveFileLock {
 public:
  explicit HiveFileLock(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_error = errno;
        return;
      }
    }
  }
  HiveFileLock(const HiveFileLock&) = delete;
  HiveFileLock& operator=(const HiveFileLock&) = delete;
  ~HiveFileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }

  // 0 when held, else the errno of the failure.
  int Error() const { return m_error; }

 private:
  int m_fd;
  int m_error = 0;
};

// One hive: the content last read from its file, re-read whenever the file
// changed. Any thread, under m_mutex.
class Hive {
 public:
  explicit Hive(HiveId id) : m_id(id) {}
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  // Runs `read` on the current content.
  LONG Read(const std::function<LONG(const KeyMap&)>& read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Refresh();
    return read(m_keys);
  }

  // Runs `change` on a copy of the content, read afresh under the file lock,
  // and stores the copy when `change` succeeds and sets `changed`. A failed
  // store leaves both the file and this process's view as they were.
  LONG Write(const std::function<LONG(KeyMap&, bool& changed)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Refresh();
    if (m_path.empty()) return ERROR_PATH_NOT_FOUND;
    const LONG writable = CheckWritable();
    if (writable != ERROR_SUCCESS) return writable;
    HiveFileLock fileLock(m_path + ".lock");
    if (fileLock.Error() != 0) return ErrorFromErrno(fileLock.Error());
    Refresh();  // another process may have replaced the file before we held the lock
    KeyMap next = m_keys;
    bool changed = false;
    const LONG result = change(next, changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    const LONG saved = Save(next);
    if (saved == ERROR_SUCCESS) m_keys = std::move(next);
    return saved;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Reset();
    m_path.clear();
  }

 private:
  std::string CurrentPath() const {
    return m_id == HiveId::User ? UserHivePath() : MachineHivePath();
  }

  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_keys = EmptyHive();
  }

  // Brings m_keys up to date with the file. The file read last stays open
  // (m_fd), so its inode cannot be reused by a newer file and mistaken for
  // it; a file edited in place shows by its size or time.
  void Refresh() {
    const std::string path = CurrentPath();
    if (path != m_path) {
      Reset();
      m_path = path;
    }
    struct stat now{};
    if (path.empty() || ::stat(path.c_str(), &now) != 0) {
      if (m_fd >= 0) Reset();  // the file went away: an empty hive
      return;
    }
    if (m_fd >= 0 && SameFile(now, m_stat)) return;
    Load();
  }

  void Load() {
    Reset();
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // unreadable: seen as empty, and tried again next time
    std::string text;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    if (::fstat(fd, &m_stat) != 0) {
      ::close(fd);
      return;
    }
    m_fd = fd;
    m_keys = ParseHive(text);
  }

  LONG CheckWritable() {
    const std::string folder = FolderOf(m_path);
    struct stat st{};
    if (::stat(m_path.c_str(), &st) == 0) {
      // Root passes every permission check, and the tests run as root in CI,
      // so access() alone would call every hive writable. A hive file with no
      // write bit at all is therefore read-only for everyone, as its owner
      // meant; for other files access() decides, as it does for any user.
      if ((st.st_mode & 0222) == 0) return ERROR_ACCESS_DENIED;
      if (::access(m_path.c_str(), W_OK) != 0) return ErrorFromErrno(errno);
    } else if (errno != ENOENT) {
      return ErrorFromErrno(errno);
    } else if (!MakeFolders(folder, m_id == HiveId::User ? 0700 : 0755)) {
      return ErrorFromErrno(errno);
    }
    // The file is replaced by a rename, which needs the folder writable.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }

  // Writes the whole hive to "<file>.tmp" and renames it over the file, so a
  // reader (or a crash) sees the old file or the new one, never a mix. The
  // temporary name is fixed: only the holder of the file lock writes it.
  LONG Save(const KeyMap& keys) {
    const std::string temp = m_path + ".tmp";
    // The user's hive is private; the machine hive keeps the mode it was given.
    mode_t mode = 0600;
    struct stat current{};
    if (m_id == HiveId::Machine) mode = ::stat(m_path.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0644;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    struct stat written{};
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, FormatHive(keys)) || ::fsync(fd) != 0 ||
        ::rename(temp.c_str(), m_path.c_str()) != 0 || ::fstat(fd, &written) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return ErrorFromErrno(error);
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_stat = written;
    return ERROR_SUCCESS;
  }

  const HiveId m_id;

  std::mutex m_mutex;
  // m_mutex guards the following.
  std::string m_path;  // the file m_keys was read from
  KeyMap m_keys = EmptyHive();
  int m_fd = -1;  // that file, held open; -1 when there was none
  struct stat m_stat{};  // its state when read or written
};

Hive& GetHive(HiveId id) {
  static Hive user(HiveId::User);
  static Hive machine(HiveId::Machine);
  return id == HiveId::User ? user : machine;
}

// ---------------------------------------------------------------------------
// Handles

std::mutex& HandleMutex() {
  static std::mutex mutex;
  return mutex;
}

// The handles given out and not yet closed.
std::set<const HKEY__*>& LiveHandles() {
  static std::set<const HKEY__*> handles;
  return handles;
}

// What a handle names, copied out so that a concurrent close cannot pull it away.
struct KeyRef {
  HiveId hive;
  std::vector<std::string> parts;
  REGSAM access;
};

bool Resolve(HKEY key, KeyRef& ref) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    ref.hive = key == HKEY_LOCAL_MACHINE ? HiveId::Machine : HiveId::User;
    ref.access = KEY_ALL_ACCESS;
    if (key == HKEY_CLASSES_ROOT) ref.parts = {"Software", "Classes"};
    return true;
  }
  std::lock_guard<std::mutex> lock(HandleMutex());
  if (LiveHandles().count(key) == 0) return false;
  ref.hive = key->hive;
  ref.access = key->access;
  return AppendPath(key->path.c_str(), ref.parts);
}

HKEY NewHandle(HiveId hive, const std::string& path, REGSAM access) {
  HKEY handle = new HKEY__{hive, path, access};
  std::lock_guard<std::mutex> lock(HandleMutex());
  LiveHandles().insert(handle);
  return handle;
}

// The key a handle names, for reading; a predefined root that the file does
// not hold reads as an empty key. Null when the key was deleted.
const RegKey* FindKey(const KeyMap& keys, HiveId hive, const std::string& folded) {
  static const RegKey kEmpty{};
  auto it = keys.find(folded);
  if (it != keys.end()) return &it->second;
  return IsPredefinedPath(hive, folded) ? &kEmpty : nullptr;
}

// The same for writing: a missing predefined root comes into being.
RegKey* FindKeyForWrite(KeyMap& keys, const KeyRef& ref) {
  const std::string folded = Fold(JoinPath(ref.parts));
  auto it = keys.find(folded);
  if (it != keys.end()) return &it->second;
  return IsPredefinedPath(ref.hive, folded) ? &EnsureKey(keys, ref.parts, nullptr) : nullptr;
}

const char* ValueName(LPCSTR name) { return name != nullptr ? name : ""; }

// Copies a name out for the enumerations; `length` counts the zero on input.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD length) {
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type != nullptr) *type = value.type;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if (!AppendPath(subKey, ref.parts)) return ERROR_INVALID_PARAMETER;
  const std::string folded = Fold(JoinPath(ref.parts));
  std::string path;
  const LONG found = GetHive(ref.hive).Read([&](const KeyMap& keys) {
    auto it = keys.find(folded);
    if (it != keys.end()) {
      path = it->second.path;
    } else if (IsPredefinedPath(ref.hive, folded)) {
      path = JoinPath(ref.parts);
    } else {
      return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
  });
  if (found != ERROR_SUCCESS) return found;
  *result = NewHandle(ref.hive, path, desired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, void*,
                     PHKEY result, LPDWORD disposition) {
  if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  const bool predefined = key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
  if (!AppendPath(subKey, ref.parts)) return ERROR_INVALID_PARAMETER;
  if (!SectionRoundTrips(ref.parts)) return ERROR_INVALID_PARAMETER;

  // An existing key opens even in a read-only hive.
  HKEY opened = nullptr;
  if (RegOpenKeyExA(key, subKey, 0, desired, &opened) == ERROR_SUCCESS) {
    *result = opened;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  if (!predefined && (ref.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  std::string path;
  bool created = false;
  const LONG stored = GetHive(ref.hive).Write([&](KeyMap& keys, bool& changed) {
    path = EnsureKey(keys, ref.parts, &created).path;
    changed = created;
    return ERROR_SUCCESS;
  });
  if (stored != ERROR_SUCCESS) return stored;
  *result = NewHandle(ref.hive, path, desired);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if ((ref.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string folded = Fold(JoinPath(ref.parts));
  return GetHive(ref.hive).Read([&](const KeyMap& keys) {
    const RegKey* found = FindKey(keys, ref.hive, folded);
    if (found == nullptr) return ERROR_KEY_DELETED;
    for (const RegValue& value : found->values) {
      if (NamesEqual(value.name, ValueName(name))) return CopyData(value, type, data, size);
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if ((ref.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  RegValue value{ValueName(name), type, std::vector<BYTE>(data, data + size)};
  if (!NameFitsTextForm(value.name)) return ERROR_INVALID_PARAMETER;
  return GetHive(ref.hive).Write([&](KeyMap& keys, bool& changed) {
    RegKey* target = FindKeyForWrite(keys, ref);
    if (target == nullptr) return ERROR_KEY_DELETED;
    SetValue(*target, std::move(value));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if ((ref.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string folded = Fold(JoinPath(ref.parts));
  return GetHive(ref.hive).Write([&](KeyMap& keys, bool& changed) {
    auto it = keys.find(folded);
    if (it == keys.end()) return IsPredefinedPath(ref.hive, folded) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    std::vector<RegValue>& values = it->second.values;
    for (auto value = values.begin(); value != values.end(); ++value) {
      if (NamesEqual(value->name, ValueName(name))) {
        values.erase(value);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if (!AppendPath(subKey, ref.parts)) return ERROR_INVALID_PARAMETER;
  const std::string folded = Fold(JoinPath(ref.parts));
  if (IsPredefinedPath(ref.hive, folded)) return ERROR_ACCESS_DENIED;
  return GetHive(ref.hive).Write([&](KeyMap& keys, bool& changed) {
    auto it = keys.find(folded);
    if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
    if (HasSubkeys(keys, folded)) return ERROR_ACCESS_DENIED;
    keys.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if (!AppendPath(subKey, ref.parts)) return ERROR_INVALID_PARAMETER;
  const std::string folded = Fold(JoinPath(ref.parts));
  // A predefined root is emptied, never removed.
  const bool keepKey = subKey == nullptr || IsPredefinedPath(ref.hive, folded);
  return GetHive(ref.hive).Write([&](KeyMap& keys, bool& changed) {
    auto it = keys.find(folded);
    if (it == keys.end()) {
      if (IsPredefinedPath(ref.hive, folded)) return ERROR_SUCCESS;
      return subKey == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    EraseSubkeys(keys, folded);
    if (keepKey) {
      it->second.values.clear();
    } else {
      keys.erase(folded);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR, LPDWORD,
                   void*) {
  if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if ((ref.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  const std::string folded = Fold(JoinPath(ref.parts));
  return GetHive(ref.hive).Read([&](const KeyMap& keys) {
    if (FindKey(keys, ref.hive, folded) == nullptr) return ERROR_KEY_DELETED;
    const std::string prefix = ChildPrefix(folded);
    DWORD seen = 0;
    for (auto it = keys.upper_bound(prefix);
         it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      if (it->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper down
      if (seen++ == index) {
        const std::string& path = it->second.path;
        const size_t slash = path.rfind('\\');
        return CopyName(slash == std::string::npos ? path : path.substr(slash + 1), name, nameLength);
      }
    }
    return ERROR_NO_MORE_ITEMS;
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD size) {
  if (name == nullptr || nameLength == nullptr || (data != nullptr && size == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  KeyRef ref{};
  if (!Resolve(key, ref)) return ERROR_INVALID_HANDLE;
  if ((ref.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string folded = Fold(JoinPath(ref.parts));
  return GetHive(ref.hive).Read([&](const KeyMap& keys) {
    const RegKey* found = FindKey(keys, ref.hive, folded);
    if (found == nullptr) return ERROR_KEY_DELETED;
    if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = found->values[index];
    const LONG named = CopyName(value.name, name, nameLength);
    return named != ERROR_SUCCESS ? named : CopyData(value, type, data, size);
  });
}

LONG RegFlushKey(HKEY key) {
  KeyRef ref{};
  return Resolve(key, ref) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    return ERROR_SUCCESS;
  }
  {
    std::lock_guard<std::mutex> lock(HandleMutex());
    if (LiveHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

void RegDropCachedHivesForTesting() {
  GetHive(HiveId::User).Forget();
  GetHive(HiveId::Machine).Forget();
}

size_t RegOpenHandleCountForTesting() {
  std::lock_guard<std::mutex> lock(HandleMutex());
  return LiveHandles().size();
}
