// TCP connections: accept, read, write, files, and the services' listeners.
#include "vevevadezi/vym/core/net/stream_connection.h"

#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"

namespace vym::net {

namespace {
// Bytes read when FIONREAD reports none although the socket was readable.
constexpr int kBlindRead = 2048;
constexpr int kListenBacklog = 8;
} // namespace

StreamConnection::~StreamConnection() {
  dropTlsSession();
}

StreamConnection *StreamConnection::accept(bool tls) {
  int err = 0;
  // A failed wait returns null before anything is allocated.
  if (!waitReadable(-1, &err, true))
    return nullptr;
  // The client takes the listener's owner task, interface and VLAN id, and then its port, family
  // and type.
  StreamConnection *client = new StreamConnection(owner, iface, vlanId);
  client->port = port;
  client->family = family;
  client->type = type;
  if (!client->acceptFrom(fd)) {
    // delete may change errno, so the accept error is saved and restored for the caller.
    int saved = errno;
    delete client;
    errno = saved;
    return nullptr;
  }
  // Non-blocking, so that every write time-out of the client's task works.
  client->setNonBlocking();
  client->state = kConnected;
  // The handshake may take 20 s: it runs in the connection's own task.
  client->tlsPending = tls;
  return client;
}

int StreamConnection::establish(int timeoutTicks, bool tls) {
  int connected = connect(timeoutTicks);
  if (!tls || !connected)
    return connected;
  ssl = tlsConnect();
  return ssl != nullptr ? 1 : 0;
}

int StreamConnection::completeTlsAccept(int64_t limitTicks) {
  // Once a session exists, further calls return 1 at once. tlsPending stays set when the handshake
  // fails, so a second call would try the handshake again.
  if (ssl != nullptr)
    return 1;
  if (!tlsPending)
    return 0;
  ssl = tlsAccept(limitTicks);
  if (ssl == nullptr)
    return 0;
  tlsPending = false;
  return 1;
}

int StreamConnection::read(text::ByteBuffer &buffer, int64_t ticks, bool allocate) {
  // A pending TLS stream also goes to readTls, so no plain bytes are read before the handshake.
  if (ssl != nullptr || tlsPending)
    return readTls(buffer, ticks, allocate);
  for (;;) {
    // Each pass starts empty: an allocated buffer is freed, while a view only has its length reset
    // and keeps its block.
    if (allocate)
      buffer.release();
    else
      buffer.length = 0;
    // ticks 0 skips the wait and reads only what is already queued; a failed wait returns its code
    // with the buffer freed.
    if (ticks != 0) {
      int err = 0;
      if (!waitReadable(ticks, &err, true)) {
        buffer.release();
        return err;
      }
    }
    if (!allocate) {
      // A fixed area needs no size first: one receive without waiting fills
      // what it can, and nothing waiting reads as nothing.
      int n = receiveIntoView(buffer, ticks);
      // kReadAgain means nothing has arrived yet but ticks allow another wait, so the loop waits
      // again.
      if (n != kReadAgain)
        return n;
      continue;
    }
    int waiting = 0;
    // FIONREAD reports the bytes queued on the socket, and that count sizes the allocation.
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
      error = kErrorBroken;
      buffer.release();
      return kConnBroken;
    }
    // With ticks 0, nothing queued means no data and 0 is returned; after a successful wait the
    // read still goes ahead, sized at kBlindRead.
    if (waiting <= 0) {
      if (ticks == 0) {
        buffer.release();
        return 0;
      }
      waiting = kBlindRead;
    }
    if (allocate) {
      if (!buffer.reserve(waiting)) {
        buffer.release();
        return 0;
      }
    } else if (waiting > buffer.capacity) {
      waiting = buffer.capacity;
    }
    if (waiting <= 0 || buffer.data == nullptr)
      return kConnFailed; // a view without room
    // This is a single read: n may be less than waiting, and the buffer's length is set to what
    // arrived.
    ssize_t n = ::read(fd, buffer.data, static_cast<size_t>(waiting));
    if (n > 0) {
      buffer.length = static_cast<int32_t>(n);
      return static_cast<int>(n);
    }
    if (n == 0) {
      buffer.release();
      return kConnClosed;
    }
    // An interrupted or would-block read starts the pass again, freeing the buffer and waiting
    // again when ticks is not 0.
    if (errno == EINTR || errno == EAGAIN)
      continue;
    error = kErrorBroken;
    buffer.release();
    return kConnBroken;
  }
}

int StreamConnection::receiveIntoView(text::ByteBuffer &view, int64_t ticks) {
  if (view.capacity <= 0 || view.data == nullptr)
    return kConnFailed; // a view without room
  // MSG_DONTWAIT keeps this one receive from blocking, even on a blocking socket.
  ssize_t n = ::recv(fd, view.data, static_cast<size_t>(view.capacity), MSG_DONTWAIT);
  if (n > 0) {
    view.length = static_cast<int32_t>(n);
    return static_cast<int>(n);
  }
  if (n == 0)
    return kConnClosed;
  // A would-block answer means "wait again" only when the caller allowed a wait; with ticks 0 it
  // is reported as 0, meaning no data.
  if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && ticks != 0))
    return kReadAgain;
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return 0;
  error = kErrorBroken;
  return kConnBroken;
}

