// Start-up step 16 and its counterpart at the stop: the certificate store and
// the TLS library.
#pragma once

namespace vym::daemon {

// Removes an imported key that has no certificate, migrates the CA link,
// initialises the TLS library and opens the certificate field store. Without
// the self-signed key ("/flash/cert_pkey.pem") the store gets the default
// subject (cn = defaultName, the maker's organisation, town and address,
// valid 2019-05-01 to 2029-05-01) and, when it validates, the generator
// starts.
void setUpCertificates(const char *defaultName);

// releaseCertFields at the stop.
void releaseCertificates();

} // namespace vym::daemon
