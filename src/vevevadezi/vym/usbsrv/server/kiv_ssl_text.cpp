/*
 * Keeps one shared copy of the latest TLS description behind a mutex. noteKivSslText overwrites
 * it, kivSslText copies it out, and clearKivSslText empties it.
 */
#include "vevevadezi/vym/usbsrv/server/kiv_ssl_text.h"

#include <mutex>
#include <string.h>

#include "vevevadezi/vym/core/net/stream_connection.h"

namespace vym::usbsrv {

namespace {

std::mutex textLock;
char text[kKivSslTextSize] = {};

} // namespace

void noteKivSslText(net::StreamConnection *connection) {
  if (connection == nullptr || connection->ssl == nullptr)
    return;
  char buf[kKivSslTextSize] = {};
  // When no description comes back, the earlier text stays.
  if (!connection->describeTls(buf, sizeof buf))
    return;
  // The last byte is forced to 0, so the text stays terminated even when describeTls fills the
  // whole buffer.
  buf[sizeof buf - 1] = 0;
  std::lock_guard<std::mutex> guard(textLock);
  memcpy(text, buf, sizeof text);
}

std::string kivSslText() {
  std::lock_guard<std::mutex> guard(textLock);
  return std::string(text);
}

void clearKivSslText() {
  std::lock_guard<std::mutex> guard(textLock);
  text[0] = 0;
}

} // namespace vym::usbsrv
