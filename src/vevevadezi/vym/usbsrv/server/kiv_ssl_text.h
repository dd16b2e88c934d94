// The TLS description of the most recent TLS client connection of the USB
// server (at most 140 bytes), shown by the web interface as `KivSSL`.
#pragma once

#include <string>

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::usbsrv {

constexpr int kKivSslTextSize = 140;

// Records the connection's TLS description when it has a session.
void noteKivSslText(net::StreamConnection *connection);
// The text recorded last ("" before any TLS client).
std::string kivSslText();
// Tests only.
void clearKivSslText();

} // namespace vym::usbsrv
