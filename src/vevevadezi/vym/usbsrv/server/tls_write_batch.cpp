#include "vevevadezi/vym/usbsrv/server/tls_write_batch.h"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>

#include "vevevadezi/vym/core/net/stream_connection.h"

namespace vym::usbsrv {

namespace {

// Room for the records of a 64 KiB transfer and its header (five records of
// at most 16 KiB with their overhead), and a small reply behind them.
constexpr long kBatchSize = 96 * 1024;

BIO *batchOf(net::StreamConnection *c) {
  if (c == nullptr || c->ssl == nullptr)
    return nullptr;
  BIO *w = SSL_get_wbio(c->ssl);
  return w != nullptr && BIO_method_type(w) == BIO_TYPE_BUFFER ? w : nullptr;
}

} // namespace

bool batchTlsWrites(net::StreamConnection *c) {
  if (c == nullptr || c->ssl == nullptr || batchOf(c) != nullptr)
    return false;
  BIO *socket = SSL_get_wbio(c->ssl);
  BIO *buffer = BIO_new(BIO_f_buffer());
  if (socket == nullptr || buffer == nullptr) {
    BIO_free(buffer);
    return false;
  }
  if (BIO_set_write_buffer_size(buffer, kBatchSize) <= 0 || BIO_up_ref(socket) != 1) {
    BIO_free(buffer);
    return false;
  }
  // The chain holds a reference of its own to the socket's BIO, which stays
  // the session's read side; the session's old write reference goes.
  BIO_push(buffer, socket);
  SSL_set0_wbio(c->ssl, buffer);
  return true;
}

bool flushTlsWrites(net::StreamConnection *c, int timeoutMs) {
  BIO *w = batchOf(c);
  if (w == nullptr)
    return true;
  for (;;) {
    if (BIO_flush(w) > 0)
      return true;
    if (!BIO_should_retry(w))
      return false;
    struct pollfd p = {c->fd, POLLOUT, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r == 0 || (r < 0 && errno != EINTR))
      return false;
  }
}

} // namespace vym::usbsrv
