// Writing a key with its certificate: internal to the generator and the
// PKCS#12 import.
#pragma once

#include <openssl/bio.h>
#include <string>

namespace vym::maint {

// The PEM text a writer puts into a memory BIO; false when it failed.
template <typename Write>
bool pemText(std::string &out, Write write) {
  BIO *bio = BIO_new(BIO_s_mem());
  bool ok = bio != nullptr && write(bio);
  char *data = nullptr;
  long n = ok ? BIO_get_mem_data(bio, &data) : 0;
  ok = ok && n > 0;
  if (ok)
    out.assign(data, static_cast<size_t>(n));
  BIO_free(bio);
  return ok;
}

// Puts the key file, then the certificate (or request) file in place, each
// atomically with its mode; when the second cannot be written the old key
// (or none) is restored. The caller holds "cert::mtx".
bool replaceKeyAndCertificate(int keyIndex, int certIndex, const std::string &keyPem,
                              const std::string &certPem);

// Overwrites a text that held a private key.
void wipeText(std::string &text);

} // namespace vym::maint
