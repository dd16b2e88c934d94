#include "vevevadezi/vym/core/text/utf8.h"

namespace vym::text {

namespace {
constexpr const char *kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed sequence at text[at], or 0.
size_t sequenceLength(const std::string &text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80)
    return 1;
  size_t n;
  unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0)
      low = 0xA0; // overlong below U+0800
    else if (c == 0xED)
      high = 0x9F; // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0)
      low = 0x90; // overlong below U+10000
    else if (c == 0xF4)
      high = 0x8F; // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < n)
    return 0;
  unsigned char second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high)
    return 0;
  for (size_t i = 2; i < n; i++)
    if (!continuation(static_cast<unsigned char>(text[at + i])))
      return 0;
  return n;
}
} // namespace

std::string validUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t n = sequenceLength(text, at);
    if (n == 0) {
      out += kReplacement;
      at++;
      continue;
    }
    out.append(text, at, n);
    at += n;
  }
  return out;
}

std::string cutUtf8(const std::string &text, size_t max) {
  if (text.size() <= max)
    return text;
  size_t end = max;
  // Back over continuation bytes to the start of the character cut in two.
  while (end > 0 && continuation(static_cast<unsigned char>(text[end])))
    end--;
  return text.substr(0, end);
}

} // namespace vym::text
