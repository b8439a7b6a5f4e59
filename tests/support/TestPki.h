// TestPki: a throw-away public-key infrastructure made at test time with
// libcrypto: a certificate authority, and server identities signed by it for
// the cases a TLS client must tell apart: valid for localhost and 127.0.0.1,
// expired, issued for another host, and signed by an authority nobody
// trusts. Everything is written as PEM files into one folder. Clients trust
// the authority only through SSL_CERT_FILE (TrustForProcess), never through
// the system store. Build once per process (Shared) and use from any thread;
// TrustForProcess changes the environment and belongs in a fixture's set-up.
#pragma once

#include <filesystem>
#include <string>

namespace zbtest {

class TestPki {
 public:
  // A certificate and its private key, as PEM files.
  struct Identity {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // Makes every key and certificate under `folder` (created when missing).
  // Throws std::runtime_error when libcrypto fails.
  explicit TestPki(const std::filesystem::path& folder);

  // One instance per process, made on first use under $TMPDIR/test-pki.
  static TestPki& Shared();

  const std::filesystem::path& CaCertificate() const { return m_caCertificate; }
  const Identity& Valid() const { return m_valid; }          // localhost, 127.0.0.1, ::1
  const Identity& Expired() const { return m_expired; }      // ended yesterday
  const Identity& OtherHost() const { return m_otherHost; }  // other.invalid only
  const Identity& UnknownCa() const { return m_unknownCa; }  // localhost, untrusted issuer

  // Points SSL_CERT_FILE at the authority's certificate.
  void TrustForProcess() const;

 private:
  std::filesystem::path m_caCertificate;
  Identity m_valid;
  Identity m_expired;
  Identity m_otherHost;
  Identity m_unknownCa;
};

}  // namespace zbtest
