/*
 * Encrypts secrets for storage as text, with AES-256-GCM under a master key kept in a file in the
 * user's configuration folder. ProtectSecret makes that key on first use; UnprotectSecret only
 * reads it. The bytes sealed are the nonce, the encrypted text and the tag, in that order, then
 * base64 behind a prefix. The prefix tells UnprotectSecret which values need the key; a value
 * without it is decoded as plain base64. Failures are reported as false, with the output left
 * empty.
 */
#include "win32/DataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Sizes in bytes of the AES-256 key, the GCM nonce and the GCM tag. They fix the layout of stored
// values, so changing one makes the existing values unreadable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds every value to its purpose, so a ciphertext made for something else
// under the same key is refused.
constexpr char kAssociatedData[] = "Zembla protected secret v1";

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Holds key bytes and wipes them when it goes.
struct KeyBytes {
  unsigned char bytes[kKeySize];
  ~KeyBytes() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// A read may return fewer bytes than asked for, so it loops, and starts again after a signal. A
// file that ends early fails.
bool ReadAll(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  unsigned char extra;
  return ::read(fd, &extra, 1) == 0;  // exactly the key, nothing after it
}

bool WriteAll(int fd, const unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// O_NOFOLLOW makes the open fail when the key file itself is a symbolic link. After a failure the
// buffer may be partly filled and must not be used.
bool ReadKey(const std::string& path, KeyBytes* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, key->bytes, kKeySize);
  ::close(fd);
  return ok;
}

// Writes a new key into a private temporary file and links it into place:
// link fails when another process got there first, and then its key is the
// one to use. A reader never sees a half-written key.
bool CreateKey(const std::string& path, KeyBytes* key) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, error);
  ::chmod(folder.c_str(), 0700);
  // The temporary file lies in the same folder as the key because a hard link cannot cross file
  // systems.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // Mode, contents and fsync all come before the link, so the key's final name appears only once
  // the file is complete.
  bool ok = RAND_bytes(key->bytes, kKeySize) == 1 && ::fchmod(fd, 0600) == 0 && WriteAll(fd, key->bytes, kKeySize) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  bool linked = ok && ::link(temporary.c_str(), path.c_str()) == 0;
  // Saved at once, since unlink may change errno.
  int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked) return true;
  // When another process won, its key replaces the one generated here. Using our own would protect
  // values under a key that is stored nowhere.
  return ok && linkError == EEXIST && ReadKey(path, key);
}

bool LoadOrCreateKey(KeyBytes* key) {
  std::string path = GetMasterKeyPath();
  if (path.empty()) return false;
  if (ReadKey(path, key)) return true;
  if (errno != ENOENT) {
    // A key file that exists but is unreadable or has the wrong size is never
    // replaced: every value protected under it would be lost.
    struct stat info;
    // lstat does not follow links, so a symbolic link that points nowhere still counts as an
    // existing key file.
    if (::lstat(path.c_str(), &info) == 0) return false;
  }
  return CreateKey(path, key);
}

}  // namespace

// A variable that is set but empty counts as unset. With neither variable usable the path is
// empty, and callers take that as failure.
std::string GetMasterKeyPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/Zembla/master.key";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/Zembla/master.key";
  return std::string();
}

std::string Base64Encode(const std::string& bytes) {
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // writes: 5 bytes need 4 * 2 + 1 = 9, and the resize leaves 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

bool Base64Decode(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // An equals sign may stand only in the last place, or in the one before when the last is one
    // too: "QQ==" passes, "QQ=Q" and "Q=Q=" do not. The subtraction cannot wrap, because a text
    // that reaches this loop has at least four characters.
    bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
    if (!std::isalnum(c) && c != '+' && c != '/' && !padding) return false;
  }
  if (text.empty()) return true;
  std::string decoded(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return false;
  // The block decoder counts padding as zero bytes.
  size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : text.back() == '=' ? 1 : 0;
  decoded.resize(static_cast<size_t>(length) - padding);
  *bytes = std::move(decoded);
  return true;
}

bool ProtectSecret(const std::string& secret, std::string* stored) {
  stored->clear();
  KeyBytes key;
  if (!LoadOrCreateKey(&key)) return false;
  // A 5-byte secret takes 12 + 5 + 16 = 33 bytes, which become 44 base64 characters after the
  // prefix.
  std::string sealed(kNonceSize + secret.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The steps must run in this order. The nonce is drawn anew for each call, since GCM must not
  // use one twice under the same key, and so equal secrets give different stored values. The
  // update with a null output feeds in the associated data, which is authenticated but not stored.
  // The tag exists only after the final step.
  bool ok =
      context && RAND_bytes(out, kNonceSize) == 1 &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, out) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof kAssociatedData - 1) == 1 &&
      EVP_EncryptUpdate(context.get(), out + kNonceSize, &length, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + kNonceSize + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + secret.size()) == 1;
  if (!ok) return false;
  *stored = kProtectedSecretPrefix + Base64Encode(sealed);
  return true;
}

bool UnprotectSecret(const std::string& stored, std::string* secret, bool* wasProtected) {
  secret->clear();
  const size_t prefixLength = sizeof kProtectedSecretPrefix - 1;
  bool isProtected = stored.compare(0, prefixLength, kProtectedSecretPrefix) == 0;
  // Set before anything can fail, so the caller learns the kind of value even when the result is
  // false. The pointer may be null.
  if (wasProtected) *wasProtected = isProtected;
  if (!isProtected) return Base64Decode(stored, secret);

  std::string sealed;
  // Fewer than 12 + 16 = 28 bytes cannot hold a nonce and a tag. Exactly 28 is an empty secret.
  if (!Base64Decode(stored.substr(prefixLength), &sealed) || sealed.size() < kNonceSize + kTagSize) {
    return false;
  }
  // Reading never makes a key: a new one opens nothing, and a missing file
  // must stay missing so the user can still put the old one back.
  KeyBytes key;
  const std::string path = GetMasterKeyPath();
  if (path.empty() || !ReadKey(path, &key)) return false;
  size_t textSize = sealed.size() - kNonceSize - kTagSize;
  auto* in = reinterpret_cast<unsigned char*>(sealed.data());
  std::string plain(textSize, '\0');
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag is handed over before the final step, which checks it against the text and the
  // associated data. Until that succeeds the decrypted bytes are unproven; a wrong key or a
  // changed byte fails there.
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, in) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData),
                              sizeof kAssociatedData - 1) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, in + kNonceSize,
                              static_cast<int>(textSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in + kNonceSize + textSize) == 1 &&
            EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
  if (!ok) {
    // The buffer may already hold decrypted text that failed the check, so it is wiped rather than
    // returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return false;
  }
  *secret = std::move(plain);
  return true;
}
