// The certificate files on a memory card are outside input: before one
// replaces a file below "/flash" it must be of a sane size and load as what
// the file of its index holds.
#pragma once

#include <string>

namespace vym::maint {

// True when data may become the certificate file of index (files::CertFile):
// not empty, at most kMaxCertUpload bytes, and a PEM private key (indexes 1
// and 2), certificate request (6) or certificate (the others; the S/MIME
// recipient, 7, as an upload of it must be). caName, when given
// ("????????.0"), must be the certificate's subject hash.
bool cardCertificateAcceptable(int index, const std::string &data, const char *caName);

} // namespace vym::maint
