/*
 * Checks that the lock depends on the application-data folder alone: same folder, one holder;
 * different folders, independent holders. Two CInstanceLock objects in one process stand for two
 * servers, which works because flock treats separately opened descriptors as rivals even within a
 * process. Each test starts from emptied folders under the temporary directory.
 */
#include "host/InstanceLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScopedVariable.h"

namespace {

std::string NewFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  // Clears what an earlier run left behind, so Acquire has to create the Zembla folder and the
  // lock file itself.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// A server started from a desktop, one started over ssh or from cron and
// one started with another runtime folder all see the same data, so the
// second of any two is refused, whatever each one's environment names.
TEST(InstanceLockTest, TheSecondServerOnOneUsersDataIsRefusedWhateverItsRuntimeFolder) {
  const std::string data = NewFolder("lock-data");
  const std::string desktopRuntime = NewFolder("lock-runtime-desktop");
  const std::string otherRuntime = NewFolder("lock-runtime-other");
  struct Case {
    const char* name;
    const char* firstRuntime;
    const char* secondRuntime;
  } cases[] = {
      {"desktop, then without a runtime folder", desktopRuntime.c_str(), nullptr},
      {"without a runtime folder, then desktop", nullptr, desktopRuntime.c_str()},
      {"two different runtime folders", desktopRuntime.c_str(), otherRuntime.c_str()},
      {"the same runtime folder", desktopRuntime.c_str(), desktopRuntime.c_str()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Both locks are local to the row, so their destructors free the file before the next row
    // takes it.
    CInstanceLock first;
    {
      zbtest::ScopedVariable runtime("XDG_RUNTIME_DIR", row.firstRuntime);
      ASSERT_EQ(first.Acquire(data), CInstanceLock::EResult::Acquired);
    }
    CInstanceLock second;
    {
      zbtest::ScopedVariable runtime("XDG_RUNTIME_DIR", row.secondRuntime);
      EXPECT_EQ(second.Acquire(data), CInstanceLock::EResult::AlreadyRunning);
    }
    // The path is recorded before the file is opened, so the refused lock can still name the file
    // in its message.
    EXPECT_EQ(second.GetPath(), first.GetPath());
    first.Release();
    EXPECT_EQ(second.Acquire(data), CInstanceLock::EResult::Acquired) << "a lock released is free again";
  }
}

TEST(InstanceLockTest, ServersOfDifferentDataRunSideBySideOnOneRuntimeFolder) {
  // The runtime folder is the same for both, so only the data folders can keep the two locks
  // apart.
  zbtest::ScopedVariable runtime("XDG_RUNTIME_DIR", NewFolder("lock-runtime-shared").c_str());
  CInstanceLock user;
  CInstanceLock development;
  EXPECT_EQ(user.Acquire(NewFolder("lock-data-user")), CInstanceLock::EResult::Acquired);
  EXPECT_EQ(development.Acquire(NewFolder("lock-data-development")), CInstanceLock::EResult::Acquired);
}

// An empty folder is turned away before a path is built; otherwise the lock would land in /Zembla
// at the file system's root.
TEST(InstanceLockTest, NoDataFolderIsUnavailableWithAReason) {
  CInstanceLock lock;
  EXPECT_EQ(lock.Acquire(""), CInstanceLock::EResult::Unavailable);
  EXPECT_FALSE(lock.GetErrorText().empty());
  EXPECT_FALSE(lock.IsHeld());
}

}  // namespace
