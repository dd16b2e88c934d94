// The bytes of a plain client connection received ahead of the request being
// read. One receive takes whatever the socket holds, up to the buffer's size:
// a request's headers and a small body come in with one system call, and the
// requests queued behind them with it. A large body is not read ahead: what
// the buffer does not hold goes straight from the socket into its transfer's
// buffer, copied once rather than twice (that copy cost more than the
// receive it would save).
#pragma once

#include <memory>
#include <stddef.h>
#include <stdint.h>

namespace vym::usbsrv {

// One receive from a stream socket without waiting: the bytes received (up
// to n), 0 when the socket holds none, or the connection's result for a
// closed (net::kConnClosed) or broken (net::kConnBroken) stream.
int receiveNow(int fd, uint8_t *p, size_t n);

class ReadAhead {
public:
  static constexpr size_t kSize = 4096;

  size_t buffered() const { return end_ - start_; }
  // Moves up to n buffered bytes to p; the bytes moved.
  size_t take(uint8_t *p, size_t n);
  // One receive without waiting into the empty buffer: the bytes received, 0
  // when the socket holds none, or the connection's result for a closed or
  // broken stream. Without memory the bytes are not read (0).
  int fill(int fd);

private:
  std::unique_ptr<uint8_t[]> data_;
  size_t start_ = 0;
  size_t end_ = 0;
};

} // namespace vym::usbsrv
