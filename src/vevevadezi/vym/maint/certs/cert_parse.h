// What the certificate loader shares with the store and the upload: not for
// the pages.
#pragma once

#include <stdio.h>
#include <sys/types.h>

namespace vym::maint {

class CertFields;

// The process-wide store, whether open or not.
CertFields &certFieldStore();

// Parses the PEM text that file holds from its current position into the
// store: a request for index 6, a certificate for any other index. The caller
// holds "cert::mtx". 1, or 0 (the store unchanged) when it does not parse.
int loadCertFieldsFromFile(int index, FILE *file);

// The mode a certificate file is written with: 0744 for indexes 3 to 6, 0700
// for the keys, the other certificates and the CA store.
mode_t certFileMode(int index);

void rememberCertFile(int index);
void rememberCertHashes(unsigned long subject, unsigned long issuer);

} // namespace vym::maint
