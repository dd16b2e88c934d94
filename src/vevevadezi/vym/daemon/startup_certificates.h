// Start-up step 16 and its counterpart at the stop: the certificate store and
// the TLS library.
#pragma once

namespace vym::daemon {

// Removes an imported key that has no certificate, finishes or drops a pair
// write that a stop cut short, migrates the CA link, initialises the TLS
// library and opens the certificate field store. When the self-signed pair
// ("/flash/cert_pkey.pem", "/flash/cert_srv.pem") would not be served (the
// certificate pages' pair check: missing, not decodable, not belonging
// together, below the key floor) the store gets the default subject (cn =
// defaultName, the maker's organisation, town and address, valid 2019-05-01
// to 2029-05-01) and, when it validates, the generator starts.
void setUpCertificates(const char *defaultName);

// releaseCertFields at the stop.
void releaseCertificates();

} // namespace vym::daemon
