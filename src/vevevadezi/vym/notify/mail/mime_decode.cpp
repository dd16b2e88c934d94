/*
 * Decodes mail bodies: quoted-printable one line at a time, base64 streamed with its state kept in
 * Base64BodyDecoder between calls, and multipart boundaries taken from Content-Type values onto a
 * stack that match checks lines against, popping a level at its closing line.
 */
#include "vevevadezi/vym/notify/mail/mime_decode.h"

#include <strings.h>

#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::notify {

bool decodeQuotedPrintableLine(const std::string &line, std::string &out) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
    --end;
  // Trailing blanks are trimmed only to find a soft break; without one, end goes back to the full
  // size and they are kept. Example: "ab=  " gives "ab" and true, "ab  " gives "ab  " and false.
  bool soft = end > 0 && line[end - 1] == '=';
  if (soft)
    --end;
  else
    end = line.size();
  for (size_t i = 0; i < end; ++i) {
    // i + 2 < end keeps both digits inside the line; a '=' not followed by two hex digits is
    // copied as it is.
    if (line[i] == '=' && i + 2 < end) {
      int hi = text::hexDigit(static_cast<unsigned char>(line[i + 1]));
      int lo = text::hexDigit(static_cast<unsigned char>(line[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += line[i];
  }
  return soft;
}

namespace {

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  // '=' padding also gets -1 and is skipped, so finish judges the tail by how many characters are
  // left.
  return -1;
}

} // namespace

bool Base64BodyDecoder::addLine(const std::string &line, std::string &out) {
  if (ended_)
    return false;
  for (char ch : line) {
    if (ch == '-') {
      ended_ = true;
      finish(out);
      return false;
    }
    int v = base64Value(static_cast<unsigned char>(ch));
    if (v < 0)
      continue;
    // Each character adds six bits; four make 24 bits, split into three bytes, high byte first.
    group_ = (group_ << 6) | static_cast<uint32_t>(v);
    if (++count_ == 4) {
      out += static_cast<char>((group_ >> 16) & 0xff);
      out += static_cast<char>((group_ >> 8) & 0xff);
      out += static_cast<char>(group_ & 0xff);
      group_ = 0;
      count_ = 0;
    }
  }
  return true;
}

void Base64BodyDecoder::finish(std::string &out) {
  // Two characters carry 12 bits and three carry 18, the low extra bits being padding. Example:
  // "QQ" gives group 16·64+16 = 1040, and 1040 >> 4 = 65, one byte 'A'. A single leftover
  // character is dropped.
  if (count_ == 2) {
    out += static_cast<char>((group_ >> 4) & 0xff);
  } else if (count_ == 3) {
    out += static_cast<char>((group_ >> 10) & 0xff);
    out += static_cast<char>((group_ >> 2) & 0xff);
  }
  group_ = 0;
  count_ = 0;
}

bool MimeBoundaries::pushFromContentType(const std::string &value) {
  size_t at = std::string::npos;
  for (size_t i = 0; i + 9 <= value.size(); ++i) {
    if (strncasecmp(value.c_str() + i, "boundary=", 9) == 0) {
      at = i + 9;
      break;
    }
  }
  if (at == std::string::npos || depth_ >= kLevels)
    return false;
  bool quoted = at < value.size() && value[at] == '"';
  if (quoted)
    ++at;
  size_t end = at;
  // The allowed set excludes the blank and '"', so a quoted value stops at its closing quote; ';'
  // lies within '#'..'~', hence the check below.
  while (end < value.size() && (value[end] == '!' || (value[end] >= '#' && value[end] <= '~')))
    ++end;
  // An unquoted value ends at a ';' of the next parameter.
  if (!quoted) {
    size_t semi = value.find(';', at);
    if (semi != std::string::npos && semi < end)
      end = semi;
  }
  if (quoted && (end >= value.size() || value[end] != '"'))
    return false;
  size_t len = end - at;
  if (len < 2 || len > kMaxLength)
    return false;
  levels_[depth_++] = value.substr(at, len);
  return true;
}

int MimeBoundaries::match(const std::string &line) {
  if (depth_ == 0 || line.size() < 2 || line[0] != '-' || line[1] != '-')
    return 0;
  const std::string &b = levels_[depth_ - 1];
  // Only the innermost level is compared. Example with innermost "ab": "--ab" returns 1, "--ab--"
  // returns 2 and pops.
  if (line.compare(2, b.size(), b) != 0)
    return 0;
  if (line.compare(2 + b.size(), 2, "--") == 0) {
    --depth_;
    return 2;
  }
  return 1;
}

} // namespace vym::notify
