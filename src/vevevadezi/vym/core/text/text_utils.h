// Small text helpers shared by the parsers and pages.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// 0 when word is a prefix of text ignoring case, else the difference of the
// first characters that differ after folding: every byte above 'Z' is compared
// less 32 (letters fold to upper case; so do the few signs above 'Z').
namespace vym::text {

int casePrefixCompare(const char *word, const char *text);

// For a line "key<blanks or tabs>value[\r]\n": the value, with its line end
// removed in place when there is one. A line without blank gives "" (its end).
char *skipToValue(char *line);

// The decimal number at the start of text as atoi reads it (leading blanks,
// a sign, digits; 0 when there are none), but held to the range of int where
// atoi's result would be undefined: text from outside may hold any number.
int leadingInt(const char *text);

// isspace() of the "C" locale, whatever locale the process runs in.
inline bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A letter or digit of ASCII, or '_' (the characters of a setting's name).
inline bool isAsciiWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of a hexadecimal digit, -1 for any other character.
int hexDigit(unsigned char c);

// The 32-bit word stored at p in machine order; p need not be aligned.
uint32_t readUnalignedWord(const void *p);

// "%3d/%02d/%02d": days, hours of the day and minutes of the hour of ticks/100
// seconds (negative ticks count as 0). Returns the length of the full text
// (as snprintf does; the text is cut to fit size).
int formatUptime(int64_t ticks, char *buf, size_t size);

// Appends the printf-formatted text to out, however long it is.
void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The text without its control characters (below 0x20, and 0x7f): a value
// that goes into a line of a file or a header can never start a second one.
std::string withoutControlCharacters(const std::string &text);
// True when text holds a control character (below 0x20, or 0x7f).
bool hasControlCharacter(const std::string &text);

// The text without the blanks and tabs at its ends.
std::string trimBlanks(const std::string &text);

} // namespace vym::text
