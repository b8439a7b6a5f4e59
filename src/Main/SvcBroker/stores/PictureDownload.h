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

}  // namespace stores
