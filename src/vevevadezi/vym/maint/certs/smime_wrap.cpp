#include "vevevadezi/vym/maint/certs/smime_wrap.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/maint/cert_import.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

X509 *readRecipient() {
  files::CertStoreLock lock;
  FILE *f = fopen(platform::appPath(files::certFilePath(files::CertMime)).c_str(), "re");
  if (f == nullptr)
    return nullptr;
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return cert;
}

PKCS7 *encrypt(BIO *in, int flags) {
  X509 *recipient = readRecipient();
  STACK_OF(X509) *certs = recipient != nullptr ? sk_X509_new_null() : nullptr;
  PKCS7 *p7 = nullptr;
  if (certs != nullptr && sk_X509_push(certs, recipient) > 0) {
    recipient = nullptr;
    p7 = PKCS7_encrypt(certs, in, EVP_des_ede3_cbc(), flags);
  }
  X509_free(recipient);
  sk_X509_pop_free(certs, X509_free);
  return p7;
}

PKCS7 *sign(BIO *in, int flags) {
  EVP_PKEY *key;
  X509 *cert;
  if (!loadDevicePair(&key, &cert))
    return nullptr;
  PKCS7 *p7 = PKCS7_sign(cert, key, nullptr, in, flags);
  EVP_PKEY_free(key);
  X509_free(cert);
  return p7;
}

BIO *openInput(const char *inPath, text::ByteBuffer *in) {
  if (inPath != nullptr)
    return BIO_new_file(platform::appPath(inPath).c_str(), "rb");
  if (in != nullptr && in->data != nullptr && in->length >= 0)
    return BIO_new_mem_buf(in->data, in->length);
  return nullptr;
}

// The memory BIO's text as the whole content of out.
bool copyOut(BIO *bio, text::ByteBuffer *out) {
  char *data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n < 0 || n >= kMaxSmimeOutput) {
    fprintf(stderr, "S/MIME: the mail of %ld bytes is too large\n", n);
    return false;
  }
  if (!out->reserve(static_cast<int>(n) + 1))
    return false;
  memcpy(out->data, data, static_cast<size_t>(n));
  out->length = static_cast<int32_t>(n);
  out->data[n] = '\0';
  return true;
}

} // namespace

int smimeWrapMail(const char *inPath, text::ByteBuffer *in, text::ByteBuffer *out, const char *outPath) {
  BIO *input = openInput(inPath, in);
  BIO *output = outPath != nullptr ? BIO_new_file(platform::appPath(outPath).c_str(), "wb")
                : out != nullptr   ? BIO_new(BIO_s_mem())
                                   : nullptr;
  bool ok = input != nullptr && output != nullptr;
  config::SettingsSource &settings = config::settings();
  bool encrypting = settings.isOn("smtp_encrypt");
  int flags = PKCS7_TEXT | PKCS7_CRLFEOL;
  if (!encrypting) {
    flags |= PKCS7_DETACHED;
    if (!settings.isOn("smtp_attpkey"))
      flags |= PKCS7_NOCERTS;
  }
  PKCS7 *p7 = ok ? (encrypting ? encrypt(input, flags) : sign(input, flags)) : nullptr;
  // A memory BIO answers 1 to a reset, a file BIO 0; both -1 for a failure.
  ok = p7 != nullptr && BIO_reset(input) >= 0 && SMIME_write_PKCS7(output, p7, input, flags) == 1 &&
       BIO_flush(output) == 1;
  if (ok && outPath == nullptr)
    ok = copyOut(output, out);
  if (!ok)
    ERR_print_errors_fp(stderr);
  PKCS7_free(p7);
  BIO_free(input);
  BIO_free(output);
  ERR_clear_error();
  return ok ? 1 : 0;
}

} // namespace vym::maint
