// The header of a received mail: the fields the mail commands need, parsed
// from the header lines as TOP or RETR deliver them.
#pragma once

#include <string>

#include "vevevadezi/vym/notify/mail/mime_decode.h"

namespace vym::notify {

// Content type and transfer encoding codes.
enum MailContentCode : int {
  kContentOther = 25,
  kContentText = 26,
  kContentApplication = 27,
  kContentMultipart = 28,
  kContentImage = 29,
  kEncoding7bit = 31,
  kEncoding8bit = 32,
  kEncodingBase64 = 33,
  kEncodingQuotedPrintable = 34,
};

// Longest text kept of a header value.
constexpr size_t kHeaderTextMax = 127;

struct ReceivedHeader {
  // The sender's address (between '<' and '>', or the whole value); empty
  // when it holds blanks or control characters, so that it can never carry
  // a second command or header line into a reply.
  std::string from;
  std::string date;
  // Control characters removed.
  std::string subject;
  std::string attachmentName;
  int contentType = kContentOther;
  int encoding = kContentOther;
  // An automatic mail (a bounce, an auto-reply, a list or bulk mail): a null
  // Return-Path, an Auto-Submitted other than "no", a Precedence of bulk,
  // junk or list, or a sender MAILER-DAEMON or postmaster. It is never
  // answered, so that two automatic responders cannot loop.
  bool automatic = false;
};

// Header lines in, fields out. Folded lines (starting with a blank or TAB)
// continue the field before them; names are compared without regard to case.
// A multipart Content-Type pushes its boundary on the given stack.
class MailHeaderParser {
public:
  explicit MailHeaderParser(MimeBoundaries &boundaries) : boundaries_(boundaries) {}
  void addLine(const std::string &line);
  // The header ended (empty line or end of data): the last field is taken.
  void finish();
  const ReceivedHeader &header() const { return header_; }

private:
  void takeField(const std::string &field);

  MimeBoundaries &boundaries_;
  ReceivedHeader header_;
  std::string field_;
};

// The code of a Content-Type or Content-Transfer-Encoding value.
int contentTypeCode(const std::string &value);
int transferEncodingCode(const std::string &value);

} // namespace vym::notify
