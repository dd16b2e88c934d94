// Gathers the TLS records of one reply or completion into one send. A 64 KiB
// IN completion makes five records; written one by one they cost five
// system calls and five TCP pushes. With a buffer below the session, each
// record is sealed into it and the flush after the message sends them at
// once.
#pragma once

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::usbsrv {

// Puts the buffer below a session that finished its handshake; false when it
// could not (the session then writes record by record, as before).
bool batchTlsWrites(net::StreamConnection *c);
// Sends what the buffer holds, each wait for room at most timeoutMs: true
// when nothing is left (or the connection has no buffer), false when the
// stream failed or stayed full.
bool flushTlsWrites(net::StreamConnection *c, int timeoutMs);

} // namespace vym::usbsrv
