/*
 * Drives the registry through its Win32 calls and checks both what they return and the text they
 * leave in the hive files. The fixture gives each test a start without hive files, cached hives or
 * old warnings, so the tests can use the same two paths in turn but not side by side. Dropping the
 * cached hives in mid-test makes the next call read the file, which tells what was stored from
 * what was only remembered. Where a second process matters, helpers spawn a peer program and judge
 * it by its exit status.
 */
#include "win32/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/RegistryHive.h"
#include "win32/RegistryNames.h"

namespace {

// Both variables must be set before the tests run: getenv gives null for an unset one, and a
// std::string cannot be built from null.
std::string UserHivePath() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zembla/user.reg"; }
std::string MachineHivePath() { return std::getenv("ZB_MACHINE_REGISTRY"); }

// Binary mode keeps line ends and zero bytes as they are in the file. A file that cannot be opened
// gives an empty string, so the comparison in the test is what notices it.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rewrites the file in place (same inode), as an editor may.
void WriteText(const std::string& path, const std::string& text) {
  // Truncating empties the existing inode rather than putting a new file in its place. The stream
  // is flushed and closed on return, so the caller finds the whole text there.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The mask removes the file type and keeps the permission, set-id and sticky bits: 0100600 gives
// 0600. EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value; after
// a failed stat the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An open key, closed at the end of the scope.
struct Key {
  // Declaring the copy constructor below, even as deleted, takes away the implicit default
  // constructor, so it is asked for here.
  Key() = default;
  // A copy would hold the same handle, and both destructors would close it.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    // Null means that there is nothing to close, so a Key can also be handed to an open that is
    // expected to fail.
    if (h != nullptr) RegCloseKey(h);
  }
  HKEY h = nullptr;
};

// Adds no terminator and checks nothing against the type, so a test can store a REG_SZ without its
// zero or a REG_DWORD of two bytes.
LONG SetBytes(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The size counts the terminating zero, as Win32 expects for REG_SZ: "hello" is stored as 6 bytes.
LONG SetString(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Stores the number in the machine's byte order. The tests expect the low byte first, so 30 reads
// back as {30, 0, 0, 0}.
LONG SetNumber(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The value's type and bytes; type REG_NONE with the error in `result` when it cannot be read.
struct Read {
  LONG result = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Asks twice: without a buffer for the size, then for the bytes. The value must not change in
// between, because the vector keeps the size of the first answer. For a value without bytes data()
// may be null, and the second call is then a size query again.
Read QueryBytes(HKEY key, const char* name) {
  Read read;
  DWORD size = 0;
  read.result = RegQueryValueExA(key, name, nullptr, &read.type, nullptr, &size);
  if (read.result != ERROR_SUCCESS) return read;
  read.data.resize(size);
  read.result = RegQueryValueExA(key, name, nullptr, &read.type, read.data.data(), &size);
  return read;
}

// Cuts off the last byte, which it takes to be the terminating zero: the 6 bytes of "hello" give 5
// characters. A missing value gives "" just as an empty text does, so tests that must tell these
// apart use QueryBytes.
std::string QueryText(HKEY key, const char* name) {
  const Read read = QueryBytes(key, name);
  return read.data.empty() ? std::string() : std::string(read.data.begin(), read.data.end() - 1);
}

// Gives the bytes that SetString stores for the same text, terminator included: "ZB" becomes {'Z',
// 'B', 0}.
std::vector<BYTE> TextBytes(const std::string& text) {
  std::vector<BYTE> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// A child ended by a signal gives -1, which no exit status can be, since those run from 0 to 255.
int WaitForChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts another process at the registry (zb-registrypeer) with `args`, its
// standard output on `out` when given; its pid, or -1.
pid_t StartPeer(const std::vector<std::string>& args, int out = -1) {
  std::vector<char*> argv{const_cast<char*>(ZB_REGISTRY_PEER_BINARY)};
  // These pointers lead into `args`, which must stay unchanged until the spawn has returned; the
  // cast is needed because argv takes char pointers that are not const.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // The null pointer is how the spawned program's argument list ends.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplication happens in the child only. The copy made by dup2 does not carry close-on-exec,
  // so a pipe opened with O_CLOEXEC still reaches the peer as its standard output.
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and after a failure the content
  // of `pid` is unspecified, so it is put back to -1.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs another process at the registry with `args` to its end: its exit
// status, or -1.
int RunPeer(const std::vector<std::string>& args) {
  const pid_t pid = StartPeer(args);
  // The test for a positive pid matters: waitpid takes -1 to mean any child and would collect the
  // wrong one.
  return pid > 0 ? WaitForChild(pid) : -1;
}

// The warnings the registry reported since the test began.
std::vector<std::string>& Warnings() {
  // The list lives for the whole run, so SetUp has to clear it. It has no lock; the tests that
  // count warnings make their own registry calls from one thread.
  static std::vector<std::string> warnings;
  return warnings;
}

// The text is copied, because the pointer leads into a string of the reporting code that need not
// outlive this call.
void KeepWarning(const char* message) { Warnings().push_back(message); }

// Writes a user hive file as a user would.
void WriteUserHive(const std::string& text) {
  ::mkdir((std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zembla").c_str(), 0700);
  // The folder may already be there from an earlier test, so the result of mkdir is not looked at.
  // Only this last folder is made; the one XDG_CONFIG_HOME names must exist.
  WriteText(UserHivePath(), text);
}

// `depth` copies of `name` joined by "\".
std::string Nested(size_t depth, const std::string& name) {
  // No separator goes before the first name, so Nested(3, "d") gives "d\d\d". The length is depth
  // * (name length + 1) - 1, which the tests of the path bounds rely on.
  std::string path;
  for (size_t i = 0; i < depth; ++i) path += (i > 0 ? "\\" : "") + name;
  return path;
}

class RegistryTest : public testing::Test {
 protected:
  // Table-driven tests call this again for each row, so it has to clear away whatever an earlier
  // row left, even one that stopped half-way.
  void SetUp() override {
    for (const std::string& path : {UserHivePath(), MachineHivePath()}) {
      ::chmod(path.c_str(), 0644);
      ::rmdir(path.c_str());
      // Both rmdir above and unlink here are tried, since either a folder or a file may stand at
      // the path. The call that does not fit fails without effect, and so do both when nothing is
      // there.
      for (const char* suffix : {"", ".lock", ".tmp"}) ::unlink((path + suffix).c_str());
    }
    // Lifts the limit that a test may have put on reads: no file is as long as SIZE_MAX.
    registry::CRegistryHive::FailReadsAfterForTesting(SIZE_MAX);
    // Follows the removal of the files, so the next registry call can find neither the old file
    // nor the hive once read from it.
    RegDropCachedHivesForTesting();
    Warnings().clear();
    RegSetWarningCallback(KeepWarning);
  }
  // A null callback sends later warnings to standard error again.
  void TearDown() override { RegSetWarningCallback(nullptr); }
};

// Two spellings of one path must lead to one key. The disposition shows whether the second call
// made a new one, and the file shows which spelling was kept.
TEST_F(RegistryTest, CreateReportsNewThenExistingAndNamesIgnoreCase) {
  Key created;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &created.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetNumber(created.h, "CacheSize", 30), ERROR_SUCCESS);

  Key again;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ZEMBLA PLAYER\\settings", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &again.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(QueryBytes(again.h, "cachesize").data, (std::vector<BYTE>{30, 0, 0, 0}));

  // The value keeps the spelling it was created with; setting it by another spelling replaces it.
  ASSERT_EQ(SetNumber(again.h, "CACHESIZE", 31), ERROR_SUCCESS);
  // 31 is 0x1f, written with eight digits. The text searched for has the first spelling of both
  // the key and the value, although the last write used others.
  const std::string file = ReadText(UserHivePath());
  EXPECT_NE(file.find("[SOFTWARE\\Zembla Player\\Settings]\n\"CacheSize\"=dword:0000001f\n"), std::string::npos)
      << file;

  Key missing;
  // The address serves only as something that is not null, so that the check below proves the
  // failed open cleared the handle. It would also be closed as a handle if it stayed.
  missing.h = reinterpret_cast<HKEY>(&disposition);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Nothing", 0, KEY_ALL_ACCESS, &missing.h),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.h, nullptr);
}

// Each row hands the call a buffer full of dots, so the dots still there afterwards show whether
// anything was written.
TEST_F(RegistryTest, QueryValueFollowsTheBufferContract) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Query", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.h, "Name", "hello"), ERROR_SUCCESS);
  // "hello" takes 6 bytes with its zero. A capacity of 6 is therefore enough, while 5 gives
  // ERROR_MORE_DATA, reports the 6 needed and leaves the dots alone. For a missing value the size
  // stays at the 7 that was passed in.
  struct Row {
    const char* name;
    const char* value;
    bool withBuffer;
    DWORD capacity;
    LONG result;
    DWORD size;
    const char* buffer;  // what the buffer holds afterwards
  } const rows[] = {
      {"size only", "Name", false, 0, ERROR_SUCCESS, 6, "......."},
      {"exact buffer", "Name", true, 6, ERROR_SUCCESS, 6, "hello"},
      {"larger buffer", "NAME", true, 7, ERROR_SUCCESS, 6, "hello"},
      {"small buffer is left alone", "Name", true, 5, ERROR_MORE_DATA, 6, "......."},
      {"missing value", "Other", true, 7, ERROR_FILE_NOT_FOUND, 7, "......."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char buffer[8] = ".......";
    // A number that no row expects, so a call that left the type unset would show.
    DWORD type = 99;
    DWORD size = row.capacity;
    EXPECT_EQ(RegQueryValueExA(key.h, row.value, nullptr, &type,
                               row.withBuffer ? reinterpret_cast<LPBYTE>(buffer) : nullptr, &size),
              row.result);
    EXPECT_EQ(size, row.size);
    EXPECT_STREQ(buffer, row.buffer);
    // The type must be reported even when the data does not fit; only a missing value has none to
    // check.
    if (row.result != ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(type, REG_SZ);
    }
  }
}

// Compares the whole file, which fixes the format to the byte: the header, a blank line before
// each section, a section for a parent without values, and the values in the order they were first
// set.
TEST_F(RegistryTest, HiveFileIsReadableRegeditText) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key.h, nullptr),
            ERROR_SUCCESS);
  // A null name means the default value, which the file writes as @ instead of a quoted name.
  ASSERT_EQ(SetString(key.h, nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(SetNumber(key.h, "ClientId", 30), ERROR_SUCCESS);
  // In the file both the backslash and the quotes gain a backslash; the expected text below
  // doubles them once more for C++.
  ASSERT_EQ(SetString(key.h, "Path", "C:\\Cache \"big\""), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.h, "Blob", REG_BINARY, {0x00, 0x01, 0xfe, 0xff}), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.h, "Multi", REG_MULTI_SZ, {'a', 0, 0}), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(UserHivePath()),
            "REGEDIT4\n"
            "\n"
            "[SOFTWARE]\n"
            "\n"
            "[SOFTWARE\\Zembla Player]\n"
            "@=\"default\"\n"
            "\"ClientId\"=dword:0000001e\n"
            "\"Path\"=\"C:\\\\Cache \\\"big\\\"\"\n"
            "\"Blob\"=hex:00,01,fe,ff\n"
            "\"Multi\"=hex(7):61,00,00\n");
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  std::vector<BYTE> longBinary(300);
  // 7 and 256 have no common factor, so the first 256 entries take on every byte value once. The
  // cast wraps larger products: entry 37 is 259, stored as 3.
  for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<BYTE>(i * 7);
  // Several rows hold bytes that do not suit their type: a REG_SZ without its zero, with a zero
  // inside or with no bytes, and a REG_DWORD of two bytes. Type and bytes must come back exactly,
  // so neither writing nor reading may tidy them up.
  struct Row {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } const rows[] = {
      {"Plain", REG_SZ, TextBytes("ZB")},
      {"Escapes \\ and \"", REG_SZ, TextBytes("a\\b\"c\\\\\"\"\\")},
      {"Empty", REG_SZ, TextBytes("")},
      {"Line break", REG_SZ, TextBytes("one\r\ntwo")},
      {"Unterminated", REG_SZ, {'a', 'b'}},
      {"Inner zero", REG_SZ, {'a', 0, 'b', 0}},
      {"No bytes", REG_SZ, {}},
      {"Utf8", REG_SZ, TextBytes("Z\xc3\xa9mbla \xe2\x82\xac")},
      {"Dword", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {"Short dword", REG_DWORD, {1, 2}},
      {"Empty binary", REG_BINARY, {}},
      {"Long binary", REG_BINARY, longBinary},
      {"Expand", REG_EXPAND_SZ, TextBytes("%HOME%")},
      {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"", REG_SZ, TextBytes("the default value")},
  };
  {
    // The inner scope closes this handle before the cache is dropped, so the second half begins
    // with nothing but the file.
    Key key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Round\\Trip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
        ERROR_SUCCESS);
    for (const Row& row : rows) ASSERT_EQ(SetBytes(key.h, row.name, row.type, row.data), ERROR_SUCCESS) << row.name;
  }
  // Without this the reads below could be answered from memory and would say nothing about the
  // file.
  RegDropCachedHivesForTesting();
  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Round\\Trip", 0, KEY_READ, &key.h), ERROR_SUCCESS);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Read read = QueryBytes(key.h, row.name);
    EXPECT_EQ(read.result, ERROR_SUCCESS);
    EXPECT_EQ(read.type, row.type);
    EXPECT_EQ(read.data, row.data);
  }
}

// The file strays from the written format in many small ways: CRLF line ends, a comment, a root
// name before the path, spaces around the equals sign, DWORD in capitals with two digits, and a
// hex list carried over to a second line. One bad line must not cost the good ones around it.
TEST_F(RegistryTest, HandEditedFileIsReadLeniently) {
  ::mkdir((std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zembla").c_str(), 0700);
  WriteText(UserHivePath(),
            "REGEDIT4\r\n"
            "\"Orphan\"=\"before any key\"\r\n"
            "\r\n"
            "; a comment\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Zembla Player\\Settings\\Cache]\r\n"
            "  \"CacheSize\" = DWORD:1E\r\n"
            "\"Bad\"=dword:123456789\r\n"
            "this line is not a value\r\n"
            "\"Blob\"=hex:01,02,\\\r\n"
            "    03,04\r\n"
            "\"Folder\"=\"C:\\Temp\"\r\n"
            "\r\n"
            "[-SOFTWARE\\Removed]\r\n"
            "\"Lost\"=\"x\"\r\n");
  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zembla Player\\Settings\\Cache", 0, KEY_ALL_ACCESS, &key.h),
            ERROR_SUCCESS);
  // The digits are hexadecimal even when fewer than eight are given, so 1E is 30.
  EXPECT_EQ(QueryBytes(key.h, "CacheSize").data, (std::vector<BYTE>{0x1e, 0, 0, 0}));
  EXPECT_EQ(QueryBytes(key.h, "Blob").data, (std::vector<BYTE>{1, 2, 3, 4}));
  EXPECT_EQ(QueryText(key.h, "Folder"), "C:\\Temp");  // a lone backslash stands for itself
  // Nine hex digits do not fit a DWORD, so the value is left out rather than cut to eight digits.
  EXPECT_EQ(QueryBytes(key.h, "Bad").result, ERROR_FILE_NOT_FOUND);
  Key removed;
  // A section whose path begins with a dash makes no key, and the value line under it has nowhere
  // to go.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Removed", 0, KEY_ALL_ACCESS, &removed.h), ERROR_FILE_NOT_FOUND);

  // An edit made while the key is open shows at the next call, even in place (same file).
  WriteText(UserHivePath(), "REGEDIT4\n\n[SOFTWARE\\Zembla Player\\Settings\\Cache]\n\"CacheSize\"=dword:00000040\n");
  // The handle was opened before the edit and still works, so it must find its key again in a hive
  // that has been read anew.
  EXPECT_EQ(QueryBytes(key.h, "CacheSize").data, (std::vector<BYTE>{0x40, 0, 0, 0}));
}

// Every key and value below `key`, one line each, in enumeration order.
std::string DumpTree(HKEY key, const std::string& path) {
  // Names, types, data and order all enter the text, so a difference in one of them makes two
  // dumps differ. Recursion opens each subkey by the name that enumeration gave.
  std::string dump = "[" + path + "]\n";
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD length = sizeof name;
    DWORD type = 0;
    BYTE data[1024];
    DWORD size = sizeof data;
    // An error of any kind ends the list, not just the end of the values, so this suits only keys
    // whose names and data fit the buffers above.
    if (RegEnumValueA(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    dump += std::string(name, length) + "=" + std::to_string(type) + ":";
    // The high four bits come first, so 0x4a gives "4a". The second digit is made a string because
    // adding two chars would add their codes.
    for (DWORD b = 0; b < size; ++b)
      dump += "0123456789abcdef"[data[b] >> 4] + std::string(1, "0123456789abcdef"[data[b] & 15]);
    dump += "\n";
  }
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Key sub;
    // A subkey that is listed but cannot be opened leaves a mark in the dump instead of silently
    // going missing.
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub.h) != ERROR_SUCCESS) return dump + "unopenable " + name;
    dump += DumpTree(sub.h, path + "\\" + name);
  }
  return dump;
}

// The test does not say how each odd text should be read, only that the reading is stable: the
// file the registry writes from it must give the same tree as the hand-made one.
TEST_F(RegistryTest, OddHandEditedFilesReadTheSameAfterBeingRewritten) {
  struct Row {
    const char* name;
    const char* text;
  } const rows[] = {
      {"no header, root values", "[]\n\"AtRoot\"=\"x\"\n[HKEY_CURRENT_USER]\n@=dword:1\n"},
      {"nested root names", "REGEDIT4\n[HKEY_CURRENT_USER\\HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\"\n"},
      {"odd key names", "[ -space first\\a]b\\\"q\"\\;not a comment]\n\"v\"=hex(0):\n"},
      {"names differing in case", "[Abc]\n\"N\"=\"1\"\n\"n\"=\"2\"\n[aBC\\d]\n[ABC]\n\"m\"=\"3\"\n"},
      {"texts in hex", "[K]\n\"t\"=hex(1):41,42,00\n\"d\"=hex(4):01,02,03,04\n\"cr\"=\"a\rb\"\n"},
      {"broken lines", "[K\n[K]\n\"unterminated=\"x\n\"x\"=hex:zz\n\"y\"=hex(\n\"z\"=hex:1,\\\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework calls SetUp once per test, so each row calls it again to be rid of the last
    // row's file and cached hive.
    SetUp();
    ::mkdir((std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zembla").c_str(), 0700);
    WriteText(UserHivePath(), row.text);
    const std::string before = DumpTree(HKEY_CURRENT_USER, "");
    // Setting a value and deleting it again makes the registry write the file while the content
    // ends up as it was.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, "Rewrite", "now"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(HKEY_CURRENT_USER, "Rewrite"), ERROR_SUCCESS);
    RegDropCachedHivesForTesting();
    EXPECT_EQ(DumpTree(HKEY_CURRENT_USER, ""), before) << ReadText(UserHivePath());
  }
}

// RegDeleteKeyA refuses a key that has subkeys, while RegDeleteTreeA takes them along. The test
// also follows a handle whose key is deleted under it.
TEST_F(RegistryTest, DeletingKeysFollowsWin32Rules) {
  Key top;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Top", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &top.h, nullptr),
            ERROR_SUCCESS);
  // The first path also creates A, so A ends up with a subkey and no value, and B with a value and
  // no subkey. That lets the deletions below show that only subkeys stand in the way.
  for (const char* path : {"Top\\A\\Deep", "Top\\B"}) {
    Key sub;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(sub.h, "V", path), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetString(top.h, "Kept?", "no"), ERROR_SUCCESS);
  Key deep;
  // Opened before the deletion so that this handle outlives its key.
  ASSERT_EQ(RegOpenKeyExA(top.h, "a\\deep", 0, KEY_ALL_ACCESS, &deep.h), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValueA(top.h, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(top.h, "A"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(top.h, "Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(top.h, "b"), ERROR_SUCCESS);
  // An empty name means the key of the handle itself, here the root of the hive, which stays.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(top.h, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(top.h, "A"), ERROR_SUCCESS);
  // The open handle answers with an error of its own, distinct from a missing value, and the write
  // after it must not bring the key back.
  EXPECT_EQ(QueryBytes(deep.h, "V").result, ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(deep.h, "V", "again"), ERROR_KEY_DELETED);

  // Without a subkey the tree call empties the key and keeps it.
  Key sub;
  ASSERT_EQ(RegCreateKeyExA(top.h, "C\\D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub.h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeA(top.h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(top.h, "Kept?").result, ERROR_FILE_NOT_FOUND);
  char name[16];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(top.h, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // B and A went with the earlier calls, and C, its subkey and the value with the last one. What
  // stays is the empty section of Top.
  EXPECT_EQ(ReadText(UserHivePath()), "REGEDIT4\n\n[Top]\n");
}

TEST_F(RegistryTest, EnumerationListsSubkeysByNameAndValuesInOrder) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  // The path "c\d" makes two levels, of which only "c" is a direct subkey and may be listed.
  for (const char* path : {"b", "A", "c\\d", "LongerName"}) {
    Key sub;
    ASSERT_EQ(RegCreateKeyExA(key.h, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub.h, nullptr), ERROR_SUCCESS);
  }
  std::vector<std::string> names;
  // Eight bytes hold 7 characters and a zero, so "LongerName" cannot fit. That is intended: it
  // checks that one long name does not end the listing.
  char name[8];
  DWORD length = sizeof name;
  // Only ERROR_NO_MORE_ITEMS ends the loop, so the name that is too long still uses up its index.
  // `length` is input and output in one and has to be set back to the capacity before each call.
  for (DWORD i = 0; RegEnumKeyExA(key.h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS;
       ++i, length = sizeof name) {
    // After a success `length` leaves out the zero and is at most 7. Whether a failed call leaves
    // it at 8 or stores the longer length needed, the test comes out as "?".
    names.push_back(length + 1 > sizeof name ? "?" : std::string(name, length));
  }
  // The order ignores case: by plain byte values the capital L would come before "b", but here it
  // comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "?"}));
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key.h, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  ASSERT_EQ(SetString(key.h, "Zed", "z"), ERROR_SUCCESS);
  ASSERT_EQ(SetNumber(key.h, "Alpha", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.h, "zed", "replaced"), ERROR_SUCCESS);
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    length = sizeof name;
    DWORD type = 0;
    BYTE data[16];
    DWORD size = sizeof data;
    const LONG result = RegEnumValueA(key.h, i, name, &length, nullptr, &type, data, &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(result, ERROR_SUCCESS);
    values.push_back(std::string(name) + ":" + std::to_string(type) + ":" + std::to_string(size));
  }
  // "Zed" keeps its place and spelling after being set as "zed", now with the 9 bytes of
  // "replaced" and its zero. Values are not sorted, or "Alpha" would come first.
  EXPECT_EQ(values, (std::vector<std::string>{"Zed:1:9", "Alpha:4:4"}));
}

// Writes through one root and reads through the other, so both must lead to the same key in the
// user hive rather than to two copies.
TEST_F(RegistryTest, ClassesRootIsTheUserClassesKey) {
  Key clsid;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{0001}\\LocalServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &clsid.h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(clsid.h, nullptr, "/usr/bin/zbsvcbroker"), ERROR_SUCCESS);
  Key user;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{0001}\\LocalServer32", 0, KEY_READ, &user.h),
            ERROR_SUCCESS);
  // An empty name finds what was stored under a null one: both stand for the default value.
  EXPECT_EQ(QueryText(user.h, ""), "/usr/bin/zbsvcbroker");

  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{0001}"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{0001}", 0, KEY_READ, &gone.h), ERROR_FILE_NOT_FOUND);
  Key classes;
  // Deleting a tree takes the named key with all below it, but its parent stays even when nothing
  // is left in it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes.h), ERROR_SUCCESS);
}

TEST_F(RegistryTest, HandlesKeepTheirRightsAndBadArgumentsAreRefused) {
  Key writable;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Rights", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &writable.h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(writable.h, "V", "x"), ERROR_SUCCESS);
  Key readOnly;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Rights", 0, KEY_READ, &readOnly.h), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(readOnly.h, "V"), "x");
  // The refusal belongs to this handle, which was opened with KEY_READ; the other handle to the
  // same key could write.
  EXPECT_EQ(SetString(readOnly.h, "V", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly.h, "V"), ERROR_ACCESS_DENIED);
  Key child;
  EXPECT_EQ(RegCreateKeyExA(readOnly.h, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child.h, nullptr),
            ERROR_ACCESS_DENIED);

  // The refused names clash with the file's section lines: a line break would end the line, a
  // leading dash marks a section that makes no key, and a leading root name can be read as the
  // root. The dash counts only at the start of the path, and extra backslashes are accepted.
  struct Row {
    const char* name;
    LONG result;
  } const keyNames[] = {{"Line\nbreak", ERROR_INVALID_PARAMETER},
                        {"-Dash", ERROR_INVALID_PARAMETER},
                        {"hkey_local_machine\\Software", ERROR_INVALID_PARAMETER},
                        {"Rights\\-Dash inside is fine", ERROR_SUCCESS},
                        {"\\Leading\\\\and doubled\\", ERROR_SUCCESS}};
  for (const Row& row : keyNames) {
    SCOPED_TRACE(row.name);
    Key key;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, row.name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
              row.result);
  }
  EXPECT_EQ(SetString(writable.h, "Line\nbreak", "x"), ERROR_INVALID_PARAMETER);

  // A plain handle rather than a Key, because the test closes it by hand and the destructor would
  // close it once more.
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Rights", 0, KEY_READ, &handle), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(handle), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(handle), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
  // A predefined root was never opened, yet closing it succeeds, so a caller need not treat it
  // apart.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ReadOnlyMachineHiveOpensForReadingAndRefusesWrites) {
  const std::string text = "REGEDIT4\n\n[SOFTWARE\\Zembla Player]\n\"SiteHost\"=\"site.example\"\n";
  WriteText(MachineHivePath(), text);
  // The refusals below must come from the mode as the registry sees it. Replacing a file by a
  // rename needs write permission on the folder, not on the file, so the system alone would not
  // stop the write.
  ASSERT_EQ(::chmod(MachineHivePath().c_str(), 0444), 0);

  Key key;
  // Asking for full access succeeds on a read-only hive; the refusal comes with the first write.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", 0, KEY_ALL_ACCESS, &key.h), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key.h, "SiteHost"), "site.example");
  EXPECT_EQ(SetString(key.h, "SiteHost", "other"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key.h, "SiteHost"), ERROR_ACCESS_DENIED);
  Key created;
  EXPECT_EQ(RegCreateKeyExA(key.h, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created.h, nullptr),
            ERROR_ACCESS_DENIED);
  DWORD disposition = 0;
  // Creating a key that already exists changes nothing, so it works here where a new key is
  // refused.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &created.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(ReadText(MachineHivePath()), text);

  // Made writable again, it takes writes and keeps the mode it was given.
  ASSERT_EQ(::chmod(MachineHivePath().c_str(), 0644), 0);
  // The handle dates from the time when the file was read-only, so whether the hive can be written
  // is decided at each write and not at the open.
  EXPECT_EQ(SetString(key.h, "SiteHost", "other"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key.h, "SiteHost"), "other");
  EXPECT_EQ(ModeOf(MachineHivePath()), 0644u);
}

TEST_F(RegistryTest, UserHiveIsPrivate) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Private", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(UserHivePath()), 0600u);
  // Loosens the mode by hand. The next write must bring the user hive back to 0600, unlike the
  // machine hive, which keeps the mode it was given.
  ASSERT_EQ(::chmod(UserHivePath().c_str(), 0644), 0);
  ASSERT_EQ(SetString(key.h, "SecretKey", "x"), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(UserHivePath()), 0600u);
}

TEST_F(RegistryTest, AnotherProcessSeesWritesAtItsNextCall) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.h, "Value", "parent 1"), ERROR_SUCCESS);

  // The peer changes the file behind this process's cached hive, so the query after it succeeds
  // only if that change is noticed.
  ASSERT_EQ(RunPeer({"set", "Shared", "Value", "child"}), 0);
  EXPECT_EQ(QueryText(key.h, "Value"), "child");

  ASSERT_EQ(SetString(key.h, "Value", "parent 2"), ERROR_SUCCESS);
  // The peer makes the comparison itself and reports it through its exit status.
  EXPECT_EQ(RunPeer({"expect", "Shared", "Value", "parent 2"}), 0);
}

TEST_F(RegistryTest, WritersNeverWaitForTheDiskAndTheSyncThreadCatchesUp) {
  using registry::CRegistryHive;
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Synced", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  // Two counts are kept: the one for this thread must stand still, while the one for the whole
  // process must go up.
  const size_t onThisThread = CRegistryHive::SyncsOnThisThreadForTesting();
  const size_t everywhere = CRegistryHive::SyncsForTesting();
  for (DWORD i = 0; i < 20; ++i) {
    ASSERT_EQ(SetNumber(key.h, "Counter", i), ERROR_SUCCESS);
    // The flush is part of the promise: it too must return without a sync on this thread.
    ASSERT_EQ(RegFlushKey(key.h), ERROR_SUCCESS);
    // Whole in the file for every reader at once.
    char line[32];
    std::snprintf(line, sizeof line, "\"Counter\"=dword:%08x", static_cast<unsigned>(i));
    EXPECT_NE(ReadText(UserHivePath()).find(line), std::string::npos) << line;
  }
  EXPECT_EQ(CRegistryHive::SyncsOnThisThreadForTesting(), onThisThread);
  // The sync thread takes the file (and its folder) to the disk on its own.
  for (int tries = 0; tries < 1000 && CRegistryHive::SyncsForTesting() < everywhere + 2; ++tries) {
    // Waits at most 1000 times 10 ms, about ten seconds, and stops as soon as the count is
    // reached, so a fast disk does not make the test slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(CRegistryHive::SyncsForTesting(), everywhere + 2);
  // Twenty writes within a moment cost a few syncs, not twenty.
  CRegistryHive::SyncAllForTesting();
  // 8 leaves room for four rounds of a file and its folder, and is still far below the 20 that one
  // sync per write would cost.
  EXPECT_LE(CRegistryHive::SyncsForTesting() - everywhere, 8u);
}

// The last close of a replaced hive file waits for the write-back the file
// system began at its rename; the sync thread closes them, in batches, a
// bounded number waits, and none stays open.
TEST_F(RegistryTest, ReplacedHiveFilesAreClosedOffTheWritersPath) {
  using registry::CRegistryHive;
  // Each entry of /proc/self/fd is one open descriptor. The listing holds one itself, but it does
  // so in each count, so comparisons are not affected.
  const auto openFiles = [] {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
  };
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Replaced", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  // One write and a full sync come before the first count, so descriptors the registry goes on
  // holding are already part of it.
  ASSERT_EQ(SetNumber(key.h, "Counter", 0), ERROR_SUCCESS);
  CRegistryHive::SyncAllForTesting();
  const size_t before = openFiles();
  size_t most = before;
  // 2000 replaced files are far more than the 512 that may wait or be closing at once, so keeping
  // one descriptor per write would break the limit below.
  for (DWORD i = 1; i <= 2000; ++i) {
    ASSERT_EQ(SetNumber(key.h, "Counter", i), ERROR_SUCCESS);
    most = std::max(most, openFiles());
  }
  // At most the 256 the thread is closing and as many waiting for it.
  EXPECT_LE(most, before + 2 * 256 + 8);
  // The thread may still be closing the batch it took.
  CRegistryHive::SyncAllForTesting();
  for (int tries = 0; tries < 500 && openFiles() > before; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(openFiles(), before);
  // 0x7d0 is 2000, the last number written, so the many replacements lost nothing at the end.
  EXPECT_NE(ReadText(UserHivePath()).find("\"Counter\"=dword:000007d0"), std::string::npos);
}

TEST_F(RegistryTest, WritersInSeveralProcessesAndThreadsLoseNothing) {
  constexpr int kWrites = 20;
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  auto writeAll = [&key](const std::string& prefix) {
    bool ok = true;
    // `ok` stands last in the condition, so a write is still made after an earlier one has failed.
    for (int i = 0; i < kWrites; ++i)
      ok = SetNumber(key.h, (prefix + std::to_string(i)).c_str(), i) == ERROR_SUCCESS && ok;
    return ok;
  };
  std::vector<pid_t> children;
  // The peers are started before the threads and waited for after them, so that writers of both
  // kinds can overlap.
  for (const char* prefix : {"P", "Q"}) {
    children.push_back(StartPeer({"numbers", "Busy", prefix, std::to_string(kWrites)}));
    ASSERT_GT(children.back(), 0);
  }
  // Each thread sets only its own element, and the elements are read after both joins, so they
  // need no lock.
  bool threadsOk[2] = {false, false};
  std::thread first([&] { threadsOk[0] = writeAll("T"); });
  std::thread second([&] { threadsOk[1] = writeAll("U"); });
  first.join();
  second.join();
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
  EXPECT_TRUE(threadsOk[0] && threadsOk[1]);

  // Four prefixes with 20 numbers each make 80 different names. No write replaces another, so a
  // name missing here is a write that another writer's file pushed out.
  for (const char* prefix : {"P", "Q", "T", "U"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(QueryBytes(key.h, name.c_str()).data, (std::vector<BYTE>{static_cast<BYTE>(i), 0, 0, 0})) << name;
    }
  }
}

TEST_F(RegistryTest, WriterKilledMidWriteLeavesAWholeFile) {
  // Each write stores one large value whose bytes all carry the write's
  // number, so a torn or mixed file shows as a wrong size or a wrong byte.
  constexpr size_t kSize = 64 * 1024;
  Key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Crash", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
            ERROR_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = StartPeer({"blobs", "Crash", "Blob", std::to_string(kSize)}, pipeFds[1]);
    ::close(pipeFds[1]);
    // This process has closed its own write end, so if the peer ends early the read below returns
    // 0 and fails the test instead of waiting for ever.
    ASSERT_GT(child, 0);
    // Let it write a few times, then kill it while it holds the hive's write
    // lock: somewhere between reading the hive and renaming the new file.
    for (int writes = 0; writes < 2 + round; ++writes) {
      BYTE n = 0;
      ASSERT_EQ(::read(pipeFds[0], &n, 1), 1);
    }
    // Opens the lock file by itself, outside the registry, to be able to watch who holds the lock
    // without taking part in a write.
    const int lock = ::open((UserHivePath() + ".lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    bool childAlive = true;
    // Getting the lock means that the child is not writing at this moment, so it is given back and
    // tried again. The loop ends when the lock is refused, the sign that the child is inside a
    // write.
    while (childAlive && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      ::flock(lock, LOCK_UN);
      // With WNOHANG, waitpid gives 0 while the child runs. Another result ends the loop, since a
      // child that has ended would never take the lock.
      childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
    }
    ASSERT_TRUE(childAlive) << "the writer failed";
    ::kill(child, SIGKILL);
    ::close(lock);
    // -1 tells of a death by signal, so the child was really cut off and did not finish first.
    EXPECT_EQ(WaitForChild(child), -1);
    ::close(pipeFds[0]);

    // The header is 9 bytes with its line end; finding it at the start rules out an empty file.
    EXPECT_EQ(ReadText(UserHivePath()).compare(0, 9, "REGEDIT4\n"), 0);
    const Read read = QueryBytes(key.h, "Blob");
    ASSERT_EQ(read.data.size(), kSize);
    EXPECT_EQ(read.data, std::vector<BYTE>(kSize, read.data[0]));
    // The system releases a flock when the last descriptor of that open file is closed, which the
    // death of a process brings about. If the lock had stayed behind, this write could not go
    // through.
    EXPECT_EQ(SetString(key.h, "After", "the lock was released"), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, KeyPathsBeyondTheBoundsAreRefused) {
  const std::string deepest = Nested(registry::kMaxKeyDepth, "d");
  Key key;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, deepest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
      ERROR_SUCCESS);
  // 128 names of 255 characters and 127 separators make 32767, so this path lies exactly on the
  // length bound while its depth is far below the other one.
  const std::string longest = Nested(128, std::string(registry::kMaxKeyNameLength, 'p'));
  ASSERT_EQ(longest.size(), registry::kMaxKeyPathLength);
  Key longKey;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, longest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &longKey.h, nullptr),
      ERROR_SUCCESS);
  // The bounds apply to the whole path from the root of the hive, not to the part passed in. "x"
  // under the deepest key is level 513. The class root lies two levels down, at Software\Classes,
  // so 511 levels below it make 513 as well.
  struct Row {
    const char* name;
    HKEY parent;
    std::string subKey;
  } const rows[] = {
      {"513 levels", HKEY_CURRENT_USER, deepest + "\\x"},
      {"a level below the deepest key", key.h, "x"},
      {"513 levels under the class root", HKEY_CLASSES_ROOT, Nested(registry::kMaxKeyDepth - 1, "c")},
      {"a 256-character name", HKEY_CURRENT_USER, std::string(registry::kMaxKeyNameLength + 1, 'n')},
      {"a path one name too long", longKey.h, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Key refused;
    EXPECT_EQ(
        RegCreateKeyExA(row.parent, row.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused.h, nullptr),
        ERROR_INVALID_PARAMETER);
    // Opening gives the same error as creating, so a path beyond the bounds is refused as such and
    // not reported as a key that is missing.
    EXPECT_EQ(RegOpenKeyExA(row.parent, row.subKey.c_str(), 0, KEY_READ, &refused.h), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(RegistryTest, DeeplyNestedHiveFileKeepsWhatIsWithinTheBounds) {
  const std::string deepest = Nested(registry::kMaxKeyDepth, "d");
  // The depth values match the levels: 0x200 is 512, the deepest allowed, and 0x201 is 513, one
  // too many.
  WriteUserHive("REGEDIT4\n\n[SOFTWARE\\Zembla Player]\n\"ClientId\"=dword:0000001e\n\n[" + deepest +
                "]\n\"Depth\"=dword:00000200\n\n[" + Nested(registry::kMaxKeyDepth + 1, "e") +
                "]\n\"Depth\"=dword:00000201\n\n"
                // One key 10,000 levels deep in 2.5 MB: a file like it once ended every start.
                "[" +
                Nested(10000, std::string(249, 'k')) + "]\n\"Lost\"=\"x\"\n");
  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", 0, KEY_ALL_ACCESS, &key.h), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(key.h, "ClientId").data, (std::vector<BYTE>{0x1e, 0, 0, 0}));
  Key deep;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, deepest.c_str(), 0, KEY_READ, &deep.h), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(deep.h, "Depth").data, (std::vector<BYTE>{0, 2, 0, 0}));
  // Looking for the topmost name is enough: if a path were cut at the bound, or its parents kept,
  // that name would still be there.
  for (const std::string& top : {std::string("e"), std::string(249, 'k')}) {
    Key dropped;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, top.c_str(), 0, KEY_READ, &dropped.h), ERROR_FILE_NOT_FOUND);
  }
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0].rfind(UserHivePath() + ":9: dropped 2 keys beyond the registry's bounds", 0), 0u)
      << Warnings()[0];

  // The next write leaves them out of the file and keeps everything else.
  ASSERT_EQ(SetNumber(key.h, "After", 1), ERROR_SUCCESS);
  const std::string file = ReadText(UserHivePath());
  EXPECT_EQ(file.find("[e"), std::string::npos);
  EXPECT_EQ(file.find("Lost"), std::string::npos);
  EXPECT_NE(file.find("[" + deepest + "]\n\"Depth\"=dword:00000200\n"), std::string::npos);
  RegDropCachedHivesForTesting();
  EXPECT_EQ(QueryBytes(deep.h, "Depth").data, (std::vector<BYTE>{0, 2, 0, 0}));
  // The rewritten file no longer holds the dropped keys, so reading it again finds nothing to warn
  // about.
  EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(RegistryTest, HiveFileWithManyValuesInOneKeyLoadsAndRewritesUnchanged) {
  // About 5 MB of values in one key, written as the registry writes them.
  std::string text = "REGEDIT4\n\n[Many]\n";
  size_t count = 0;
  std::string seventh;
  char line[64];
  // Stops at the first size of 5 MiB or more. `count` is then the number of values, so count - 1
  // is the last index and `count` the first one past the end.
  for (; text.size() < (5u << 20); ++count) {
    std::snprintf(line, sizeof line, "\"Value%zu\"=dword:%08zx\n", count, count);
    // For value 7 the file gets 99, while `seventh` keeps the line with 7. That is the line
    // expected once the value has been set below.
    if (count == 7) {
      seventh = line;
      std::snprintf(line, sizeof line, "\"Value7\"=dword:%08x\n", 99u);
    }
    text += line;
  }
  WriteUserHive(text);

  Key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "many", 0, KEY_ALL_ACCESS, &key.h), ERROR_SUCCESS);
  char name[32];
  DWORD length = sizeof name;
  ASSERT_EQ(RegEnumValueA(key.h, static_cast<DWORD>(count - 1), name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "Value" + std::to_string(count - 1));
  length = sizeof name;
  EXPECT_EQ(RegEnumValueA(key.h, static_cast<DWORD>(count), name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // 12345 is 0x3039, which gives 0x39 and 0x30 with the low byte first.
  EXPECT_EQ(QueryBytes(key.h, "VALUE12345").data, (std::vector<BYTE>{0x39, 0x30, 0, 0}));

  // A value set by another spelling keeps its own and its place; nothing else in the file moves.
  ASSERT_EQ(SetNumber(key.h, "value7", 7), ERROR_SUCCESS);
  ASSERT_EQ(SetNumber(key.h, "Added", 1), ERROR_SUCCESS);
  const size_t at = text.find("\"Value7\"");
  // Exchanges one line of the expected text, from its first quote up to and including its line
  // break. The closing quote in the search keeps "Value70" and the like from matching.
  text.replace(at, text.find('\n', at) + 1 - at, seventh);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 5 MB on a
  // mismatch.
  EXPECT_TRUE(ReadText(UserHivePath()) == text + "\"Added\"=dword:00000001\n");
  EXPECT_TRUE(Warnings().empty());
}

// Puts something other than the hive file in its place, and back.
void MoveHiveAside() { ASSERT_EQ(::rename(UserHivePath().c_str(), (UserHivePath() + ".saved").c_str()), 0); }
// Whatever took the hive's place must be gone by now: rename cannot put a file where a folder
// stands. A failed ASSERT_EQ leaves only this function, not the test that called it.
void MoveHiveBack() { ASSERT_EQ(::rename((UserHivePath() + ".saved").c_str(), UserHivePath().c_str()), 0); }

// Another process, one that file modes bind as they bind any user (the tests
// may run as root), sees a user hive it cannot read as an empty hive that
// refuses every write (zb-registrypeer's "unreadable"); the file stays as it
// was.
TEST_F(RegistryTest, HiveThatCannotBeReadWholeIsNeverOverwritten) {
  // The read error is produced inside the peer by its option, so the file itself needs no change.
  const auto nothing = [] {};
  struct Row {
    const char* name;
    // Lambdas that capture nothing convert to such pointers, and they return void, as ASSERT_EQ
    // requires.
    void (*spoil)();
    void (*mend)();
    std::vector<std::string> peer;
  } const rows[] = {
      {"no read permission",
       [] { ASSERT_EQ(::chmod(UserHivePath().c_str(), 0200), 0); },
       [] { ASSERT_EQ(::chmod(UserHivePath().c_str(), 0600), 0); },
       {}},
      {"a read error part-way", nothing, nothing, {"--fail-reads-after", "20"}},
      {"a folder in its place",
       [] {
         // The file is moved away first, since mkdir fails on a path that is taken.
         MoveHiveAside();
         ASSERT_EQ(::mkdir(UserHivePath().c_str(), 0700), 0);
       },
       [] {
         ASSERT_EQ(::rmdir(UserHivePath().c_str()), 0);
         MoveHiveBack();
       },
       {}},
      // Opening a pipe to read it would wait for a writer for ever.
      {"a pipe in its place",
       [] {
         MoveHiveAside();
         ASSERT_EQ(::mkfifo(UserHivePath().c_str(), 0600), 0);
       },
       [] {
         ASSERT_EQ(::unlink(UserHivePath().c_str()), 0);
         MoveHiveBack();
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.h, "Value", "kept"), ERROR_SUCCESS);
    const std::string original = ReadText(UserHivePath());

    row.spoil();
    // The general option comes first, then those of the row, and the command to run last.
    std::vector<std::string> peer{"--without-file-powers"};
    peer.insert(peer.end(), row.peer.begin(), row.peer.end());
    peer.push_back("unreadable");
    EXPECT_EQ(RunPeer(peer), 0);
    row.mend();

    // Read only after the mending, because until then something else may stand at the path or the
    // mode may forbid reading.
    EXPECT_EQ(ReadText(UserHivePath()), original);
    RegDropCachedHivesForTesting();
    EXPECT_EQ(QueryText(key.h, "Value"), "kept");
    // This process made no registry call while the file was spoiled. The write shows that the
    // peer's refusals left nothing behind that would stop another writer.
    EXPECT_EQ(SetString(key.h, "After", "mended"), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, HiveThatCannotBeReadWarnsOnceUntilItCanBe) {
  WriteUserHive("REGEDIT4\n\n[Kept]\n\"Value\"=\"kept\"\n");
  // The file has 32 bytes and the [Kept] line ends at byte 17, so the error comes after the key
  // was read but before its value was complete. The key must still not be found: a part of a hive
  // is not used.
  registry::CRegistryHive::FailReadsAfterForTesting(20);
  Key key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_ALL_ACCESS, &key.h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(HKEY_CURRENT_USER, "New", "x"), ERROR_ACCESS_DENIED);
  // The open and the write both met the failure, but it is reported once and not at each call.
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], UserHivePath() + " cannot be read (" + std::strerror(EIO) +
                               "); it reads as empty and is not written until it can be read");

  registry::CRegistryHive::FailReadsAfterForTesting(SIZE_MAX);
  // The file has not changed and the cache was not dropped, so a failed reading must not be
  // remembered as the hive's content.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_ALL_ACCESS, &key.h), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key.h, "Value"), "kept");
  EXPECT_EQ(Warnings().size(), 1u);
}

}  // namespace
