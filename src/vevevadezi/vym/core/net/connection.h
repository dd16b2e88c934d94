// Connection: one socket of the daemon (IPv4 or IPv6 datagram or stream,
// UNIX-domain datagram, link-layer packet), with the interface and VLAN it is
// bound to and the task that owns it.
//
// While a connection waits for its socket, the owner's message pipe is served
// too: arriving messages are dispatched on the waiting thread, so the owner
// stays responsive (a MsgStop ends the thread inside the wait). Waits are
// poll() with a deadline fixed when the wait starts; no wait spins.
//
// Results of reads, writes and waits:
//   > 0  bytes transferred
//     0  nothing transferred (nothing waiting, or a wait ended without data)
//    -1  the operation failed (buffer, wait or send)
//    -2  time-out (`error` becomes 1)
//    -3  the peer closed the stream
//    -4  the connection broke (`error` becomes 2)
//   -19  the connection has no socket
// -errno a system call failed with that error number
// Time-outs are in ticks of 1/100 s. A wait's int64 time-out is no limit when
// negative and a single poll when 0.
//
// A connection is used by its owner's thread only; it has no lock. Paths of
// UNIX-domain sockets are appliance paths (resolved through appPath).
#pragma once

#include <stdint.h>
#include <string>
#include <sys/uio.h>

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::text {
class ByteBuffer;
} // namespace vym::text
namespace vym::runtime {
class Task;
} // namespace vym::runtime

namespace vym::net {

class NetInterface;

// Result codes.
constexpr int kConnFailed = -1;
constexpr int kConnTimeout = -2;
constexpr int kConnClosed = -3;
constexpr int kConnBroken = -4;
constexpr int kConnNoSocket = -19;

class Connection {
public:
  // Connection states.
  static constexpr int kIdle = 0;
  static constexpr int kListening = 1;
  static constexpr int kConnected = 3;
  // Values of `error`.
  static constexpr int kErrorTimeout = 1;
  static constexpr int kErrorBroken = 2;
  // Datagram buffers.
  static constexpr int kDatagramBlock = 4000;
  static constexpr int kDatagramMinRoom = 1500;
  static constexpr int kPacketBlock = 2048;

  // The vlanId of a connection on the untagged network.
  static constexpr int kNoVlan = -1;

  Connection(runtime::Task *owner, NetInterface *iface, int vlanId);
  virtual ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Set-up.
  // Closes an open socket first; an IPv6 socket that cannot be made is made
  // as IPv4 instead. The family actually made is stored.
  int open(int family, int type, int protocol);
  // 1 when close() succeeded, 0 when it failed or there was no socket. A
  // UNIX-domain name this connection bound itself is removed.
  int close();
  int setNonBlocking();
  int setBlocking();
  int setReuseAddress();
  int setDontRoute();
  int setMulticastLoop();           // IP_MULTICAST_LOOP 0
  int setMulticastTtl(uint8_t ttl); // IP_MULTICAST_TTL
  // TCP_MAXSEG and TCP_NODELAY 1; a descriptor below 0 or above 256 is
  // reported first, through the process-wide log limit (limited_log.h).
  int set_maxseg(int mss);
  int set_nagleon();
  // SO_BINDTODEVICE to the interface ("NoIFace" without one), with ".<vlanId>"
  // for a VLAN.
  int bindToInterface();
  // IPv6 binds [::]; IPv4 binds ip4vlan_addr_<vlanIndex> for vlanIndex > 0,
  // else 0.0.0.0 with any, else the interface's address on its VLAN device.
  int bindLocal(int port, bool any, int vlanIndex);
  int listen(int backlog);
  int acceptFrom(int listenFd);
  // Connects to `peer`: for a stream with timeoutTicks >= 0 waits for the
  // outcome (0: no limit) while serving the owner's pipe; negative makes one
  // plain connect. 1 connected, 0 not (also after the time-out).
  int connect(int timeoutTicks);
  // Connects to a UNIX-domain socket; a socket file that refuses is removed.
  int connectUnix(const char *path);
  // A UNIX-domain datagram socket bound to path, or to
  // "/var/unixsock_<pid>-<n>" for a null path.
  int openUnixDatagram(const char *path);
  int localAddress(SockAddress *out);

  // A request and its reply on a connected UNIX datagram socket (the
  // supplicant's control sockets): waits up to 100 ticks to write the
  // request (-1 when it cannot be written whole) and up to 400 ticks for the
  // reply (-2 without one); the reply's bytes read, at most `size`.
  int requestReply(const void *request, int len, void *reply, int size);
  // requestReply with a 32-byte reply: 0 when the reply is exactly "OK\n",
  // else -1.
  int command(const char *request);

  // Datagrams and packets.
  int bindMulticast(int port, const SockAddress &group, bool dontRoute);
  int bindDatagram(int port, bool broadcast, bool dontRoute, bool any);
  // One datagram into buffer (a 4000-byte block reused while 1500 bytes are
  // free); a datagram that fills the room exactly counts as too large (-1).
  int receiveDatagram(text::ByteBuffer &buffer, int64_t ticks);
  int send(const void *data, int len, bool once);
  int sendVector(const struct iovec *parts, int count);
  int bindPacket(int ifindex, const EtherAddress &mac);
  int sendPacket(const uint8_t *data, int len, bool once);
  int readPacket(text::ByteBuffer &buffer, int64_t ticks);
  // The index of the connection's interface (its plain name); 0 when none.
  int interfaceIndex();

  // Waits. 1 when the socket became readable (writable), else 0 with *err set
  // (-2 time-out, -19 no socket, -errno). A dispatched message whose handled
  // code still holds MsgConfigChanged ends a read wait (*err untouched).
  // waitWritable answers 1 on the time-out of a 0-tick poll.
  int waitReadable(int64_t ticks, int *err, bool retryEintr);
  int waitWritable(int64_t ticks, int *err, bool retryEintr);

  int port = 0;
  int family = 0;
  int type = 0;
  int fd = -1;
  int vlanId = -1;
  NetInterface *iface = nullptr;
  int state = kIdle;
  SockAddress local;
  SockAddress peer;
  runtime::Task *owner = nullptr;
  int error = 0;

protected:
  enum class WaitKind { Read, Write, Connect };
  int wait(WaitKind kind, int64_t ticks, int *err, bool retryEintr);

private:
  std::string boundPath_; // a UNIX-domain name bound by this connection
};

} // namespace vym::net
