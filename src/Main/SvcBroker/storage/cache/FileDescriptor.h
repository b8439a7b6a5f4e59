// CFileDescriptor: owns a POSIX file descriptor and closes it on every path
// out. A file whose close result matters is closed with Close(), which
// reports it; the destructor ignores it.
//
// Not synchronised: one owner at a time.
#pragma once

#include <unistd.h>

class CFileDescriptor {
 public:
  explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  ~CFileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }

  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  // Closes now; false (errno set) when the close reports a failure, which
  // for a file just written may be the first sign of a lost write.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};
