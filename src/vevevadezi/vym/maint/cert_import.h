// The device pair from a PKCS#12 file (the certificate upload page), and the
// pair the device signs with.
#pragma once

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vym::maint {

// Imports the key and certificate of the PKCS#12 file in *fd (read from its
// start; the descriptor is taken over and *fd set to -1 once it is opened)
// as "/flash/cert_fpkey.pem" and "/flash/cert_fsrv.pem", with their card
// copies. Files of older tools (RC2 and 3DES encryption) are read through
// the library's legacy provider. Nothing is written unless the file holds a
// key and a certificate that belong together. 1 imported, else 0 (with the
// reason on stderr; the password never appears).
int importPkcs12(int *fd, const char *password);

// The imported pair when both of its files are non-empty, else the
// self-signed pair; 1 with both outputs set (the caller frees them), else 0
// with both null.
int loadDevicePair(EVP_PKEY **key, X509 **cert);

} // namespace vym::maint
