// A frame's picture fetched from the service and kept in a temporary file
// of the user's own (CreateTempFile), on its way into a cache or to the
// caller. The store's immediate fetch and the remote replicator's downloads
// (the local replicator's new thumbnails among them) share it; each tells
// its own failures with its own codes and log lines, through `fail`.
//
// Any thread: the fetch runs on the calling thread, the file is the caller's.
#pragma once

#include <functional>
#include <string>

#include "win32/Paths.h"
#include "win32/WinTypes.h"

class CServerProxy;

namespace stores {

// The step at which keeping a download failed.
enum class EDownloadStep {
  Folder,  // no private temporary folder
  Create,  // no new file in it
  Open,    // the new file could not be opened for writing
  Write,   // the bytes could not all be written
};

// Tells of a failed step, with the system's error (an errno value) and the
// file's path (empty before it exists), and throws the caller's failure.
// Should it return, the download fails with 1097 all the same.
using DownloadFailure = std::function<void(EDownloadStep step, int error, const std::string& path)>;

// Asks the service for a picture through `fetch`, which hands over the bytes
// in a block from malloc as the proxy does, and writes them into a new file
// named `prefix` and a unique tail. A failure of `fetch` passes as it is,
// before any file is made. Returns the file's owner: the file goes with it
// unless handed on, and no failure leaves a file behind.
CTempFile DownloadToTemporaryFile(const char* prefix, const std::function<void(BYTE** bytes, DWORD* length)>& fetch,
                                  const DownloadFailure& fail);

// Which of a frame's two pictures the service is asked for.
enum class EFramePicture { Thumbnail, Image };

// One of the stored frame's pictures, fetched over `proxy` (connected by the
// caller) into a new file named "ZB" and a unique tail: the one download
// from the data servers, for the store's cache misses and the replicators
// alike, with one set of log lines. The loop and frame are looked up first
// (ServerLoopIdOf, logged; ServerFrameIdOf), so nothing is sent for what the
// service does not know. Files fail with 1092 without the private folder,
// 1096 when none can be made or opened there, 1097 when the bytes cannot all
// be written, each logged with the system's error. A CServiceException logs
// its own line and the download's failure line before it passes on. With
// the full image come its content type and the frame's view count as the
// service counts it.
CTempFile DownloadFramePicture(CServerProxy& proxy, ULONG loopId, ULONG frameId, EFramePicture picture,
                               std::string* contentType = nullptr, ULONG* views = nullptr);

// Logs "<where>: Failed to <step>: Error Code: <error>, Msg: <its text>" and
// throws `code` with the disk-space text: the file failures of the downloads
// and uploads.
[[noreturn]] void ThrowFileFailure(int code, const char* where, const char* step, int error);

}  // namespace stores
