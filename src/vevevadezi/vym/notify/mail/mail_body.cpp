/*
 * Builds the MIME part of an outgoing mail. mimeBody returns plain UTF-8 text when smtp_sign is
 * off, and otherwise the output of the wrapper installed through setSmimeWrapper. When wrapping
 * fails it returns a failure notice that names the product's manual. The wrapper pointer is
 * atomic, so installing and reading it need no lock.
 */
#include "vevevadezi/vym/notify/mail/mail_body.h"

#include <atomic>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/notify/mail/mail_lines.h"

namespace vym::notify {

namespace {

std::atomic<SmimeWrapper> installedWrapper{nullptr};

std::string plainBody(const std::string &body) {
  return "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         body;
}

std::string failureNotice() {
  const char *product = config::productInfo().product_name;
  // strnlen bounds the name by its array, so a name that fills the array without a NUL is not read
  // past.
  return "\r\n\r\n  S/MIME failure.\r\n\r\n  Check the device configuration. For further information; see: " +
         mailSafeText(product, strnlen(product, sizeof config::productInfo().product_name)) +
         " User Manual.\r\n";
}

// The S/MIME text of the body; false when it could not be made.
bool wrapped(const std::string &body, std::string &out) {
  SmimeWrapper wrap = installedWrapper.load();
  // ByteBuffer lengths are int, so a body too long for one is refused.
  if (wrap == nullptr || body.size() > static_cast<size_t>(INT32_MAX))
    return false;
  text::ByteBuffer in;
  text::ByteBuffer result;
  in.setView(const_cast<char *>(body.data()), static_cast<int>(body.size()));
  // Success needs both the return value 1 and a non-empty result.
  if (wrap(nullptr, &in, &result, nullptr) != 1 || result.data == nullptr || result.length <= 0)
    return false;
  out.assign(reinterpret_cast<const char *>(result.data), static_cast<size_t>(result.length));
  return true;
}

} // namespace

void setSmimeWrapper(SmimeWrapper wrapper) {
  installedWrapper.store(wrapper);
}

bool smimeWrapperInstalled() {
  return installedWrapper.load() != nullptr;
}

std::string mimeBody(const std::string &body) {
  if (!config::settings().isOn("smtp_sign"))
    return plainBody(body);
  std::string out;
  if (wrapped(body, out))
    return out;
  fprintf(stderr, "SMTP: the mail could not be wrapped as S/MIME; a failure notice is sent instead\n");
  return failureNotice();
}

} // namespace vym::notify
