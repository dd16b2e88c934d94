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

// Replaces a key and its certificate (or request) as one set: a stop at any
// moment leaves the old pair or, once mendCertificatePairs ran at the next
// start, the new one. Both are staged beside their targets with their modes
// (stagedCertPath), then renamed into place, the key first. False when the
// new pair could not be stored: the old one is kept. The caller holds
// "cert::mtx".
bool replaceKeyAndCertificate(int keyIndex, int certIndex, const std::string &keyPem,
                              const std::string &certPem);

// Where a new file of the index waits while its pair is written: its path
// with ".new".
std::string stagedCertPath(int index);

// The passphrase callback of the PEM readers: no passphrase is ever asked
// for, a daemon has nobody to type it.
int noPassphrase(char *buf, int size, int rwflag, void *userdata);

// Overwrites a text that held a private key.
void wipeText(std::string &text);

} // namespace vym::maint
