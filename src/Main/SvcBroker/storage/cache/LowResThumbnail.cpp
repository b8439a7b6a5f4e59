#include "storage/cache/LowResThumbnail.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imaging/Image.h"
#include "win32/Paths.h"

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr int kLowResHeight = 72;

std::mutex g_folderMutex;
// Set once under g_folderMutex; read-only afterwards.
std::string g_thumbCacheFolder;

bool IsFolder(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HRESULT GetFolderPath(void* owner, int folder, HANDLE token, DWORD flags, char* path) {
  // The lookup is part of our platform layer, so there is no library to
  // find at run time.
  const HRESULT result = SHGetFolderPathA(owner, folder, token, flags, path);
  return result >= 0 ? result : kFail;
}

bool CreateDirectoryPath(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return false;
  }
  // A file in the folder's place is a failure, not a folder that exists:
  // start-up would otherwise go on to open its database inside a file.
  if (IsFolder(path)) return true;
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(MAX_PATH)) {
    errno = ENAMETOOLONG;
    return false;
  }
  char prefix[MAX_PATH + 1];
  // Each growing prefix up to a "/", and the whole path.
  for (size_t end = 1; end <= length; ++end) {
    if (end < length && path[end] != '/') continue;
    std::memcpy(prefix, path, end);
    prefix[end] = '\0';
    if (IsFolder(prefix)) continue;
    // The application's data (photos, database, log) is the user's alone.
    if (::mkdir(prefix, 0700) != 0 && !(errno == EEXIST && IsFolder(prefix))) return false;
  }
  return true;
}

bool GetThumbCacheFolder() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  if (!g_thumbCacheFolder.empty()) return true;
  char appData[MAX_PATH] = {0};
  if (GetFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData) < 0) {
    return false;
  }
  std::string folder = appData;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  g_thumbCacheFolder = folder + "/Zembla/ThumbCache";
  return CreateDirectoryPath(g_thumbCacheFolder.c_str());
}

std::string GetThumbCacheFolderPath() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  return g_thumbCacheFolder;
}

void ResetThumbCacheFolderForTesting() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_thumbCacheFolder.clear();
}

std::string GetLowResThumbnailPath(unsigned loopId, unsigned frameId) {
  const std::string folder = GetThumbCacheFolderPath();
  if (folder.empty()) return std::string();
  // Ids are written signed, as the file names have always been.
  char name[64];
  std::snprintf(name, sizeof name, "/%d/%d_lr", static_cast<int>(loopId), static_cast<int>(frameId));
  return folder + name;
}

bool ComputeLowResSize(int width, int height, int& targetWidth, int& targetHeight) {
  if (width <= 0 || height <= 0) return false;
  // Single precision, as the sizes of existing files were computed.
  const float factor = static_cast<float>(kLowResHeight) / static_cast<float>(height);
  if (factor < 1.0f) {
    targetHeight = kLowResHeight;
    targetWidth = static_cast<int>(static_cast<float>(width) * factor);
    if (targetWidth < 1) targetWidth = 1;  // a very tall, narrow image
  } else {
    targetWidth = width;
    targetHeight = height;
  }
  return true;
}

bool CreateLowResThumbnail(unsigned loopId, unsigned frameId, const char* sourcePath) {
  if (!GetThumbCacheFolder()) return false;
  const std::string path = GetLowResThumbnailPath(loopId, frameId);
  if (path.empty() || PathFileExistsA(path.c_str())) return false;
  CImage image;
  if (!image.Load(sourcePath)) return false;
  int width = 0;
  int height = 0;
  if (!ComputeLowResSize(image.GetWidth(), image.GetHeight(), width, height)) return false;
  if ((width != image.GetWidth() || height != image.GetHeight()) && !image.Resample(width, height, ResampleNearest)) {
    return false;
  }
  // The loop's folder belongs to the thumbnail cache: when it is missing
  // (the cache lives elsewhere) the save fails and no file is written.
  image.SaveBmp(path.c_str());
  return true;
}

void DeleteLowResThumbnail(unsigned loopId, unsigned frameId) {
  if (!GetThumbCacheFolder()) return;
  const std::string path = GetLowResThumbnailPath(loopId, frameId);
  if (!path.empty() && PathFileExistsA(path.c_str())) std::remove(path.c_str());
}
