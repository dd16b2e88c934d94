// The device's key and certificate pairs, loaded into the contexts.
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

// The decoded pair and the file contents it was decoded from. Guarded by
// "cert::mtx", which every load holds.
struct DecodedPair {
  std::string keyPem;
  std::string certPem;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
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

// Decodes both files of a pair into d; false (errors queued) when either
// does not decode.
bool decode(DecodedPair &d, std::string keyPem, std::string certPem) {
  BIO *keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY *key =
      keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, noPassphrase, nullptr) : nullptr;
  BIO_free(keyBio);
  BIO *certBio = key != nullptr ? BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())) : nullptr;
  X509 *cert = certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, noPassphrase, nullptr) : nullptr;
  BIO_free(certBio);
  if (cert == nullptr) {
    EVP_PKEY_free(key);
    return false;
  }
  EVP_PKEY_free(d.key);
  X509_free(d.cert);
  d = DecodedPair{std::move(keyPem), std::move(certPem), key, cert};
  return true;
}

} // namespace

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
  bool same = d.key != nullptr && d.keyPem == keyPem && d.certPem == certPem;
  if ((!same && !decode(d, std::move(keyPem), std::move(certPem))) ||
      SSL_CTX_use_PrivateKey(ctx, d.key) != 1 || SSL_CTX_use_certificate(ctx, d.cert) != 1) {
    ERR_print_errors_fp(stderr);
    return 0;
  }
  return 1;
}

} // namespace vym::net
