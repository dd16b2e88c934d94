// The device's key and certificate pairs, loaded into the contexts.
//
// A pair is checked when its files are read: a key that does not belong to
// its certificate, or one below the floor, is never put into a context (the
// library would otherwise take the certificate, drop the key, and every
// handshake on the context would fail). The session then goes on with the
// next pair, and the reason is said once for those files.
//
// Every session has a context of its own, and decoding a PEM key is the
// costliest part of making one (milliseconds on the appliance). The decoded
// key and certificate of each pair are therefore kept, together with the
// exact bytes they came from: the files are read for every context, as
// always, and decoded again only when those bytes changed.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::net {

namespace {

struct CertPair {
  int key;
  int cert;
};
const CertPair kPairs[kTlsPairCount] = {
    {files::CertPkey, files::CertSrv},
    {files::CertFpkey, files::CertFsrv},
    {files::CertRpriv, files::CertRcert},
};

// What was made of a pair's files, with the exact contents it was made from.
// Guarded by "cert::mtx", which every load holds.
struct DecodedPair {
  bool examined = false;
  std::string keyPem;
  std::string certPem;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  // Decoded, the key belongs to the certificate and is not below the floor.
  bool usable = false;
};
DecodedPair decoded[kTlsPairCount];

// The whole file; false when it cannot be opened (it does not exist).
bool readFile(const char *appliancePath, std::string &out) {
  FILE *f = fopen(platform::appPath(appliancePath).c_str(), "re");
  if (f == nullptr)
    return false;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  fclose(f);
  return true;
}

// No passphrase is ever asked for: a daemon has nobody to type it.
int noPassphrase(char *, int, int, void *) {
  return -1;
}

EVP_PKEY *decodeKey(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY *key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr) : nullptr;
  BIO_free(bio);
  return key;
}

X509 *decodeCertificate(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr) : nullptr;
  BIO_free(bio);
  return cert;
}

// Decodes and checks the files of a pair into d. A pair that must not be
// served is said once, with the reason, when its files are first seen.
void examine(int pair, DecodedPair &d, std::string keyPem, std::string certPem) {
  EVP_PKEY_free(d.key);
  X509_free(d.cert);
  d = DecodedPair{true, std::move(keyPem), std::move(certPem), nullptr, nullptr, false};
  d.key = decodeKey(d.keyPem);
  d.cert = decodeCertificate(d.certPem);
  const char *fault = keyPairFault(d.key, d.cert);
  d.usable = fault == nullptr;
  if (d.usable)
    return;
  if (d.key == nullptr || d.cert == nullptr)
    ERR_print_errors_fp(stderr);
  ERR_clear_error();
  fprintf(stderr, "TLS: pair %d (%s, %s, %d-bit key) not used: %s\n", pair,
          files::certFilePath(kPairs[pair].key), files::certFilePath(kPairs[pair].cert),
          d.key != nullptr ? EVP_PKEY_get_bits(d.key) : 0, fault);
}

// Puts a usable pair into the context, at the context's own level: the key
// floor is checked above for every level, and an issuer's signature that only
// level 0 accepts (SHA-1, on many imported certificates) stays acceptable
// where the methods run at level 0, as on the old library.
bool useDecoded(SSL_CTX *ctx, const DecodedPair &d) {
  return SSL_CTX_use_PrivateKey(ctx, d.key) == 1 && SSL_CTX_use_certificate(ctx, d.cert) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
}

} // namespace

const char *keyPairFault(EVP_PKEY *key, X509 *cert) {
  if (key == nullptr || cert == nullptr)
    return kPairFaultUndecodable;
  if (X509_check_private_key(cert, key) != 1)
    return kPairFaultMismatch;
  if (EVP_PKEY_get_security_bits(key) < kTlsMinKeySecurityBits)
    return kPairFaultBelowFloor;
  return nullptr;
}

int loadCertificatePair(ssl_ctx_st *ctx, int pair) {
  if (ctx == nullptr || pair < 0 || pair >= kTlsPairCount)
    return 0;
  // The writers replace both files under this lock: the key read here
  // belongs to the certificate read next.
  files::CertStoreLock lock;
  std::string keyPem, certPem;
  if (!readFile(files::certFilePath(kPairs[pair].key), keyPem) ||
      !readFile(files::certFilePath(kPairs[pair].cert), certPem))
    return 0;
  DecodedPair &d = decoded[pair];
  if (!d.examined || d.keyPem != keyPem || d.certPem != certPem)
    examine(pair, d, std::move(keyPem), std::move(certPem));
  if (!d.usable)
    return 0;
  if (!useDecoded(ctx, d)) {
    ERR_print_errors_fp(stderr);
    return 0;
  }
  return 1;
}

} // namespace vym::net
