/*
 * Splits received bytes into lines and builds or reads the SMTP and POP3 line forms: reply codes,
 * dot-stuffed DATA text, unstuffed POP3 data lines, and outside text with control characters
 * masked.
 */
#include "vevevadezi/vym/notify/mail/mail_lines.h"

#include <ctype.h>
#include <string.h>

namespace vym::notify {

bool MailLineBuffer::nextLine(std::string &line) {
  size_t lf = pending_.find('\n');
  size_t take;
  size_t drop;
  // A line end counts only within the first kMailLineMax+1 bytes; otherwise a piece of exactly
  // kMailLineMax bytes is cut, e.g. 300 bytes then LF give 255 bytes, then the last 45 marked as a
  // continuation.
  if (lf != std::string::npos && lf <= kMailLineMax) {
    take = lf;
    drop = lf + 1;
    if (take > 0 && pending_[take - 1] == '\r')
      --take;
  } else if (pending_.size() > kMailLineMax) {
    take = kMailLineMax;
    drop = kMailLineMax;
  } else {
    return false;
  }
  line.assign(pending_, 0, take);
  pending_.erase(0, drop);
  lastContinues_ = nextContinues_;
  // A line ending at LF drops 256 bytes, so a full 255-byte line with its own end is not marked as
  // continued.
  nextContinues_ = take == kMailLineMax && drop == kMailLineMax;
  return true;
}

int smtpFinalReplyCode(const std::string &line) {
  if (line.size() < 3)
    return -1;
  for (int i = 0; i < 3; ++i)
    if (!isdigit(static_cast<unsigned char>(line[i])))
      return -1;
  if (line.size() > 3 && line[3] == '-')
    return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string smtpDataStuffed(const std::string &body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 4);
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line end, not two.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
        ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.')
      out += '.';
    out += c;
    lineStart = false;
  }
  if (!lineStart)
    out += "\r\n";
  return out;
}

bool pop3DataLine(std::string &line) {
  if (line == ".")
    return false;
  if (!line.empty() && line[0] == '.')
    line.erase(0, 1);
  return true;
}

std::string mailSafeText(const char *text, size_t maxLen) {
  std::string out;
  if (text == nullptr)
    return out;
  size_t len = strnlen(text, maxLen);
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  return out;
}

} // namespace vym::notify
