#include "security/secclient.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/secutils.h"

// The counter's bytes go into the MAC least significant first, straight from
// memory, followed by the message: both facts rest on this layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the signed block holds the counter in little-endian order");
static_assert(offsetof(SigningContext, message) == offsetof(SigningContext, counter) + 4,
              "counter and message form one block");
static_assert(SHA_DIGEST_LENGTH == ZBS_MCK_SZ, "an HMAC-SHA1 result is one SHA-1 digest");

namespace {

// One report buffer per thread, so reports from the two signing threads never
// interleave.
thread_local char g_report[256];

bool ValidContext(const SigningContext* sid) { return sid && sid->magic == CLIENT_MAGIC_NUMBER; }

// strtoul with base 16 as a 32-bit unsigned long reads it: the magnitude is
// read in full, a value beyond 32 bits saturates at 0xFFFFFFFF, and a minus
// sign negates modulo 2^32.
uint32_t ReadHex32(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // strtoull would accept a second sign or more spaces; a 32-bit reader sees
  // no digits there.
  if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(p, nullptr, 16);
  if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

// HMAC-SHA1 is two SHA-1 passes: the inner one over (key ^ 0x36...) and the
// message, the outer one over (key ^ 0x5c...) and the inner digest. Each pad
// fills one SHA-1 block, so the state after it depends on the key alone: it is
// hashed once per key, and a signature copies the two states and hashes only
// its own bytes, giving the one-shot call's MAC at a fraction of its cost
// (the one-shot call looks up the digest and allocates a context every time).
// The library's keyed contexts (HMAC_CTX, EVP_MAC_CTX) are allocated, while a
// signing context lives in its owner's memory with nothing to free it, so the
// states are the low-level SHA-1 structs, which OpenSSL 3 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The state after the key's pad block made with `padByte`.
bool HashPadBlock(const unsigned char* key, unsigned char padByte, SHA_CTX* state) {
  unsigned char pad[SHA_CBLOCK];
  std::memset(pad, padByte, sizeof(pad));
  for (size_t i = 0; i < ZBS_KEY_SIZE; ++i) pad[i] ^= key[i];
  const bool hashed = SHA1_Init(state) && SHA1_Update(state, pad, sizeof(pad));
  OPENSSL_cleanse(pad, sizeof(pad));
  return hashed;
}

bool PrepareKeyedHash(SigningContext* sid) {
  return HashPadBlock(sid->key, 0x36, &sid->innerKeyed) && HashPadBlock(sid->key, 0x5c, &sid->outerKeyed);
}

// The MAC of the counter and the first `len` bytes of the message.
bool KeyedMac(const SigningContext* sid, size_t len, unsigned char mac[ZBS_MCK_SZ]) {
  const unsigned char* block = reinterpret_cast<const unsigned char*>(&sid->counter);
  unsigned char inner[SHA_DIGEST_LENGTH];
  SHA_CTX state = sid->innerKeyed;
  bool done = SHA1_Update(&state, block, 4 + len) && SHA1_Final(inner, &state);
  state = sid->outerKeyed;
  done = done && SHA1_Update(&state, inner, sizeof(inner)) && SHA1_Final(mac, &state);
  return done;
}

#pragma GCC diagnostic pop

}  // namespace

const char* SourceBaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int ReportAssertion(const char* format, ...) {
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
  // Callers pass the format through ZBS_REPORT; the attribute checks them.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(g_report, sizeof(g_report), format, args);
#pragma GCC diagnostic pop
  va_end(args);
  return -1;
}

const char* LastAssertionReportForTesting() { return g_report; }

SigningContext* InitSigningState(SigningContext* sid) {
  if (!sid) return ZBS_REPORT("sid"), nullptr;
  std::memset(sid, 0, sizeof(*sid));
  if (!PrepareKeyedHash(sid)) return ZBS_REPORT("PrepareKeyedHash(sid)"), nullptr;
  sid->magic = CLIENT_MAGIC_NUMBER;
  return sid;
}

int SetSigningKey(SigningContext* sid, const char* sec) {
  if (!ValidContext(sid)) return ZBS_REPORT("sid && sid->magic == CLIENT_MAGIC_NUMBER");
  if (!sec) return ZBS_REPORT("sec");
  // Decoded aside first: a text of another length (a damaged header, say)
  // must not overwrite part of the key that every request is signed with.
  unsigned char key[ZBS_KEY_SIZE];
  const size_t slen = DecodeBase64(sec, key, sizeof key, nullptr);
  if (slen != ZBS_KEY_SIZE) {
    OPENSSL_cleanse(key, sizeof key);
    return ZBS_REPORT("slen == ZBS_KEY_SIZE");
  }
  std::memcpy(sid->key, key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  if (!PrepareKeyedHash(sid)) {
    sid->magic = 0;  // never sign with the states of a key no longer held
    return ZBS_REPORT("PrepareKeyedHash(sid)");
  }
  return 0;
}

int GetSigningSequence(SigningContext* sid, char* buffer) {
  if (!ValidContext(sid)) return ZBS_REPORT("sid && sid->magic == CLIENT_MAGIC_NUMBER"), 0;
  if (!buffer) return ZBS_REPORT("buffer"), 0;
  return std::snprintf(buffer, 12, "%lx", static_cast<unsigned long>(sid->counter));
}

int SetSigningSequence(SigningContext* sid, const char* text) {
  if (!ValidContext(sid)) return ZBS_REPORT("sid && sid->magic == CLIENT_MAGIC_NUMBER");
  if (!text) return ZBS_REPORT("seq");
  sid->counter = ReadHex32(text);
  return sid->counter == 0xFFFFFFFFu ? -1 : 0;
}

int SignMessage(SigningContext* sid, const char* msg, size_t len, char* dst) {
  if (!ValidContext(sid) || !msg || !dst) {
    return ZBS_REPORT("sid && msg && dst && sid->magic == CLIENT_MAGIC_NUMBER"), 0;
  }
  if (len > ZBS_MSG_SIZE) return ZBS_REPORT("len <= ZBS_MSG_SIZE"), 0;
  std::memcpy(sid->message, msg, len);

  unsigned char mac[ZBS_MCK_SZ];
  if (!KeyedMac(sid, len, mac)) return ZBS_REPORT("maclen == ZBS_MCK_SZ"), 0;
  int textLength = static_cast<int>(sizeof(mac));
  const char* text = EncodeBase64(mac, &textLength);
  if (!text) return 0;
  std::memcpy(dst, text, ZBS_DIGEST_LEN + 1);

  // Signing never produces 0xFFFFFFFF, the value SetSigningSequence reports
  // as out of range; the counter wraps from 0xFFFFFFFE straight to 0.
  const uint32_t next = sid->counter + 1;
  sid->counter = next == 0xFFFFFFFFu ? 0 : next;
  return textLength;
}
