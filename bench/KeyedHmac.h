// HMAC-SHA1 with the key prepared once: HMAC's inner and outer pad blocks
// each fill one SHA-1 block, so the hash states after them depend on the key
// alone. They are computed when the key is given; each message then costs a
// copy of each state and the two passes over the message and the inner
// digest, with nothing allocated. The fastest honest baseline for the
// signing, which prepares its key the same way. One thread at a time.
#pragma once

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

namespace zbbench {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class CKeyedHmac {
 public:
  static constexpr size_t kMacBytes = SHA_DIGEST_LENGTH;

  // `length` is at most one SHA-1 block (the signing key is 20 bytes).
  CKeyedHmac(const unsigned char* key, size_t length) {
    m_ready = length <= SHA_CBLOCK && HashPad(key, length, 0x36, &m_inner) && HashPad(key, length, 0x5c, &m_outer);
  }
  CKeyedHmac(const CKeyedHmac&) = delete;
  CKeyedHmac& operator=(const CKeyedHmac&) = delete;
  ~CKeyedHmac() {
    OPENSSL_cleanse(&m_inner, sizeof(m_inner));
    OPENSSL_cleanse(&m_outer, sizeof(m_outer));
  }

  // The MAC of `length` bytes of `data` into `mac`, which holds kMacBytes;
  // false when the key could not be prepared.
  bool Sign(const unsigned char* data, size_t length, unsigned char* mac) const {
    if (!m_ready) return false;
    unsigned char inner[SHA_DIGEST_LENGTH];
    SHA_CTX state = m_inner;
    bool done = SHA1_Update(&state, data, length) && SHA1_Final(inner, &state);
    state = m_outer;
    done = done && SHA1_Update(&state, inner, sizeof(inner)) && SHA1_Final(mac, &state);
    return done;
  }

 private:
  static bool HashPad(const unsigned char* key, size_t length, unsigned char padByte, SHA_CTX* state) {
    unsigned char pad[SHA_CBLOCK];
    std::memset(pad, padByte, sizeof(pad));
    for (size_t i = 0; i < length; ++i) pad[i] ^= key[i];
    const bool hashed = SHA1_Init(state) && SHA1_Update(state, pad, sizeof(pad));
    OPENSSL_cleanse(pad, sizeof(pad));
    return hashed;
  }

  SHA_CTX m_inner{};
  SHA_CTX m_outer{};
  bool m_ready = false;
};

#pragma GCC diagnostic pop

}  // namespace zbbench
