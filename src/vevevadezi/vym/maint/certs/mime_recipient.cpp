#include "vevevadezi/vym/maint/certs/mime_recipient.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/maint/cert_store.h"

namespace vym::maint {

const char *recipientCertificateFault(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY *key = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
  const char *fault = nullptr;
  if (key == nullptr)
    fault = net::kPairFaultUndecodable;
  else if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    fault = kRecipientFaultNotRsa;
  else if (EVP_PKEY_get_bits(key) < kRecipientMinRsaBits)
    fault = net::kPairFaultBelowFloor;
  X509_free(cert);
  BIO_free(bio);
  ERR_clear_error();
  return fault;
}

} // namespace vym::maint
