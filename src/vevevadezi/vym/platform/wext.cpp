// The kernel's Wireless Extensions through ioctls and libiw (which adapts
// the range record of older driver versions). A build without libiw reads
// the range and statistics with the plain requests.
#include "vevevadezi/vym/platform/wext.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#if VYM_HAVE_IW
#include <iwlib.h>
#endif

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {

// A datagram socket for one request; closed by the object.
class RequestSocket {
public:
  RequestSocket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~RequestSocket() {
    if (fd >= 0)
      close(fd);
  }
  int fd;
};

class KernelWext : public WextPort {
public:
  int request(const char *ifName, unsigned long cmd, struct iwreq *req) override {
    RequestSocket s;
    if (s.fd < 0)
      return -1;
    strncpy(req->ifr_name, ifName, IFNAMSIZ - 1);
    req->ifr_name[IFNAMSIZ - 1] = '\0';
    return ioctl(s.fd, cmd, req);
  }
  int range(const char *ifName, struct iw_range *out) override {
    RequestSocket s;
    if (s.fd < 0)
      return -1;
#if VYM_HAVE_IW
    return iw_get_range_info(s.fd, ifName, out);
#else
    struct iwreq req = {};
    req.u.data.pointer = out;
    req.u.data.length = sizeof(*out);
    return request(ifName, SIOCGIWRANGE, &req);
#endif
  }
  int stats(const char *ifName, struct iw_statistics *out, const struct iw_range *range,
            bool hasRange) override {
    RequestSocket s;
    if (s.fd < 0)
      return -1;
#if VYM_HAVE_IW
    return iw_get_stats(s.fd, ifName, out, range, hasRange ? 1 : 0);
#else
    (void)range;
    (void)hasRange;
    struct iwreq req = {};
    req.u.data.pointer = out;
    req.u.data.length = sizeof(*out);
    req.u.data.flags = 1; // clear the updated flags
    return request(ifName, SIOCGIWSTATS, &req);
#endif
  }
};

KernelWext kernelWext;
Seam<WextPort> wextPortSeam(kernelWext);

} // namespace

WextPort &wextPort() {
  return wextPortSeam.get();
}

void setWextPort(WextPort *port) {
  wextPortSeam.install(port);
}

} // namespace vym::platform
