// The S/MIME recipient certificate: the mails are encrypted for its key, so
// it must be a key that can encrypt, and one not below the floor the
// device's own pairs have.
#pragma once

#include <string>

namespace vym::maint {

// Why the PEM certificate must not become the recipient certificate:
// net::kPairFaultUndecodable, kRecipientFaultNotRsa (only RSA keys take the
// mails' content key) or net::kPairFaultBelowFloor; null when it may.
const char *recipientCertificateFault(const std::string &pem);

} // namespace vym::maint
