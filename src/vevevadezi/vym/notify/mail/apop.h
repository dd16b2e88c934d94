// APOP login (RFC 1939): the server's time stamp and the digest sent back.
#pragma once

#include <string>

namespace vym::notify {

// The time stamp of a POP3 greeting: from its last '<' to the next '>' after
// it, brackets included. False when there is none or it has 7 characters or
// fewer (or more than a greeting line can hold).
bool apopTimeStamp(const std::string &greeting, std::string &stamp);

// 32 lower-case hexadecimal digits of the MD5 of stamp followed by password;
// empty when the digest cannot be made.
std::string apopDigest(const std::string &stamp, const std::string &password);

} // namespace vym::notify
