/*
 * Checks the TAN of an update mail and writes its base64 image into a file descriptor.
 * extractUpdate chooses the single-part or the multipart walk by the header's content type. Each
 * walk accepts the image only after a TAN line whose value starts with text::currentTan. It then
 * hands the image lines to decodeImage, which decodes them and writes the bytes out through
 * writeAll.
 */
#include "vevevadezi/vym/notify/commands/update_mail.h"

#include <unistd.h>

#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/notify/mail/mime_decode.h"

namespace vym::notify {

namespace {

// A line holding "TAN" and then "=": whether its value (after blanks) begins
// with the current TAN. An empty TAN (its renewal failed) confirms nothing.
bool isTanLine(const std::string &line) {
  size_t at = line.find("TAN");
  return at != std::string::npos && line.find('=', at) != std::string::npos;
}

bool tanConfirmed(const std::string &line) {
  std::string tan = text::currentTan();
  // Only called after isTanLine matched, so both finds succeed and eq is a real position.
  size_t eq = line.find('=', line.find("TAN"));
  size_t v = line.find_first_not_of(" \t", eq + 1);
  // Only the start of the value is compared: with TAN "4711", "TAN = 4711xyz" is confirmed, "TAN
  // =4712" is not.
  return !tan.empty() && v != std::string::npos && line.compare(v, tan.size(), tan) == 0;
}

bool writeAll(int fd, const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    // Zero counts as failure too, so a descriptor that takes nothing cannot loop forever.
    if (n <= 0)
      return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Decodes base64 lines from `from` until the part ends; kUpdateExtracted when
// something was written.
int decodeImage(const std::vector<std::string> &body, size_t from, int fd) {
  Base64BodyDecoder decoder;
  std::string bytes;
  // Stops at the body's end or when addLine answers false, so the decoder decides where the part
  // ends.
  for (size_t i = from; i < body.size() && decoder.addLine(body[i], bytes); ++i) {
  }
  if (!decoder.ended())
    decoder.finish(bytes);
  if (bytes.empty())
    return kUpdateNoImage;
  return writeAll(fd, bytes) ? kUpdateExtracted : kUpdateNoImage;
}

int singlePart(const std::vector<std::string> &body, int fd) {
  bool confirmed = false;
  for (size_t i = 0; i < body.size(); ++i) {
    // The first empty line ends the TAN section; the image starts on the next line, and is refused
    // unless a TAN was confirmed above.
    if (body[i].empty())
      return confirmed ? decodeImage(body, i + 1, fd) : kUpdateWrongTan;
    if (!confirmed && isTanLine(body[i])) {
      if (!tanConfirmed(body[i]))
        return kUpdateWrongTan;
      confirmed = true;
    }
  }
  return confirmed ? kUpdateUnreadable : kUpdateWrongTan;
}

int multiPart(const std::vector<std::string> &body, const std::string &boundary, int fd) {
  const std::string open = "--" + boundary;
  bool confirmed = false;
  size_t i = 0;
  while (i < body.size()) {
    // The next part: its boundary line, its header up to the empty line.
    while (i < body.size() && body[i].compare(0, open.size(), open) != 0)
      ++i;
    // A closing boundary ("--" + boundary + "--") or the body's end stops the walk.
    if (i >= body.size() || body[i].compare(open.size(), 2, "--") == 0)
      break;
    MimeBoundaries ignored;
    MailHeaderParser part(ignored);
    for (++i; i < body.size() && !body[i].empty(); ++i)
      part.addLine(body[i]);
    part.finish();
    ++i;
    int type = part.header().contentType;
    // An application part met before the confirming text part is skipped; in a text part the first
    // TAN line decides, and a wrong one ends the whole mail.
    if (!confirmed && type == kContentText) {
      for (; i < body.size() && body[i].compare(0, 3, "---") != 0; ++i) {
        if (isTanLine(body[i])) {
          if (!tanConfirmed(body[i]))
            return kUpdateWrongTan;
          confirmed = true;
          break;
        }
      }
    } else if (confirmed && type == kContentApplication) {
      return decodeImage(body, i, fd);
    }
  }
  return kUpdateNoImage;
}

} // namespace

const char *updateResultText(int result) {
  switch (result) {
  case kUpdateNoImage:
    return "corrupted/wrong mail attachment";
  case kUpdateWrongTan:
    return "wrong TAN";
  case kUpdateUnreadable:
    return "reading multipart message";
  default:
    return "misc failure";
  }
}

int extractUpdate(const std::vector<std::string> &body, const ReceivedHeader &header,
                  const std::string &boundary, int fd) {
  if (header.contentType == kContentMultipart)
    return boundary.empty() ? kUpdateUnreadable : multiPart(body, boundary, fd);
  return singlePart(body, fd);
}

} // namespace vym::notify
