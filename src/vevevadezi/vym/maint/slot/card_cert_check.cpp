#include "vevevadezi/vym/maint/slot/card_cert_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/certs/mime_recipient.h"

namespace vym::maint {

namespace {

bool certificateLoads(BIO *bio, const char *caName) {
  X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (cert == nullptr)
    return false;
  bool ok = true;
  if (caName != nullptr) {
    char expected[16];
    snprintf(expected, sizeof expected, "%08lx.0", X509_subject_name_hash(cert));
    ok = strcmp(expected, caName) == 0;
  }
  X509_free(cert);
  return ok;
}

} // namespace

bool cardCertificateAcceptable(int index, const std::string &data, const char *caName) {
  if (data.empty() || data.size() > static_cast<size_t>(kMaxCertUpload))
    return false;
  BIO *bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  if (bio == nullptr)
    return false;
  bool ok = false;
  if (index == files::CertFpkey || index == files::CertRpriv) {
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    ok = key != nullptr;
    EVP_PKEY_free(key);
  } else if (index == files::CertReq) {
    X509_REQ *req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    ok = req != nullptr;
    X509_REQ_free(req);
  } else if (index == files::CertMime) {
    ok = recipientCertificateFault(data) == nullptr;
  } else {
    ok = certificateLoads(bio, caName);
  }
  BIO_free(bio);
  // A file that did not load leaves nothing on this thread's error queue.
  ERR_clear_error();
  return ok;
}

} // namespace vym::maint
