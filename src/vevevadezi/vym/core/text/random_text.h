// Random texts of digits and letters: web session keys and the e-mail command
// TAN. They are secrets, so the characters come from the cryptographic random
// source (never from a seeded generator), each of the 62 equally likely.
#pragma once

#include <string>

namespace vym::text {

constexpr int kTanLength = 16;

// n characters of 0-9, A-Z, a-z into buf, no NUL. False when the random source
// failed; then buf holds n '\0' bytes (never a partly random text).
bool randomAlnum(char *buf, int n);

// A new TAN of 16 characters and a NUL into buf, or into the process's TAN when
// buf is null. False when the random source failed: buf then holds "", and the
// process's TAN is cleared, which matches nothing (see tanMatches).
bool makeTan(char *buf);

// A copy of the process's TAN ("KebRo" until the first one is made; "" after a
// failed renewal).
std::string currentTan();

// True when text equals the process's TAN exactly. An empty TAN or text never
// matches. The comparison takes the same time wherever the texts differ.
bool tanMatches(const char *text);

} // namespace vym::text
