// Low-resolution thumbnails: a bitmap copy, at most 72 pixels high, of a
// frame's thumbnail, kept as <thumbnail folder>/<loop>/<frame>_lr. Also the
// two small folder routines the server module uses at start-up.
//
// Any thread: the thumbnail folder is set once, under a lock, by the first
// call that finds the application-data folder, and only read afterwards.
// Nothing here throws or logs.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// The shell's folder lookup (CSIDL_APPDATA and friends) into a buffer of
// MAX_PATH characters; E_FAIL when the folder cannot be found.
HRESULT GetFolderPath(void* owner, int folder, HANDLE token, DWORD flags, char* path);

// Creates the folder and every missing folder above it, each with mode 0700
// (folders that exist keep theirs); true when it exists as a folder at the
// end (a file of that name is a failure, errno set). Paths of MAX_PATH
// characters or more are refused.
bool CreateDirectoryPath(const char* path);

// Sets the thumbnail folder (the application-data folder followed by
// "/Zembla/ThumbCache") once per process and creates it. False when the
// application-data folder is unknown (the folder stays unset) or the folder
// cannot be created.
bool GetThumbCacheFolder();

// The thumbnail folder; empty until GetThumbCacheFolder has set it.
std::string GetThumbCacheFolderPath();

// The low-resolution file of a frame; empty when the folder is not set.
std::string GetLowResThumbnailPath(unsigned loopId, unsigned frameId);

// The size of the low-resolution copy of a width x height image: 72 pixels
// high (width scaled in single precision and truncated, at least 1) when
// the image is higher than that, else unchanged. False for an empty image.
bool ComputeLowResSize(int width, int height, int& targetWidth, int& targetHeight);

// Makes the frame's low-resolution file from its thumbnail. True once the
// source has been loaded and scaled, whether or not the file could be
// written (the loop's folder is never created here); false when the file
// exists already, the folder is not set or the source cannot be loaded.
bool CreateLowResThumbnail(unsigned loopId, unsigned frameId, const char* sourcePath);

// Deletes the frame's low-resolution file if there is one; failures are
// ignored.
void DeleteLowResThumbnail(unsigned loopId, unsigned frameId);

// Forgets the thumbnail folder, so that a test can look it up again under
// another environment.
void ResetThumbCacheFolderForTesting();
