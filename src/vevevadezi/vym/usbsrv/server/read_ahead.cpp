#include "vevevadezi/vym/usbsrv/server/read_ahead.h"

#include <errno.h>
#include <new>
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/stream_connection.h"

namespace vym::usbsrv {

size_t ReadAhead::take(uint8_t *p, size_t n) {
  size_t k = n < buffered() ? n : buffered();
  memcpy(p, data_.get() + start_, k);
  start_ += k;
  if (start_ == end_)
    start_ = end_ = 0;
  return k;
}

int ReadAhead::fill(int fd) {
  if (!data_) {
    data_.reset(new (std::nothrow) uint8_t[kSize]);
    if (!data_)
      return 0;
  }
  for (;;) {
    ssize_t r = recv(fd, data_.get() + end_, kSize - end_, MSG_DONTWAIT);
    if (r > 0) {
      end_ += static_cast<size_t>(r);
      return static_cast<int>(r);
    }
    if (r == 0)
      return net::kConnClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    if (errno != EINTR)
      return net::kConnBroken;
  }
}

} // namespace vym::usbsrv
