/*
 * Fetches a frame's picture into memory and writes it to a new temporary file, whose owner object
 * is returned. DownloadFramePicture finds the service's ids and passes two callbacks to
 * DownloadToTemporaryFile: one makes the proxy call, the other turns a failed file step into a
 * code and a log line through ThrowFileFailure.
 */
#include "stores/PictureDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/ProcessLogger.h"
#include "base/ServiceException.h"
#include "protocol/ServerProxy.h"
#include "stores/ServerCall.h"

namespace stores {

namespace {

// The text of the disk-space family of failures.
constexpr UINT kDiskSpaceText = 145;

// The codes of a download that cannot be kept on disk. They reach clients
// as the help context of the COM error: they never change.
constexpr int kTemporaryFolderCode = 1092;
constexpr int kOpenForWritingCode = 1096;
constexpr int kWriteCode = 1097;

constexpr char kGetThumbnailImageEx[] = "CRemoteReplicator::GetThumbnailImageEx";
constexpr char kGetFrameImageEx[] = "CRemoteReplicator::GetFrameImageEx";
// Where writing a download is reported.
constexpr char kSaveFile[] = "CRemoteReplicator::SaveFile";

// Ends the download even if the callback returns, so the code after a call to it can rely on the
// step having succeeded.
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
  // Frees the block on every way out from here, including the throws of Fail.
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
    // One write may take fewer bytes than asked: of 10000 bytes, a first write of 4096 leaves 5904
    // to be written from offset 4096. A length of 0 skips the loop and gives an empty file.
    const ssize_t count = ::write(fd, bytes.get() + done, length - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // A write that returns 0 sets no errno, so EIO is used to end the loop with an error.
      error = count < 0 ? errno : EIO;
    } else {
      done += static_cast<DWORD>(count);
    }
  }
  // A close that fails may have lost a write the kernel could not finish.
  if (::close(fd) != 0 && error == 0) error = errno;
  // Reported only after the close, because Fail throws and the descriptor would otherwise stay
  // open.
  if (error != 0) Fail(fail, EDownloadStep::Write, error, file.Path());
  return file;
}

CTempFile DownloadFramePicture(CServerProxy& proxy, ULONG loopId, ULONG frameId, EFramePicture picture,
                               std::string* contentType, ULONG* views) {
  const bool thumbnail = picture == EFramePicture::Thumbnail;
  const char* operation = thumbnail ? kGetThumbnailImageEx : kGetFrameImageEx;
  std::shared_ptr<ILogger> logger = GetProcessLogger();
  logger->Info("%s", kOperationRule);
  logger->Info("%s%s", thumbnail ? "Processing " : "", operation);
  CTempFile file;
  try {
    const ULONG serverLoopId = ServerLoopIdOf(loopId, operation);
    // Null keeps ServerFrameIdOf from logging a line; the handler below logs the failure.
    const ULONG serverFrameId = ServerFrameIdOf(loopId, frameId, nullptr);
    std::string type;
    ULONG count = 0;
    file = DownloadToTemporaryFile(
        "ZB",
        [&](BYTE** bytes, DWORD* length) {
          if (thumbnail) {
            proxy.GetThumbnailImage(serverLoopId, serverFrameId, bytes, length);
          } else {
            proxy.GetFrameImage(serverLoopId, serverFrameId, bytes, length, &type, &count);
          }
        },
        [operation](EDownloadStep step, int error, const std::string&) {
          // The cases need no break because ThrowFileFailure never returns.
          switch (step) {
            case EDownloadStep::Folder:
              ThrowFileFailure(kTemporaryFolderCode, operation, "GetTempPath", error);
            case EDownloadStep::Create:
              ThrowFileFailure(kOpenForWritingCode, operation, "GetTempFileName", error);
            case EDownloadStep::Open:
              ThrowFileFailure(kOpenForWritingCode, kSaveFile, "CreateFile", error);
            case EDownloadStep::Write:
              ThrowFileFailure(kWriteCode, kSaveFile, "WriteFile", error);
          }
        });
    // Set only once the file is complete, so a failure leaves the caller's values alone. A
    // thumbnail sets them to an empty type and 0, since its proxy call supplies neither.
    if (contentType) *contentType = std::move(type);
    if (views) *views = count;
  } catch (const CServiceException& e) {
    // Only a CServiceException is logged here; transport and session exceptions pass through for a
    // wrapper such as ServerCall to translate.
    e.Log();
    logger->Error("RemoteReplicator::%s for LoopId %d, FrameId %d failed",
                  thumbnail ? "GetThumbnailImageEx" : "GetFrameImageEx", static_cast<int>(loopId),
                  static_cast<int>(frameId));
    throw;
  }
  if (thumbnail) logger->Info("Processed CRemoteReplicator::GetThumbnailImage...");
  return file;
}

void ThrowFileFailure(int code, const char* where, const char* step, int error) {
  GetProcessLogger()->Error("%s: Failed to %s: Error Code: %d, Msg: %s", where, step, error,
                            std::system_category().message(error).c_str());
  throw CServiceException(code, kDiskSpaceText);
}

}  // namespace stores
