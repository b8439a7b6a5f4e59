/*
 * Makes the certificates and keys for TLS tests and writes them as PEM files. The constructor
 * creates an authority first, because its certificate and key are needed to sign the server
 * identities, then varies one property at a time: the dates, the host name or the issuer.
 * MakeCertificate does the building and signing, and WriteIdentity stores the results. A failed
 * step that goes through Check throws, and the smart pointers free the keys and certificates made
 * so far.
 */
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zbtest {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

constexpr long kDay = 24 * 60 * 60;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key generation");
  return key;
}

// The context lets libcrypto work values out from the certificates: "hash" reads the subject's
// public key, and "keyid:always" the issuer's key identifier. Both must be in place before the
// call.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "certificate extension");
  X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// Signs a certificate for `subjectKey` named `commonName`, valid from
// `notBeforeOffset` to `notAfterOffset` seconds from now. A null issuer makes
// it self-signed.
Cert MakeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     long notBeforeOffset, long notAfterOffset, bool isCa, const char* altNames) {
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the number below 2^63, so its DER form needs no leading zero byte:
  // a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterOffset);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zembla Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // When self-signed, the issuer name is copied from the certificate's own subject, so the subject
  // entries must be added before this.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (isCa) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Works because the signer got its subject key identifier when it was made by this same
    // function.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // `altNames` is read in this branch alone, so callers making an authority pass null.
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, or 0 on failure.
  Check(X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void WriteCertificate(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "open certificate file");
  bool ok = PEM_write_X509(file, cert) == 1;
  // Closed before the check, so that a throw does not leak the file.
  std::fclose(file);
  Check(ok, "write certificate");
}

void WriteKey(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "open key file");
  bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  Check(ok, "write key");
}

TestPki::Identity WriteIdentity(const std::filesystem::path& folder, const char* name, X509* cert, EVP_PKEY* key) {
  TestPki::Identity identity{folder / (std::string(name) + ".crt"), folder / (std::string(name) + ".key")};
  WriteCertificate(identity.certificate, cert);
  WriteKey(identity.key, key);
  return identity;
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const char* localNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

  Key caKey = NewKey();
  Cert ca = MakeCertificate(caKey.get(), "Zembla Test CA", nullptr, nullptr, -kDay, 30 * kDay, true, nullptr);
  m_caCertificate = folder / "ca.crt";
  WriteCertificate(m_caCertificate, ca.get());

  Key serverKey = NewKey();
  Cert valid =
      MakeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), -kDay, 30 * kDay, false, localNames);
  m_valid = WriteIdentity(folder, "valid", valid.get(), serverKey.get());

  // Same key, names and issuer as the valid one; the period runs from 30 days ago to one day ago,
  // so the dates are the sole reason to refuse it.
  Cert expired =
      MakeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), -30 * kDay, -kDay, false, localNames);
  m_expired = WriteIdentity(folder, "expired", expired.get(), serverKey.get());

  Cert other = MakeCertificate(serverKey.get(), "other.invalid", ca.get(), caKey.get(), -kDay, 30 * kDay, false,
                               "DNS:other.invalid");
  m_otherHost = WriteIdentity(folder, "other-host", other.get(), serverKey.get());

  // This authority's certificate is not written to the folder; only the server certificate it
  // signs is.
  Key strangerKey = NewKey();
  Cert stranger =
      MakeCertificate(strangerKey.get(), "Unknown Test CA", nullptr, nullptr, -kDay, 30 * kDay, true, nullptr);
  Cert unknown = MakeCertificate(serverKey.get(), "localhost", stranger.get(), strangerKey.get(), -kDay, 30 * kDay,
                                 false, localNames);
  m_unknownCa = WriteIdentity(folder, "unknown-ca", unknown.get(), serverKey.get());
}

TestPki& TestPki::Shared() {
  // The folder is chosen on the first call, from TMPDIR as it is then; later changes to the
  // variable do not move it.
  static TestPki pki([] {
    const char* base = std::getenv("TMPDIR");
    return std::filesystem::path(base && *base ? base : "/tmp") / "test-pki";
  }());
  return pki;
}

void TestPki::TrustForProcess() const { ::setenv("SSL_CERT_FILE", m_caCertificate.c_str(), 1); }

}  // namespace zbtest
