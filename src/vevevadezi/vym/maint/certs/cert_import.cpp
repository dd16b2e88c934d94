#include "vevevadezi/vym/maint/cert_import.h"

#include <errno.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/maint/certs/cert_write.h"
#include "vevevadezi/vym/params/slot_backup.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

// PKCS#12 files of older tools are encrypted with RC2 or 3DES-based PBE,
// which only the legacy provider offers. Loading a provider explicitly ends
// the implicit load of the default one, so both are loaded, once.
OSSL_PROVIDER *defaultProvider = nullptr;
OSSL_PROVIDER *legacyProvider = nullptr;

// The providers stay loaded for the life of the process; they are unloaded
// at its end, before the library's own clean-up, which would otherwise leave
// the legacy provider's context behind.
void unloadProviders() {
  if (legacyProvider != nullptr)
    OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider != nullptr)
    OSSL_PROVIDER_unload(defaultProvider);
}

void loadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (defaultProvider == nullptr || legacyProvider == nullptr)
      fprintf(stderr, "PKCS#12: the legacy algorithms are not available\n");
    ERR_clear_error();
    atexit(unloadProviders);
  });
}

bool nonEmpty(int index) {
  return files::fileSize(files::certFilePath(index), nullptr, 0, nullptr) > 0;
}

// The key and certificate as PEM texts, when the sessions would serve them.
bool pairTexts(EVP_PKEY *key, X509 *cert, std::string &keyPem, std::string &certPem, const char **refusal) {
  const char *fault = net::certificatePairFault(key, cert);
  if (fault != nullptr) {
    fprintf(stderr, "Error: the PKCS#12 file's pair (%d-bit key) is refused: %s\n",
            key != nullptr ? EVP_PKEY_get_bits(key) : 0, fault);
    if (refusal != nullptr)
      *refusal = fault;
    return false;
  }
  return pemText(keyPem,
                 [key](BIO *b) {
                   return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                 }) &&
         pemText(certPem, [cert](BIO *b) { return PEM_write_bio_X509(b, cert) == 1; });
}

// The pair of these files when both are non-empty, decode, belong together
// and the key is not below the floor; 1 with both set, else 0 with both null.
// Under the store's lock.
int readUsablePair(int keyIndex, int certIndex, EVP_PKEY **key, X509 **cert) {
  *key = nullptr;
  *cert = nullptr;
  if (!nonEmpty(keyIndex) || !nonEmpty(certIndex))
    return 0;
  FILE *k = fopen(platform::appPath(files::certFilePath(keyIndex)).c_str(), "re");
  FILE *c = fopen(platform::appPath(files::certFilePath(certIndex)).c_str(), "re");
  if (k != nullptr)
    *key = PEM_read_PrivateKey(k, nullptr, noPassphrase, nullptr);
  if (c != nullptr)
    *cert = PEM_read_X509(c, nullptr, noPassphrase, nullptr);
  if (k != nullptr)
    fclose(k);
  if (c != nullptr)
    fclose(c);
  ERR_clear_error();
  const char *fault = net::keyPairFault(*key, *cert);
  if (fault == nullptr)
    return 1;
  fprintf(stderr, "Device pair %s, %s not used: %s\n", files::certFilePath(keyIndex),
          files::certFilePath(certIndex), fault);
  EVP_PKEY_free(*key);
  X509_free(*cert);
  *key = nullptr;
  *cert = nullptr;
  return 0;
}

} // namespace

int importPkcs12(int *fd, const char *password, const char **refusal) {
  if (refusal != nullptr)
    *refusal = nullptr;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  loadLegacyProvider();
  if (fd == nullptr || *fd < 0 || lseek(*fd, 0, SEEK_SET) != 0) {
    fprintf(stderr, "Error illegal file:%d\n", fd != nullptr ? *fd : -1);
    return 0;
  }
  FILE *file = fdopen(*fd, "rb");
  if (file == nullptr) {
    fprintf(stderr, "Error open file:%d %s\n", *fd, strerror(errno));
    close(*fd);
    *fd = -1;
    return 0;
  }
  *fd = -1;
  PKCS12 *p12 = d2i_PKCS12_fp(file, nullptr);
  fclose(file);
  if (p12 == nullptr) {
    fputs("Error reading PKCS#12 file\n", stderr);
    ERR_print_errors_fp(stderr);
    return 0;
  }
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *ca = nullptr;
  int ok = PKCS12_parse(p12, password != nullptr ? password : "", &key, &cert, &ca);
  PKCS12_free(p12);
  sk_X509_pop_free(ca, X509_free); // CA certificates in the file are not taken
  if (ok != 1) {
    fputs("Error parsing PKCS#12 file\n", stderr);
    ERR_print_errors_fp(stderr);
    return 0;
  }
  std::string keyPem, certPem;
  ok = pairTexts(key, cert, keyPem, certPem, refusal) ? 1 : 0;
  EVP_PKEY_free(key);
  X509_free(cert);
  if (ok) {
    files::CertStoreLock lock;
    ok = replaceKeyAndCertificate(files::CertFpkey, files::CertFsrv, keyPem, certPem) ? 1 : 0;
    if (!ok)
      fprintf(stderr, "Error opening file %s\n", files::certFilePath(files::CertFsrv));
  }
  wipeText(keyPem);
  ERR_clear_error();
  if (ok) {
    params::backupFileToSlot(files::certFilePath(files::CertFpkey));
    params::backupFileToSlot(files::certFilePath(files::CertFsrv));
  }
  return ok;
}

int loadDevicePair(EVP_PKEY **key, X509 **cert) {
  files::CertStoreLock lock;
  return readUsablePair(files::CertFpkey, files::CertFsrv, key, cert) ||
                 readUsablePair(files::CertPkey, files::CertSrv, key, cert)
             ? 1
             : 0;
}

} // namespace vym::maint
