// "CertGenerator": the task that makes the device's RSA key and, from the
// field store, either its self-signed server certificate or a certificate
// request for a CA.
//
// Key generation takes long (seconds for 4096 bits, more on the appliance),
// so it runs on its own task and outside "cert::mtx": handshakes and pages
// that load certificates go on meanwhile. Only building, signing and writing
// the files hold the lock. The key and its certificate (or request) are both
// made before either file is replaced, and replaced as one set
// (certs/cert_write.h), so a failure or a stop keeps the old pair whole.
#pragma once

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::maint {

class CertFields;

class CertGeneratorTask : public runtime::Task {
public:
  CertGeneratorTask(CertFields *store, int keyBits);
  // generateKeyAndCertificate, then the fields of the new file are loaded.
  void run() override;

private:
  CertFields *store;
  int keyBits; // fixed when the generation is asked for
};

// When CertGenState is 2 and the store is open: starts "CertGenerator" for
// a key of keyBits bits and returns its start result. The size is the
// caller's (the form's choice), not the store's, which follows whatever
// certificate a page loaded last. A key size other than the supported ones,
// or a failed start, sets CertGenState back to 0 (nothing is generated) and
// returns -1. Otherwise keyBits unchanged.
int startCertGenerator(int keyBits);

// 1 when CertGenState is 4.
int certGenerationDone();

// Generates a key of keyBits bits and the certificate (index 3) or request
// (index 6, as the last validateFor remembered) from the store. CertGenState
// is 3 while it runs and 4 at the end, also after a failure (the pages stop
// waiting). 1 when the new files are in place; 0 when the old ones are kept.
int generateKeyAndCertificate(CertFields *store, int keyBits);

} // namespace vym::maint
