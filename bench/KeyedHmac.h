// HMAC-SHA1 the way libcrypto offers a key used for many messages: an
// EVP_MAC context keyed once, duplicated for each message. The baseline for
// the signing, which prepares its key once as well. One thread at a time.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstddef>

namespace zbbench {

class CKeyedHmac {
 public:
  static constexpr size_t kMacBytes = 20;

  CKeyedHmac(const unsigned char* key, size_t length) {
    m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_keyed = m_mac ? EVP_MAC_CTX_new(m_mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    if (m_keyed && !EVP_MAC_init(m_keyed, key, length, params)) {
      EVP_MAC_CTX_free(m_keyed);
      m_keyed = nullptr;
    }
  }
  CKeyedHmac(const CKeyedHmac&) = delete;
  CKeyedHmac& operator=(const CKeyedHmac&) = delete;
  ~CKeyedHmac() {
    EVP_MAC_CTX_free(m_keyed);
    EVP_MAC_free(m_mac);
  }

  // The MAC of `length` bytes of `data` into `mac`, which holds kMacBytes;
  // false when the context could not be keyed or copied.
  bool Sign(const unsigned char* data, size_t length, unsigned char* mac) const {
    EVP_MAC_CTX* copy = m_keyed ? EVP_MAC_CTX_dup(m_keyed) : nullptr;
    size_t written = 0;
    const bool signedAll = copy && EVP_MAC_update(copy, data, length) &&
                           EVP_MAC_final(copy, mac, &written, kMacBytes) && written == kMacBytes;
    EVP_MAC_CTX_free(copy);
    return signedAll;
  }

 private:
  EVP_MAC* m_mac = nullptr;
  EVP_MAC_CTX* m_keyed = nullptr;
};

}  // namespace zbbench
