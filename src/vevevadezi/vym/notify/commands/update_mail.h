// Taking an update image out of a mail: the TAN that authorises it and the
// base64 attachment that holds it.
#pragma once

#include <string>
#include <vector>

#include "vevevadezi/vym/notify/mail/mail_header.h"

namespace vym::notify {

enum UpdateMailResult : int {
  kUpdateExtracted = 0,
  kUpdateNoImage = -1,    // "corrupted/wrong mail attachment"
  kUpdateWrongTan = -2,   // "wrong TAN"
  kUpdateUnreadable = -4, // "reading multipart message"
};

// The text of a negative result ("misc failure" for other values).
const char *updateResultText(int result);

// Writes the image of an update mail into fd. body: the lines after the
// mail's header, dot-stuffing undone. A multipart mail needs a text part
// with a line "TAN = <value>" whose value begins with the current TAN, then
// an application part with the base64 image; a single-part mail carries the
// TAN line before its first empty line and the base64 image after it. The
// TAN is not renewed here.
int extractUpdate(const std::vector<std::string> &body, const ReceivedHeader &header,
                  const std::string &boundary, int fd);

} // namespace vym::notify
