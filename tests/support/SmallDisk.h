// CSmallDisk: a small file system of its own (a 2 MB tmpfs) that a test can
// fill, as a full disk is, and give space again. Mounting needs the right to
// mount: where the test may not, IsMounted is false and the test skips.
//
// The test thread only.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zbtest {

class CSmallDisk {
 public:
  explicit CSmallDisk(const std::filesystem::path& where) : m_where(where) {
    std::filesystem::create_directories(where);
    m_mounted = ::mount("zbtest", where.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
  }
  ~CSmallDisk() {
    if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool IsMounted() const { return m_mounted; }
  const std::filesystem::path& Path() const { return m_where; }
  // Fills every free block.
  void Fill() {
    std::ofstream filler(m_where / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  void Free() { std::filesystem::remove(m_where / "filler"); }

 private:
  std::filesystem::path m_where;
  bool m_mounted = false;
};

}  // namespace zbtest
