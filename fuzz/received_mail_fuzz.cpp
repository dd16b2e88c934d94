// A received mail as a POP3 server sends it (RETR response data): lines, the
// "." end and stuffed dots, the header fields, boundaries and the body
// decoders. Nothing may read or write outside its data, and the fields kept
// must be free of control characters and within their lengths.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

#include "vevevadezi/vym/notify/mail/apop.h"
#include "vevevadezi/vym/notify/mail/mail_header.h"
#include "vevevadezi/vym/notify/mail/mail_lines.h"
#include "vevevadezi/vym/notify/mail/mime_decode.h"

using namespace vym::notify;

namespace {

void checkClean(const std::string &text, size_t maxLen) {
  if (text.size() > maxLen)
    abort();
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MailLineBuffer buffer;
  buffer.feed(reinterpret_cast<const char *>(data), size);
  MimeBoundaries boundaries;
  MailHeaderParser header(boundaries);
  Base64BodyDecoder base64;
  std::string decoded;
  std::string line;
  bool inHeader = true;
  while (buffer.nextLine(line)) {
    if (!pop3DataLine(line))
      break;
    if (inHeader) {
      if (line.empty()) {
        header.finish();
        inHeader = false;
      } else {
        header.addLine(line);
      }
      continue;
    }
    decodeQuotedPrintableLine(line, decoded);
    if (boundaries.match(line) == 1) {
      MailHeaderParser part(boundaries);
      part.addLine(line);
      part.finish();
    }
    base64.addLine(line, decoded);
  }
  header.finish();
  base64.finish(decoded);
  const ReceivedHeader &h = header.header();
  checkClean(h.from, kHeaderTextMax);
  checkClean(h.subject, kHeaderTextMax);
  checkClean(h.date, kHeaderTextMax);
  checkClean(h.attachmentName, kHeaderTextMax);
  if (h.from.find(' ') != std::string::npos || boundaries.depth() > MimeBoundaries::kLevels)
    abort();
  std::string stamp;
  if (apopTimeStamp(std::string(reinterpret_cast<const char *>(data), size), stamp) &&
      (stamp.size() <= 7 || stamp.size() > kMailLineMax || stamp.front() != '<' || stamp.back() != '>'))
    abort();
  return 0;
}
