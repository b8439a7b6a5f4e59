// secclient: request signing over a fixed-size context. A request proves its
// origin with HMAC-SHA1(key, counter as four little-endian bytes followed by
// the request path); the counter advances with every signature, and the
// service tracks it, so a replayed request fails. The key's half of the MAC is
// worked out once, when the key is set, so a signature hashes only its own
// bytes.
//
// The functions never throw: a failed check is reported through
// ReportAssertion and the function returns its failure value. A context is
// not locked: its owner (the session) serialises every call on one context.
// Contexts of different owners may be used from different threads at once.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

// Marks a context as set up; wire-independent, but every function checks it.
constexpr uint32_t CLIENT_MAGIC_NUMBER = 0x504F4F4C;
// Bytes of the decoded secret key; the service always hands out 20.
constexpr size_t ZBS_KEY_SIZE = 20;
// Bytes of an HMAC-SHA1 result.
constexpr size_t ZBS_MCK_SZ = 20;
// Longest message (request path) that can be signed.
constexpr size_t ZBS_MSG_SIZE = 988;
// Characters of a digest: base64 of ZBS_MCK_SZ bytes.
constexpr size_t ZBS_DIGEST_LEN = 28;

// The counter and the message lie next to each other so that the signed bytes
// form one block, hashed with no copying.
struct SigningContext {
  uint32_t magic;
  unsigned char key[ZBS_KEY_SIZE];
  uint32_t counter;
  char message[ZBS_MSG_SIZE];
  // The SHA-1 states after the key's inner and outer HMAC pad blocks, derived
  // from `key` whenever it is set; each signature starts from copies of them.
  // Plain structs, so the context keeps its fixed size and needs no clean-up.
  SHA_CTX innerKeyed;
  SHA_CTX outerKeyed;
};

// Zeroes the whole context, prepares the MAC for the zero key and marks the
// context set up. Returns `sid`, or null (reported) when `sid` is null.
SigningContext* InitSigningState(SigningContext* sid);

// Decodes the base64 key text `sec` into the key (at most ZBS_KEY_SIZE bytes
// are written) and prepares the MAC for the key now held, whatever the text
// decoded to. Returns 0, or -1 when a check fails or the text does not decode
// to exactly ZBS_KEY_SIZE bytes. Should the MAC not be prepared, the context
// is no longer set up, so nothing is signed with another key's states.
int SetSigningKey(SigningContext* sid, const char* sec);

// Writes the counter in lower-case hexadecimal ("%lx": no prefix, no leading
// zeros) into `buffer`, which must hold 12 bytes. Returns the characters
// written, or 0 when a check fails.
int GetSigningSequence(SigningContext* sid, char* buffer);

// Loads the counter from `text` read as unsigned hexadecimal the way a 32-bit
// strtoul with base 16 reads it: leading spaces, a sign and a 0x prefix are
// accepted, reading stops at the first other character, no digits give 0 and
// a value beyond 32 bits gives 0xFFFFFFFF. Returns 0, or -1 when a check fails
// or the value is 0xFFFFFFFF (which is stored all the same).
int SetSigningSequence(SigningContext* sid, const char* text);

// Signs `len` bytes of `msg` with the current counter and writes the base64
// MAC, zero-terminated, into `dst`, which must hold ZBS_DIGEST_LEN + 1 bytes.
// Then advances the counter (0xFFFFFFFE is followed by 0). Returns the digest
// length, or 0 when a check fails or the message is longer than ZBS_MSG_SIZE
// (the counter is then unchanged and `dst` untouched).
int SignMessage(SigningContext* sid, const char* msg, size_t len, char* dst);

// Formats `format` (its arguments: the condition text, the source file's base
// name and the line) into the calling thread's report buffer and returns -1.
// The report goes nowhere else: signing failures show up as empty digests.
int ReportAssertion(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last report made on this thread, empty when none.
const char* LastAssertionReportForTesting();

// The base name of a source path, as reports show it.
const char* SourceBaseName(const char* path);

#define ZBS_REPORT(condition) \
  ReportAssertion("Assertion failed: %s, file %s, line %d", condition, SourceBaseName(__FILE__), __LINE__)
