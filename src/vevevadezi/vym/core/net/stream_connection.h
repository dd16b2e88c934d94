// StreamConnection: a TCP connection with an optional TLS session, plus the
// listeners of the services.
//
// A TLS stream keeps its socket non-blocking for the whole session, so every
// read, write and handshake waits in poll() with a deadline (tls_session.h
// builds the sessions).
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
  // caller; null when none came. With tls the stream comes back before its
  // handshake, which the task that serves the connection runs with
  // completeTlsAccept(), never the listener's task; until then it neither
  // reads nor writes.
  StreamConnection *accept(bool tls);
  // connect(timeoutTicks); with tls then the client handshake (tlsConnect),
  // its session kept in `ssl`. 1 connected (with a session when asked).
  int establish(int timeoutTicks, bool tls);
  // The server handshake of a stream accepted with tls, on the calling task:
  // 1 with the session in `ssl` (also when it already has one), 0 when it
  // failed or the stream was accepted without tls; the caller then drops it.
  // limitTicks (when not negative) bounds the handshake below
  // kTlsHandshakeTicks: a service whose first request has a deadline of its
  // own holds a silent peer no longer than that.
  int completeTlsAccept(int64_t limitTicks = -1);

  // Reads what is waiting, waiting up to ticks for it; with allocate the
  // buffer gets a block of that size (FIONREAD), else the view's block is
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

  // TLS (stream_connection_tls.cpp). Handshakes take at most
  // kTlsHandshakeTicks; between tries the calling task's messages are served
  // (when it owns the stream). The peer's certificate is not verified.
  // The server handshake (within limitTicks when that is not negative and
  // below the handshakes' limit); the new session, or null (nothing left
  // behind).
  ssl_st *tlsAccept(int64_t limitTicks = -1);
  // The client handshake; the new session (each step's result in
  // `lastTlsResult`), or null when it failed or timed out.
  ssl_st *tlsConnect();
  // Reads what the session decrypts, waiting up to ticks (< 0 no limit, 0 one
  // try): bytes; 0 nothing (a zero-tick try, or a configuration change ended
  // the wait); -2 time-out (`error` 1); -3 the peer closed the session; -4
  // broken or no session (`error` 2).
  int tlsRead(char *buf, int size, int64_t ticks);
  // Writes at most size bytes, waiting up to ticks (< 0 no limit, 0 one try)
  // while the socket is full: bytes; 0 nothing written in a zero-tick try; -2
  // time-out (`error` 1); -4 broken (`error` 2); -1 without a session.
  int tlsWrite(const void *buf, int size, int64_t ticks);
  // The version of the first application-data record seen: "SSLv2", "SSLv3",
  // "TLSv1.0", "TLSv1.1", "TLSv1.2"; "" before any.
  const char *tlsVersionName() const;
  // "<version> " and, when more than 128 bytes remain, the library's
  // description of the cipher. 1, or 0 without a session or cipher.
  int describeTls(char *buf, int size) const;

  uint32_t bytesSent = 0;
  uint8_t tlsRecord[4] = {};
  int32_t lastTlsResult = 0;
  ssl_st *ssl = nullptr;
  // Accepted for TLS and not yet through its handshake.
  bool tlsPending = false;

private:
  // What a receive into a view answers when the caller should wait again.
  static constexpr int kReadAgain = -1000;
  // One receive without waiting into the view's block: bytes, 0 nothing
  // waiting (ticks 0), kReadAgain, or a connection code.
  int receiveIntoView(text::ByteBuffer &view, int64_t ticks);

  int readTls(text::ByteBuffer &buffer, int64_t ticks, bool allocate);
  int writeAllTls(const uint8_t *p, int len, int64_t waitTicks, bool once);
  int writeVectorTls(const struct iovec *parts, int count);
  // Ends the session with the socket (quick: no close-notify).
  void dropTlsSession();
  // A session on this socket with its handshake done (the server's or the
  // client's side); null when it failed.
  ssl_st *startTlsSession(bool server, int64_t limitTicks);
  bool runHandshake(ssl_st *session, bool server, int64_t limitTicks);
  int waitForTls(int want, int64_t deadlineMs, int *err);
  void peekRecordHeader();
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
