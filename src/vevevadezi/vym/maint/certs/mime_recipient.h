// The S/MIME recipient certificate: the mails are encrypted for its key, so
// it must be a key that can encrypt (RSA), of at least 1024 bits.
#pragma once

#include <string>

namespace vym::maint {

// The smallest RSA key the mails are encrypted for, by its own size (the
// library's security-bits figure rounds keys of 930 bits and more up to the
// floor of 1024-bit keys).
constexpr int kRecipientMinRsaBits = 1024;

// Why the PEM certificate must not become the recipient certificate:
// net::kPairFaultUndecodable, kRecipientFaultNotRsa (only RSA keys take the
// mails' content key) or net::kPairFaultBelowFloor (fewer bits than
// kRecipientMinRsaBits); null when it may.
const char *recipientCertificateFault(const std::string &pem);

} // namespace vym::maint
