/*
 * Parses the header lines of a received mail into a ReceivedHeader. MailHeaderParser::addLine
 * joins folded continuation lines into one field and takes the previous field whenever a new one
 * starts, so finish must be called after the last line to take the final field. takeField reads
 * From as a bare address, Date and Subject as cut UTF-8 text, and the transfer encoding and
 * content type as codes, along with any attachment name. It pushes a multipart's boundary into the
 * shared MimeBoundaries and sets automatic for bounces, auto-replies and bulk mail.
 */
#include "vevevadezi/vym/notify/mail/mail_header.h"

#include <algorithm>
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/core/text/utf8.h"

namespace vym::notify {

namespace {

// A header value kept as text: one line, valid UTF-8 (the reply to a mail
// repeats its Subject in a mail declared UTF-8), cut between characters.
std::string headerText(const std::string &value) {
  // Control characters go first, then invalid UTF-8 is made valid, then the text is cut to
  // kHeaderTextMax without splitting a character.
  return text::cutUtf8(text::validUtf8(text::withoutControlCharacters(value)), kHeaderTextMax);
}

// A word of value (case ignored) ended by a blank, '/', ';', CR, LF, TAB or
// the end.
bool startsWithWord(const std::string &value, const char *word) {
  size_t n = strlen(word);
  if (value.size() < n || strncasecmp(value.c_str(), word, n) != 0)
    return false;
  if (value.size() == n)
    return true;
  char c = value[n];
  // "text/plain" matches "text"; "textual" does not, since 'u' is not a word end.
  return c == ' ' || c == '/' || c == ';' || c == '\r' || c == '\n' || c == '\t';
}

std::string addressOf(const std::string &value) {
  // A control character anywhere (a line end smuggled into the field) makes
  // the whole field unusable, not just the part between the brackets.
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return std::string();
  }
  std::string addr = value;
  size_t open = value.rfind('<');
  if (open != std::string::npos) {
    size_t close = value.find('>', open);
    if (close == std::string::npos)
      return std::string();
    addr = value.substr(open + 1, close - open - 1);
  }
  addr = text::trimBlanks(addr);
  for (char c : addr) {
    unsigned char u = static_cast<unsigned char>(c);
    // Any blank, bracket or control byte left in the address rejects it, as does a length over
    // kHeaderTextMax.
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>')
      return std::string();
  }
  return addr.size() <= kHeaderTextMax ? addr : std::string();
}

std::string nameParameter(const std::string &value) {
  for (size_t i = 0; i + 5 <= value.size(); ++i) {
    if (strncasecmp(value.c_str() + i, "name=", 5) != 0)
      continue;
    // The word must start the value or follow ';' or a blank, so "filename=" is not taken for
    // "name=".
    if (i > 0 && value[i - 1] != ';' && value[i - 1] != ' ' && value[i - 1] != '\t')
      continue;
    std::string v = value.substr(i + 5);
    if (v.empty())
      return v;
    size_t end = v[0] == '"' ? v.find('"', 1) : v.find(';');
    // 'application/x; name="fw.bin"' gives fw.bin; an unclosed quote keeps the rest of the value,
    // and an unquoted value ends at ';'.
    v = v[0] == '"' ? v.substr(1, end == std::string::npos ? std::string::npos : end - 1) : v.substr(0, end);
    return text::withoutControlCharacters(text::trimBlanks(v)).substr(0, kHeaderTextMax);
  }
  return std::string();
}

// The first word of a header value (up to a blank, ';' or '('), in lower case.
std::string firstWord(const std::string &value) {
  std::string word = value.substr(0, value.find_first_of(" \t;("));
  for (char &c : word)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return word;
}

bool isAutomaticSender(const std::string &address) {
  std::string local = address.substr(0, address.find('@'));
  return strcasecmp(local.c_str(), "MAILER-DAEMON") == 0 || strcasecmp(local.c_str(), "postmaster") == 0;
}

// True when the field marks the mail as automatic.
bool marksAutomatic(const std::string &name, const std::string &value) {
  if (strcasecmp(name.c_str(), "Return-Path") == 0) {
    std::string inside = value;
    inside.erase(std::remove_if(inside.begin(), inside.end(), [](char c) { return c == ' ' || c == '\t'; }),
                 inside.end());
    // Blanks are removed first, so "< >" also counts as the empty return path.
    return inside == "<>";
  }
  if (strcasecmp(name.c_str(), "Auto-Submitted") == 0)
    return firstWord(value) != "no";
  if (strcasecmp(name.c_str(), "Precedence") == 0) {
    std::string word = firstWord(value);
    return word == "bulk" || word == "junk" || word == "list";
  }
  return false;
}

} // namespace

int contentTypeCode(const std::string &value) {
  static const struct {
    const char *word;
    int code;
  } kTypes[] = {{"text", kContentText},
                {"application", kContentApplication},
                {"multipart", kContentMultipart},
                {"image", kContentImage}};
  std::string v = text::trimBlanks(value);
  // The first listed word that starts the trimmed value decides; anything else is kContentOther.
  for (const auto &t : kTypes)
    if (startsWithWord(v, t.word))
      return t.code;
  return kContentOther;
}

int transferEncodingCode(const std::string &value) {
  static const struct {
    const char *word;
    int code;
  } kCodes[] = {{"7bit", kEncoding7bit},
                {"8bit", kEncoding8bit},
                {"base64", kEncodingBase64},
                {"quoted-printable", kEncodingQuotedPrintable}};
  std::string v = text::trimBlanks(value);
  for (const auto &t : kCodes)
    if (startsWithWord(v, t.word))
      return t.code;
  // Unknown encodings get the same kContentOther code.
  return kContentOther;
}

void MailHeaderParser::addLine(const std::string &line) {
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // A continuation line with no field begun is dropped; otherwise it is trimmed and joined with
    // one blank.
    if (!field_.empty())
      field_ += " " + text::trimBlanks(line);
    return;
  }
  // A new field takes the one collected so far before replacing it.
  finish();
  field_ = line;
}

void MailHeaderParser::finish() {
  if (!field_.empty())
    takeField(field_);
  field_.clear();
}

void MailHeaderParser::takeField(const std::string &field) {
  size_t colon = field.find(':');
  if (colon == std::string::npos)
    return;
  std::string name = text::trimBlanks(field.substr(0, colon));
  std::string value = text::trimBlanks(field.substr(colon + 1));
  // Checked for every field; once set, automatic is never cleared here.
  if (marksAutomatic(name, value))
    header_.automatic = true;
  if (strcasecmp(name.c_str(), "From") == 0) {
    header_.from = addressOf(value);
    if (isAutomaticSender(header_.from))
      header_.automatic = true;
  } else if (strcasecmp(name.c_str(), "Date") == 0) {
    header_.date = headerText(value);
  } else if (strcasecmp(name.c_str(), "Subject") == 0) {
    header_.subject = headerText(value);
  } else if (strcasecmp(name.c_str(), "Content-Transfer-Encoding") == 0) {
    header_.encoding = transferEncodingCode(value);
  } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
    header_.contentType = contentTypeCode(value);
    std::string attached = nameParameter(value);
    // A Content-Type without a name keeps the attachment name of an earlier one.
    if (!attached.empty())
      header_.attachmentName = attached;
    // Only a multipart type pushes a boundary, read from the same value.
    if (header_.contentType == kContentMultipart)
      boundaries_.pushFromContentType(value);
  }
}

} // namespace vym::notify
