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
// the library's legacy provider. Nothing is written, and a pair imported
// before stays, unless the file holds a key and a certificate that the
// sessions would serve (net::certificatePairFault: they belong together and
// the key is not below the floor). 1 imported, else 0 (with the reason on
// stderr; the password never appears). *refusal, when given, is set to the
// reason a readable pair was refused (one of net's kPairFault texts), or
// null.
int importPkcs12(int *fd, const char *password, const char **refusal = nullptr);

// The imported pair when both of its files are non-empty and usable, else
// the self-signed pair when it is; usable means decodable, belonging
// together and a key not below the floor of the sessions (nothing signs
// with a key that no session would take). 1 with both outputs set (the
// caller frees them), else 0 with both null.
int loadDevicePair(EVP_PKEY **key, X509 **cert);

} // namespace vym::maint
