#include "vevevadezi/vym/maint/certs/cert_write.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {
// A key file larger than this is no key of ours and is not kept for a restore.
constexpr size_t kMaxKeyFile = 65536;

// The pairs written together: the key, then its certificate or request.
struct PairFiles {
  int key;
  int cert;
};
constexpr PairFiles kPairFiles[] = {
    {files::CertPkey, files::CertSrv},
    {files::CertFpkey, files::CertFsrv},
    {files::CertRpriv, files::CertReq},
};

bool present(const std::string &appliancePath) {
  return access(platform::appPath(appliancePath).c_str(), F_OK) == 0;
}

// Whether the staged certificate (or request, for index 6) belongs to the
// key in place.
bool stagedBelongsToKey(const PairFiles &pair) {
  std::string keyPem, certPem;
  if (!files::readFileText(files::certFilePath(pair.key), &keyPem, kMaxKeyFile) ||
      !files::readFileText(stagedCertPath(pair.cert).c_str(), &certPem, kMaxCertUpload))
    return false;
  BIO *keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  BIO *certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  EVP_PKEY *key =
      keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, noPassphrase, nullptr) : nullptr;
  bool belongs = false;
  if (key != nullptr && certBio != nullptr && pair.cert == files::CertReq) {
    X509_REQ *request = PEM_read_bio_X509_REQ(certBio, nullptr, noPassphrase, nullptr);
    belongs = request != nullptr && X509_REQ_check_private_key(request, key) == 1;
    X509_REQ_free(request);
  } else if (key != nullptr && certBio != nullptr) {
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, noPassphrase, nullptr);
    belongs = cert != nullptr && X509_check_private_key(cert, key) == 1;
    X509_free(cert);
  }
  EVP_PKEY_free(key);
  BIO_free(keyBio);
  BIO_free(certBio);
  wipeText(keyPem);
  ERR_clear_error();
  return belongs;
}

void dropStaged(const PairFiles &pair) {
  files::removeFile(stagedCertPath(pair.key).c_str());
  files::removeFile(stagedCertPath(pair.cert).c_str());
}

} // namespace

int noPassphrase(char *, int, int, void *) {
  return -1;
}

std::string stagedCertPath(int index) {
  return std::string(files::certFilePath(index)) + ".new";
}

void wipeText(std::string &text) {
  if (!text.empty())
    OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

// Both new files are staged beside their targets, the key first. Renaming
// the staged key into place is the step that makes the new pair the stored
// one: before it the old pair is whole (the staged files are dropped at the
// next start), after it the staged certificate is what belongs to the key
// (the next start renames it into place when this write could not).
bool replaceKeyAndCertificate(int keyIndex, int certIndex, const std::string &keyPem,
                              const std::string &certPem) {
  const PairFiles pair{keyIndex, certIndex};
  const char *keyPath = files::certFilePath(keyIndex);
  std::string stagedKey = stagedCertPath(keyIndex);
  std::string stagedCert = stagedCertPath(certIndex);
  if (!files::replaceFileAtomically(stagedKey.c_str(), keyPem, certFileMode(keyIndex)) ||
      !files::replaceFileAtomically(stagedCert.c_str(), certPem, certFileMode(certIndex))) {
    dropStaged(pair);
    return false;
  }
  std::string oldKey;
  bool hadKey = files::readFileText(keyPath, &oldKey, kMaxKeyFile);
  bool ok = files::renameDurably(stagedKey.c_str(), keyPath) == 1;
  if (!ok) {
    dropStaged(pair);
  } else if (!files::renameDurably(stagedCert.c_str(), files::certFilePath(certIndex))) {
    // The old key goes back before the staged certificate goes, so that a
    // stop in between leaves nothing the next start would take as new.
    if (hadKey)
      files::replaceFileAtomically(keyPath, oldKey, certFileMode(keyIndex));
    else
      files::removeFile(keyPath);
    files::removeFile(stagedCert.c_str());
    ok = false;
  }
  wipeText(oldKey);
  return ok;
}

void mendCertificatePairs() {
  files::CertStoreLock lock;
  for (const PairFiles &pair : kPairFiles) {
    if (present(stagedCertPath(pair.key))) {
      // Cut short before the new pair was stored: the old one stays.
      fprintf(stderr, "Certificates: an unfinished write of %s is dropped\n", files::certFilePath(pair.key));
      dropStaged(pair);
    } else if (present(stagedCertPath(pair.cert))) {
      // The new key is in place; its certificate follows it.
      bool belongs = stagedBelongsToKey(pair);
      fprintf(stderr, "Certificates: %s %s\n", files::certFilePath(pair.cert),
              belongs ? "is completed from its staged copy" : "keeps no staged copy that fits its key");
      if (!belongs ||
          !files::renameDurably(stagedCertPath(pair.cert).c_str(), files::certFilePath(pair.cert)))
        files::removeFile(stagedCertPath(pair.cert).c_str());
    }
  }
}

} // namespace vym::maint
