#include "security/secclient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/secutils.h"

// The counter's bytes go into the MAC least significant first, straight from
// memory, followed by the message: both facts rest on this layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the signed block holds the counter in little-endian order");
static_assert(offsetof(SigningContext, message) == offsetof(SigningContext, counter) + 4,
              "counter and message form one block");

namespace {

// One report buffer per thread, so reports from the two signing threads never
// interleave.
thread_local char g_report[256];

bool ValidContext(const SigningContext* sid) {
  return sid && sid->magic == CLIENT_MAGIC_NUMBER;
}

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
  sid->magic = CLIENT_MAGIC_NUMBER;
  return sid;
}

int SetSigningKey(SigningContext* sid, const char* sec) {
  if (!ValidContext(sid)) return ZBS_REPORT("sid && sid->magic == CLIENT_MAGIC_NUMBER");
  if (!sec) return ZBS_REPORT("sec");
  const size_t slen = DecodeBase64(sec, sid->key, ZBS_KEY_SIZE, nullptr);
  if (slen != ZBS_KEY_SIZE) return ZBS_REPORT("slen == ZBS_KEY_SIZE");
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

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int maclen = 0;
  const unsigned char* block = reinterpret_cast<const unsigned char*>(&sid->counter);
  if (!HMAC(EVP_sha1(), sid->key, static_cast<int>(ZBS_KEY_SIZE), block, 4 + len, mac,
            &maclen) ||
      maclen != ZBS_MCK_SZ) {
    return ZBS_REPORT("maclen == ZBS_MCK_SZ"), 0;
  }
  int textLength = static_cast<int>(maclen);
  const char* text = EncodeBase64(mac, &textLength);
  if (!text) return 0;
  std::memcpy(dst, text, ZBS_DIGEST_LEN + 1);

  // Signing never produces 0xFFFFFFFF, the value SetSigningSequence reports
  // as out of range; the counter wraps from 0xFFFFFFFE straight to 0.
  const uint32_t next = sid->counter + 1;
  sid->counter = next == 0xFFFFFFFFu ? 0 : next;
  return textLength;
}
