// Header fields of the device's own mails that need more than a plain copy:
// a Subject with non-ASCII text as RFC 2047 encoded words, and a Message-ID.
#pragma once

#include <string>

namespace vym::notify {

// The Subject value: unchanged when it is plain ASCII, else UTF-8 encoded
// words ("=?UTF-8?B?...?=") of at most 75 characters each, folded onto
// continuation lines, no multi-byte character split between two words.
std::string encodedSubject(const std::string &subject);

// A Message-ID value "<time.random@domain>", unique for each call.
std::string newMessageId(const std::string &domain);

} // namespace vym::notify
