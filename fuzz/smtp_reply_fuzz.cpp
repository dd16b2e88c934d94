// The SMTP side of the mail client on outside bytes: replies read line by
// line from any split of the stream must give the same lines and code as the
// whole, and the DATA stuffing of any body must never contain the line that
// ends the data.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/notify/mail/mail_lines.h"

using namespace vym::notify;

namespace {

std::vector<std::string> readAll(const std::string &wire, size_t split, int *firstCode) {
  MailLineBuffer buffer;
  std::vector<std::string> lines;
  std::string line;
  *firstCode = -2;
  for (size_t at = 0; at < wire.size(); at += split) {
    std::string piece = wire.substr(at, split);
    buffer.feed(piece.data(), piece.size());
    while (buffer.nextLine(line)) {
      if (line.size() > kMailLineMax)
        abort();
      if (*firstCode == -2 && smtpFinalReplyCode(line) >= 0)
        *firstCode = smtpFinalReplyCode(line);
      lines.push_back(line);
    }
  }
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  size_t split = 1 + data[0] % 16;
  std::string wire(reinterpret_cast<const char *>(data + 1), size - 1);
  int wholeCode = 0;
  int splitCode = 0;
  std::vector<std::string> whole = readAll(wire, wire.size() + 1, &wholeCode);
  std::vector<std::string> pieces = readAll(wire, split, &splitCode);
  if (whole != pieces || wholeCode != splitCode)
    abort();
  int code = wholeCode;
  if (code != -2 && (code < 0 || code > 999))
    abort();

  std::string stuffed = smtpDataStuffed(wire);
  if (stuffed == ".\r\n" || stuffed.rfind(".\r\n", 0) == 0 || stuffed.find("\r\n.\r\n") != std::string::npos)
    abort();
  // Every line end is CRLF: no bare CR, no bare LF.
  for (size_t i = 0; i < stuffed.size(); ++i) {
    if (stuffed[i] == '\n' && (i == 0 || stuffed[i - 1] != '\r'))
      abort();
    if (stuffed[i] == '\r' && (i + 1 >= stuffed.size() || stuffed[i + 1] != '\n'))
      abort();
  }
  return 0;
}
