#include "stores/PictureDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/ServiceException.h"

namespace stores {

namespace {

// The text of the disk-space family of failures.
constexpr UINT kDiskSpaceText = 145;

[[noreturn]] void Fail(const DownloadFailure& fail, EDownloadStep step, int error, const std::string& path) {
  fail(step, error, path);
  throw CServiceException(1097, kDiskSpaceText);
}

}  // namespace

CTempFile DownloadToTemporaryFile(const char* prefix, const std::function<void(BYTE**, DWORD*)>& fetch,
                                  const DownloadFailure& fail) {
  BYTE* received = nullptr;
  DWORD length = 0;
  fetch(&received, &length);
  const std::unique_ptr<BYTE, decltype(&std::free)> bytes(received, &std::free);

  ETempFileFailure failure = ETempFileFailure::None;
  CTempFile file(CreateTempFile(prefix, &failure));
  if (file.Path().empty()) {
    Fail(fail, failure == ETempFileFailure::Folder ? EDownloadStep::Folder : EDownloadStep::Create, errno, "");
  }
  // Never through a link: the name is the new file's own.
  const int fd = ::open(file.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Fail(fail, EDownloadStep::Open, errno, file.Path());
  int error = 0;
  for (DWORD done = 0; error == 0 && done < length;) {
    const ssize_t count = ::write(fd, bytes.get() + done, length - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      error = count < 0 ? errno : EIO;
    } else {
      done += static_cast<DWORD>(count);
    }
  }
  // A close that fails may have lost a write the kernel could not finish.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) Fail(fail, EDownloadStep::Write, error, file.Path());
  return file;
}

}  // namespace stores
