// Connection set-up: sockets, options, binding, listening, accepting and
// UNIX-domain sockets.
#include "vevevadezi/vym/core/net/connection.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::net {

namespace {
// Longest UNIX-domain paths: connect takes 105 characters, bind 107.
constexpr size_t kMaxConnectPath = 105;
// connect is held to kMaxConnectPath and bind to kMaxBindPath; fillUnixAddress also refuses
// anything that cannot fit in sun_path with its NUL.
constexpr size_t kMaxBindPath = 107;
// Descriptors above this are reported by the TCP option setters.
constexpr int kFdWarningLimit = 256;

// Numbers unnamed datagram sockets in this process; atomic, so sockets opened on different threads
// get different names.
std::atomic<int> unixNameCounter{0};

// 1 when the option was set, 0 when it failed or there is no socket.
int setIntOption(int fd, int level, int option, int value) {
  if (fd < 0)
    return 0;
  return setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

// The IP multicast options here are passed as a single byte, not an int.
int setByteOption(int fd, int level, int option, uint8_t value) {
  if (fd < 0)
    return 0;
  return setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

// The TCP option setters' report of an odd descriptor. Every accepted
// connection above the limit would print it, so a crowd of reconnecting
// peers would flood the log: it goes through the process-wide log limit.
void warnDescriptor(const char *operation, int line, int fd) {
  // snprintf cuts a longer report at 95 characters.
  char text[96];
  snprintf(text, sizeof text, "%s %s %d fd:%d!!\n", "connection", operation, line, fd);
  runtime::printLimited(text);
}

bool fillUnixAddress(struct sockaddr_un *address, const std::string &path, size_t limit) {
  if (path.size() > limit || path.size() >= sizeof(address->sun_path))
    return false;
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // Copies the terminating NUL too; the length checks above ensure it fits.
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}
} // namespace

Connection::Connection(runtime::Task *ownerTask, NetInterface *netIface, int vlan)
    : vlanId(vlan), iface(netIface), owner(ownerTask) {
  // Both addresses start as the IPv4 wildcard, so they are never unset before a bind or an accept
  // fills them.
  local.initAny(false);
  peer.initAny(false);
}

Connection::~Connection() {
  close();
}

// An IPv6 request that fails is retried as AF_INET with the same type and protocol; callers must
// read `family` to learn which one they got.
int Connection::open(int wantedFamily, int wantedType, int protocol) {
  if (fd >= 0)
    close();
  int made = socket(wantedFamily, wantedType | SOCK_CLOEXEC, protocol);
  if (made < 0 && wantedFamily == AF_INET6) {
    wantedFamily = AF_INET;
    made = socket(wantedFamily, wantedType | SOCK_CLOEXEC, protocol);
  }
  if (made < 0)
    return 0;
  fd = made;
  family = wantedFamily;
  type = wantedType;
  return 1;
}

// The bound UNIX name is removed before the descriptor goes; state returns to kIdle even when
// there was no socket.
int Connection::close() {
  if (!boundPath_.empty()) {
    unlink(boundPath_.c_str());
    boundPath_.clear();
  }
  int result = 0;
  if (fd >= 0)
    result = ::close(fd) == 0;
  fd = -1;
  state = kIdle;
  return result;
}

int Connection::setNonBlocking() {
  return runtime::setNonBlocking(fd, 1);
}

int Connection::setBlocking() {
  return runtime::setNonBlocking(fd, 0);
}

int Connection::setReuseAddress() {
  return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

int Connection::setDontRoute() {
  return setIntOption(fd, SOL_SOCKET, SO_DONTROUTE, 1);
}

int Connection::setMulticastLoop() {
  return setByteOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 0);
}

int Connection::setMulticastTtl(uint8_t ttl) {
  return setByteOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

// The warning does not stop the call: with no socket, setsockopt fails and 0 is returned.
int Connection::set_maxseg(int mss) {
  if (fd < 0 || fd > kFdWarningLimit)
    warnDescriptor("set_maxseg", __LINE__, fd);
  return setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof(mss)) == 0;
}

int Connection::set_nagleon() {
  if (fd < 0 || fd > kFdWarningLimit)
    warnDescriptor("set_nagleon", __LINE__, fd);
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

int Connection::bindToInterface() {
  if (fd < 0)
    return 0;
  const char *base = iface != nullptr ? iface->name() : "NoIFace";
  char name[64];
  // vlanId -1 binds "eth0" as is, while vlanId 5 binds "eth0.5"; 0 gives "eth0.0".
  if (vlanId >= 0)
    snprintf(name, sizeof(name), "%s.%d", base, vlanId);
  else
    snprintf(name, sizeof(name), "%s", base);
  // The kernel takes 15 characters; the option is a zero-padded 32-byte buffer.
  char device[32] = {};
  copyDeviceName(device, IFNAMSIZ, name);
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof(device)) == 0;
}

// `port` is recorded even when there is no socket to bind.
int Connection::bindLocal(int bindPort, bool any, int vlanIndex) {
  port = bindPort;
  if (fd < 0)
    return 0;
  setReuseAddress();
  SockAddress address;
  if (family == AF_INET6) {
    address.initAny(true);
  } else if (vlanIndex > 0) {
    std::string name = config::indexedName("ip4vlan_addr_", vlanIndex);
    std::string text =
        config::settings().exists(name.c_str()) ? config::settings().text(name.c_str()) : std::string();
    // A missing, unparsable or IPv6 ip4vlan_addr_ setting falls back to 0.0.0.0.
    if (!address.initText(text.c_str()) || address.isIPv6())
      address.initAny(false);
  } else if (any || iface == nullptr) {
    address.initAny(false);
  } else if (!iface->getAddress(&address, nullptr, vlanId)) {
    address.initAny(false);
  }
  address.setPort(static_cast<uint16_t>(bindPort));
  if (bind(fd, address.sockaddrPtr(), address.sockaddrLength()) != 0)
    return 0;
  // getsockname refreshes `local` with the port the kernel actually gave, which matters for
  // bindPort 0.
  socklen_t length = SockAddress::kSize;
  getsockname(fd, local.sockaddrPtr(), &length);
  return 1;
}

int Connection::listen(int backlog) {
  if (fd < 0 || type != SOCK_STREAM || (family != AF_INET && family != AF_INET6))
    return 0;
  if (::listen(fd, backlog) != 0)
    return 0;
  state = kListening;
  return 1;
}

// The earlier socket is closed only after accept4 succeeds, so a failed accept leaves the
// connection as it was.
int Connection::acceptFrom(int listenFd) {
  socklen_t length = SockAddress::kSize;
  int accepted = accept4(listenFd, peer.sockaddrPtr(), &length, SOCK_CLOEXEC);
  if (accepted < 0)
    return 0;
  if (fd >= 0)
    close();
  fd = accepted;
  // The length is in/out, so it is reset before every address call.
  length = SockAddress::kSize;
  getpeername(fd, peer.sockaddrPtr(), &length);
  length = SockAddress::kSize;
  getsockname(fd, local.sockaddrPtr(), &length);
  family = peer.family();
  return 1;
}

int Connection::connectUnix(const char *path) {
  if (fd < 0 || path == nullptr)
    return 0;
  std::string real = platform::appPath(path);
  struct sockaddr_un address;
  if (!fillUnixAddress(&address, real, kMaxConnectPath))
    return 0;
  // Any failing connect removes the socket file, whatever the error.
  if (::connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0) {
    // Nobody listens: the file is a stale socket left behind.
    unlink(real.c_str());
    return 0;
  }
  state = kConnected;
  return 1;
}

int Connection::openUnixDatagram(const char *path) {
  // open closes an earlier socket first, which also removes a name it had bound.
  if (!open(AF_UNIX, SOCK_DGRAM, 0))
    return 0;
  char name[64];
  if (path == nullptr) {
    int n = unixNameCounter.fetch_add(1) + 1;
    // With pid 1234 the first unnamed socket becomes "/var/unixsock_1234-1".
    snprintf(name, sizeof(name), "/var/unixsock_%d-%d", static_cast<int>(getpid()), n);
    path = name;
  }
  std::string real = platform::appPath(path);
  struct sockaddr_un address;
  if (!fillUnixAddress(&address, real, kMaxBindPath)) {
    close();
    return 0;
  }
  int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address));
  // Only one retry, only after EADDRINUSE: the old name is removed and bind tried again.
  if (rc != 0 && errno == EADDRINUSE) {
    // A name left behind by an earlier socket.
    unlink(real.c_str());
    rc = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address));
  }
  if (rc != 0) {
    close();
    return 0;
  }
  // Recorded so that close removes the name.
  boundPath_ = real;
  return 1;
}

// Falls back to the interface's address on the connection's VLAN when no local address has been
// recorded.
int Connection::localAddress(SockAddress *out) {
  if (local.isSet()) {
    out->initCopy(local);
    return 1;
  }
  return iface != nullptr && iface->getAddress(out, nullptr, vlanId);
}

} // namespace vym::net
