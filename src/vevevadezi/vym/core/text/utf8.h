// UTF-8 texts: what is declared UTF-8 (mails, DNS labels) must be UTF-8,
// whatever bytes came from a peer or a parameter.
#pragma once

#include <stddef.h>
#include <string>

namespace vym::text {

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD: Latin-1 letters, stray continuation bytes,
// 0xC0, 0xC1 and 0xF5 to 0xFF, overlong forms, surrogates, code points above
// U+10FFFF and sequences cut short. A valid text comes back unchanged.
std::string validUtf8(const std::string &text);

// The text cut to at most max bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string &text, size_t max);

} // namespace vym::text
