#include "vevevadezi/vym/usbsrv/server/read_ahead.h"

#include <errno.h>
#include <new>
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/stream_connection.h"

namespace vym::usbsrv {

int receiveNow(int fd, uint8_t *p, size_t n) {
  for (;;) {
    ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
    if (r > 0)
      return static_cast<int>(r);
    if (r == 0)
      return net::kConnClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    if (errno != EINTR)
      return net::kConnBroken;
  }
}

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
  int r = receiveNow(fd, data_.get() + end_, kSize - end_);
  if (r > 0)
    end_ += static_cast<size_t>(r);
  return r;
}

} // namespace vym::usbsrv
