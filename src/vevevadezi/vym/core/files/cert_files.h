// The certificate and key files below "/flash" and the lock that guards them.
//
// The table of the ten files is shared by the certificate store (which parses,
// uploads and deletes them) and the TLS layer (which loads the key and
// certificate pairs). CA certificates live beside them as "/flash/<hash>.0",
// named by the subject name hash in eight lower-case hexadecimal digits.
//
// "cert::mtx" serialises every reader and writer of these files: a handshake
// that loads a pair never sees a key that does not belong to its certificate.
// The lock is recursive, so a writer that holds it may parse what it wrote.
#pragma once

#include <string>

namespace vym::files {

// Index into the table of certificate files.
enum CertFile : int {
  CertPkey = 0,  // "/flash/cert_pkey.pem": private key of the self-signed certificate
  CertFpkey = 1, // "/flash/cert_fpkey.pem": imported private key
  CertRpriv = 2, // "/flash/cert_rpriv.pem": private key of the certificate request
  CertSrv = 3,   // "/flash/cert_srv.pem": self-signed certificate
  CertFsrv = 4,  // "/flash/cert_fsrv.pem": imported certificate
  CertRcert = 5, // "/flash/cert_rcert.pem": certificate issued for the request
  CertReq = 6,   // "/flash/cert_req.pem": certificate request (PKCS#10)
  CertMime = 7,  // "/flash/cert_mime.pem": S/MIME recipient certificate
  CertRoot = 8,  // "/flash/cert_root.pem": CA certificate, a link into the CA store
  CertTmp = 9,   // "/flash/cert.tmp": upload of a CA certificate
};
constexpr int kCertFileCount = 10;

// The directory of the files and of the CA store.
constexpr const char *kCertDir = "/flash";

// The appliance path of a CertFile index; null for any other number.
const char *certFilePath(int index);

// "/flash/%08lx.0": the CA store file of a subject name hash.
std::string caStorePath(unsigned long hash);

// True for a CA store name: exactly eight hexadecimal digits and ".0" directly
// below "/flash" (so no path built from outside input leaves the directory).
bool isCaStorePath(const char *path);

// Takes "cert::mtx". While another thread holds it, a task thread waits 20
// ticks at a time serving its messages, any other thread sleeps 2 ms. Returns 1.
int lockCertStore();
// Releases it: 1, or 0 (with "unlock unlock cert::mtx failed?!:...") when the
// calling thread did not hold it.
int unlockCertStore();

// Holds "cert::mtx" for a scope.
class CertStoreLock {
public:
  CertStoreLock() { lockCertStore(); }
  ~CertStoreLock() { unlockCertStore(); }
  CertStoreLock(const CertStoreLock &) = delete;
  CertStoreLock &operator=(const CertStoreLock &) = delete;
};

} // namespace vym::files
