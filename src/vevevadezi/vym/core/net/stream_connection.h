// StreamConnection: a TCP connection, plus the listeners of the services.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/net/connection.h"

struct ssl_st;

namespace vym::net {

class StreamConnection : public Connection {
public:
  // Size of the pieces sendFile writes.
  static constexpr int kFilePiece = 7300;

  StreamConnection(runtime::Task *owner, NetInterface *iface, int vlanId)
      : Connection(owner, iface, vlanId) {}
  ~StreamConnection() override;

  // On a listener: waits without limit (serving the owner's pipe) for a
  // client and accepts it as a new, non-blocking connection owned by the
  // caller; null when none came. A TLS session is set up by the connection's
  // own task, never on the listener: until the TLS layer exists, tls fails.
  StreamConnection *accept(bool tls);
  // connect(timeoutTicks); TLS sessions come with the TLS layer (tls fails).
  int establish(int timeoutTicks, bool tls);

  // Reads what is waiting (FIONREAD), waiting up to ticks for it; with
  // allocate the buffer gets a block of that size, else the view's block is
  // filled. Bytes read, 0 nothing (or the wait ended for a configuration
  // change), -2, -3, -4, -19 or -errno.
  int read(text::ByteBuffer &buffer, int64_t ticks, bool allocate);
  int readAlloc(text::ByteBuffer &buffer, int64_t ticks) { return read(buffer, ticks, true); }
  int readInto(void *p, int size, int64_t ticks);
  // Writes all of data. A full socket is waited for: timeoutTicks > 0 that
  // long for each wait (then -1), 0 or negative without limit; with once the
  // sum so far is returned instead. Bytes, -4 broken or -1.
  int writeAll(const void *data, int len, int timeoutTicks, bool once);
  int writeVector(const struct iovec *parts, int count);
  // Sends the rest of the file in 7300-byte pieces; 1, or 0 on a read error
  // or a short write.
  int sendFile(int fileFd);

  uint32_t bytesSent = 0;
  uint8_t tlsRecord[4] = {};
  int32_t lastTlsResult = 0;
  ssl_st *ssl = nullptr;
};

// A listening socket of a service on the interface: vlan < 1 listens on the
// untagged interface ([::], IPv4 clients as mapped peers), 1 to the USB port
// count on that port's VLAN (ip4vlan_on_<n>, ip4vlan_id_<n>), higher on the
// management VLAN (ip4vlan_mgmt, ip4vlan_mgmt_id). Null when the VLAN is off
// or the socket cannot be made.
StreamConnection *openTcpListener(runtime::Task *owner, int port, NetInterface *iface, int vlan);

// Binds a foreign socket to the management interface (the active interface,
// or its management VLAN device); the setsockopt result, 0 for a bad fd.
int force2face(int fd);

} // namespace vym::net
