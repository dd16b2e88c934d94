#include "vevevadezi/vym/core/text/text_utils.h"

#include <inttypes.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::text {

namespace {
int fold(unsigned char c) {
  return c > 'Z' ? c - 32 : c;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}
} // namespace

int leadingInt(const char *text) {
  // strtoll saturates instead of overflowing; the rest is clamping.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

int casePrefixCompare(const char *word, const char *text) {
  const unsigned char *w = reinterpret_cast<const unsigned char *>(word);
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
  for (; *w != '\0'; ++w, ++t) {
    int difference = fold(*w) - fold(*t);
    if (difference != 0)
      return difference;
  }
  return 0;
}

char *skipToValue(char *line) {
  size_t length = strlen(line);
  // Only a real line end goes: the last line of a file may have none.
  if (length > 0 && line[length - 1] == '\n')
    line[--length] = '\0';
  if (length > 0 && line[length - 1] == '\r')
    line[--length] = '\0';
  char *p = line;
  while (*p != '\0' && !blank(*p))
    ++p;
  while (blank(*p))
    ++p;
  return p;
}

uint32_t readUnalignedWord(const void *p) {
  uint32_t word;
  memcpy(&word, p, sizeof(word));
  return word;
}

int formatUptime(int64_t ticks, char *buf, size_t size) {
  int64_t seconds = ticks > 0 ? runtime::ticksToSeconds(ticks) : 0;
  int64_t days = seconds / 86400;
  int hours = static_cast<int>(seconds / 3600 % 24);
  int minutes = static_cast<int>(seconds / 60 % 60);
  return snprintf(buf, size, "%3" PRId64 "/%02d/%02d", days, hours, minutes);
}

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void appendf(std::string &out, const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(n) + 1);
  va_start(args, format);
  vsnprintf(&out[start], static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  out.resize(start + static_cast<size_t>(n));
}

std::string withoutControlCharacters(const std::string &text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f)
      out += c;
  }
  return out;
}

bool hasControlCharacter(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f)
      return true;
  return false;
}

std::string trimBlanks(const std::string &text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos)
    return std::string();
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

} // namespace vym::text