int StreamConnection::readInto(void *p, int size, int64_t ticks) {
  text::ByteBuffer view;
  view.setView(p, size);
  return read(view, ticks, false);
}

int StreamConnection::writeAll(const void *data, int len, int timeoutTicks, bool once) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  int sum = 0;
  // A wait of 0 ticks would only poll: "retry without limit" waits without one.
  int64_t waitTicks = timeoutTicks > 0 ? int64_t{timeoutTicks} : -1;
  if (ssl != nullptr || tlsPending)
    return writeAllTls(p, len, waitTicks, once);
  while (sum < len) {
    // MSG_NOSIGNAL makes a send on a closed connection fail with an error instead of raising
    // SIGPIPE.
    ssize_t n = ::send(fd, p + sum, static_cast<size_t>(len - sum), MSG_NOSIGNAL);
    if (n > 0) {
      // bytesSent counts every byte handed to the socket on this connection and wraps at 2^32.
      bytesSent += static_cast<uint32_t>(n);
      sum += static_cast<int>(n);
      continue;
    }
    // n == 0, EINTR and EAGAIN all fall through to waiting for room.
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      error = kErrorBroken;
      return kConnBroken;
    }
    if (once)
      return sum;
    int err = 0;
    // A failed wait returns kConnFailed, not the count of bytes already sent.
    if (!waitWritable(waitTicks, &err, true))
      return kConnFailed;
  }
  return sum;
}

int StreamConnection::writeVector(const struct iovec *parts, int count) {
  if (ssl != nullptr || tlsPending)
    return writeVectorTls(parts, count);
  int n = sendVector(parts, count);
  if (n > 0)
    bytesSent += static_cast<uint32_t>(n);
  return n;
}

int StreamConnection::sendFile(int fileFd) {
  text::ByteBuffer piece;
  if (!piece.reserve(kFilePiece))
    return 0;
  for (;;) {
    ssize_t n = ::read(fileFd, piece.data, kFilePiece);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return 0;
    // A timeout of 0 lets writeAll wait without limit for room; writing fewer bytes than were read
    // fails the transfer.
    if (n > 0 && writeAll(piece.data, static_cast<int>(n), 0, false) != n)
      return 0;
    // A read shorter than kFilePiece, including 0 at end of file, ends the transfer with 1.
    if (n < kFilePiece)
      return 1;
  }
}

StreamConnection *openTcpListener(runtime::Task *owner, int port, NetInterface *iface, int vlan) {
  if (iface == nullptr || port <= 0)
    return nullptr;
  config::SettingsSource &s = config::settings();
  int vlanId = -1;
  // A vlan from 1 to usb_ports_phy names a port VLAN, which must be on and must have an id
  // parameter.
  if (vlan >= 1 && static_cast<uint32_t>(vlan) <= config::productInfo().usb_ports_phy) {
    std::string on = config::indexedName("ip4vlan_on_", vlan);
    std::string id = config::indexedName("ip4vlan_id_", vlan);
    if (!s.exists(on.c_str()) || !s.isOn(on.c_str()) || !s.exists(id.c_str()))
      return nullptr;
    vlanId = static_cast<int>(s.intValue(id.c_str()));
  } else if (vlan >= 1) {
    if (!s.isOn("ip4vlan_mgmt") || !s.exists("ip4vlan_mgmt_id"))
      return nullptr;
    vlanId = static_cast<int>(s.intValue("ip4vlan_mgmt_id"));
  }
  // A configured id below 0 also refuses the listener.
  if (vlan >= 1 && vlanId < 0)
    return nullptr;
  StreamConnection *listener = new StreamConnection(owner, iface, vlanId);
  // Untagged listeners use IPv6 sockets, so IPv4 clients arrive as mapped peers; VLAN listeners
  // are IPv4. The chain stops at the first step that fails.
  bool ok = listener->open(vlan < 1 ? AF_INET6 : AF_INET, SOCK_STREAM, 0) && listener->setReuseAddress() &&
            listener->bindToInterface() && listener->bindLocal(port, true, vlan) &&
            listener->setNonBlocking();
  if (!ok) {
    delete listener;
    return nullptr;
  }
  // A positive tcp_maxseg is set on the listener; a value of 0 or less leaves the socket's setting
  // untouched.
  long mss = s.intValue("tcp_maxseg");
  if (mss > 0)
    listener->set_maxseg(static_cast<int>(mss));
  listener->listen(kListenBacklog);
  return listener;
}

int force2face(int fd) {
  if (fd < 0)
    return 0;
  NetInterface *active = activeInterface.load();
  const char *name = active != nullptr ? active->name() : eth0Interface.name();
  config::SettingsSource &s = config::settings();
  char text[64];
  // With the management VLAN on, the device is "<name>.<id>": the name x with id 12 gives "x.12".
  if (s.isOn("ip4vlan_mgmt"))
    snprintf(text, sizeof(text), "%s.%ld", name, s.intValue("ip4vlan_mgmt_id"));
  else
    snprintf(text, sizeof(text), "%s", name);
  // The array is zeroed so the name ends in a NUL; copyDeviceName is given IFNAMSIZ as its limit,
  // and setsockopt receives the whole 32-byte array.
  char device[32] = {};
  copyDeviceName(device, IFNAMSIZ, text);
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof(device));
}

} // namespace vym::net
