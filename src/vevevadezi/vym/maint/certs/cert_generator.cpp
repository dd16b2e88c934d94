#include "vevevadezi/vym/maint/cert_generator.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"
#include "vevevadezi/vym/maint/certs/cert_request.h"
#include "vevevadezi/vym/maint/certs/cert_write.h"
#include "vevevadezi/vym/params/slot_backup.h"

namespace vym::maint {

namespace {

// What one generation makes: the key file and the certificate or request.
struct Target {
  int keyIndex;
  int outIndex;
};

Target targetOf(int index) {
  if (index == files::CertReq)
    return {files::CertRpriv, files::CertReq};
  return {files::CertPkey, files::CertSrv};
}

// The tick count, four low bytes repeated, goes into the random pool. It is
// no entropy (the library seeds itself from the system), so it counts 0.
void stirRandom() {
  uint32_t tick = static_cast<uint32_t>(runtime::tickCount());
  unsigned char bytes[20];
  for (size_t i = 0; i < sizeof bytes; ++i)
    bytes[i] = static_cast<unsigned char>(tick >> (8 * (i % 4)));
  RAND_add(bytes, sizeof bytes, 0.0);
}

EVP_PKEY *generateRsaKey(int bits) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *key = nullptr;
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 ||
      EVP_PKEY_generate(ctx, &key) <= 0) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// The key, and the request or certificate, as PEM texts.
bool makeFiles(const CertFields &fields, int outIndex, EVP_PKEY *key, std::string &keyPem,
               std::string &outPem) {
  if (!pemText(keyPem, [key](BIO *b) {
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
      }))
    return false;
  X509_REQ *request = buildCertRequest(fields, key);
  if (request == nullptr)
    return false;
  bool ok;
  if (outIndex == files::CertReq) {
    ok = X509_REQ_sign(request, key, EVP_sha256()) > 0 &&
         pemText(outPem, [request](BIO *b) { return PEM_write_bio_X509_REQ(b, request) == 1; });
  } else {
    X509 *cert = buildSelfSignedCertificate(request, key, fields);
    ok = cert != nullptr && pemText(outPem, [cert](BIO *b) { return PEM_write_bio_X509(b, cert) == 1; });
    X509_free(cert);
  }
  X509_REQ_free(request);
  return ok;
}

// A private copy of the slots the generator reads, so that a page loading
// another file meanwhile changes nothing of this generation.
void copyInput(const CertFields &from, CertFields &to) {
  to.open();
  for (int slot = SlotCn; slot <= SlotEDay; ++slot) {
    std::string text = from.field(slot);
    to.setField(slot, text.c_str(), static_cast<int>(text.size()), 0, nullptr, false);
  }
}

int generate(const CertFields &input, int index, int bits) {
  Target target = targetOf(index);
  if (!isSupportedKeyBits(bits)) {
    fprintf(stderr, "CertGenerator: unsupported key size %d\n", bits);
    return 0;
  }
  stirRandom();
  // The long part, outside the lock.
  EVP_PKEY *key = generateRsaKey(bits);
  if (key == nullptr) {
    fprintf(stderr, "CertGenerator: key generation failed\n");
    ERR_print_errors_fp(stderr);
    return 0;
  }
  std::string keyPem, outPem;
  files::CertStoreLock lock;
  bool ok = makeFiles(input, target.outIndex, key, keyPem, outPem) &&
            replaceKeyAndCertificate(target.keyIndex, target.outIndex, keyPem, outPem);
  EVP_PKEY_free(key);
  wipeText(keyPem);
  if (!ok) {
    fprintf(stderr, "CertGenerator: %s not written, the old files stay\n",
            files::certFilePath(target.outIndex));
    ERR_print_errors_fp(stderr);
    return 0;
  }
  if (target.outIndex == files::CertReq) {
    params::backupFileToSlot(files::certFilePath(target.keyIndex));
    // A certificate issued for an older request no longer fits the new key.
    deleteCertFile(files::CertRcert, nullptr);
  }
  params::backupFileToSlot(files::certFilePath(files::CertReq));
  return 1;
}

} // namespace

CertGeneratorTask::CertGeneratorTask(CertFields *store, int keyBits)
    : runtime::Task("CertGenerator"), store(store), keyBits(keyBits) {}

void CertGeneratorTask::run() {
  generateKeyAndCertificate(store, keyBits);
  int index = lastCertFile() == files::CertReq ? files::CertReq : files::CertSrv;
  loadCertFields(index, nullptr, -1);
}

int generateKeyAndCertificate(CertFields *store, int keyBits) {
  setCertGenState(CertGenRunning);
  auto input = std::make_unique<CertFields>();
  int index;
  {
    files::CertStoreLock lock;
    copyInput(*store, *input);
    index = lastCertFile();
  }
  int ok = generate(*input, index, keyBits);
  ERR_clear_error();
  setCertGenState(CertGenDone);
  return ok;
}

int startCertGenerator(int keyBits) {
  CertFields &store = certFieldStore();
  if (certGenState() != CertGenValidated || !store.exists())
    return keyBits;
  if (!isSupportedKeyBits(keyBits)) {
    fprintf(stderr, "CertGenerator: unsupported key size %d\n", keyBits);
    setCertGenState(CertGenIdle);
    return -1;
  }
  auto *task = new CertGeneratorTask(&store, keyBits);
  int id = task->start(runtime::Task::kDefaultStack);
  if (id < 0) {
    delete task;
    setCertGenState(CertGenIdle);
  }
  return id;
}

int certGenerationDone() {
  return certGenState() == CertGenDone ? 1 : 0;
}

} // namespace vym::maint
