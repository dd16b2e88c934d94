// The answer states of a request: a file sent as it is, a pipe fed by a
// page-body task, and a template expanded into the output block.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/dispatch/page_statistics.h"
#include "vevevadezi/vym/web/http/http_connection.h"

namespace vym::web {

int HttpConnection::sendFileBody() {
  if (conn->sendFile(sendFd) != 1) {
    fail();
    return 0;
  }
  state = FILE_DONE;
  return 1;
}

int HttpConnection::readPipe() {
  for (;;) {
    ssize_t n = ::read(sendFd, response + transitEnd, static_cast<size_t>(kResponseSize - transitEnd));
    if (n > 0) {
      transitEnd += static_cast<int>(n);
      if (transitEnd == kResponseSize)
        state = FILE_WRITE;
      return 1;
    }
    if (n == 0) {
      state = FILE_DONE;
      return 1;
    }
    if (errno != EAGAIN && errno != EINTR) {
      perror("pipe read");
      fail();
      return 0;
    }
    waitTicks(-1, sendFd);
  }
}

int HttpConnection::writeBounce() {
  int waiting = transitEnd - transitStart;
  if (waiting > 0) {
    int n = conn->writeAll(response + transitStart, waiting, kStreamWriteTicks, false);
    if (n < 0) {
      fprintf(stderr, "Error, unexpected (%d)!!\n", n);
      fail();
      return 0;
    }
    done += n;
  }
  transitStart = transitEnd = 0;
  if (state == FILE_DONE)
    return 0;
  state = PIPE_READ;
  return 1;
}

namespace {

// Room of the output block beyond the template's own size: pages with many
// USB ports grow with their port table.
int64_t outputMargin() {
  int64_t ports = config::productInfo().usb_ports_phy;
  return ports < 7 ? 0xE000 : ports * 10240 - 4096;
}

} // namespace

int HttpConnection::expandTemplate() {
  if (sendFd < 0 || outputLength > 0) {
    state = DONE;
    return 1;
  }
  // length is the template file's size, taken when it was opened (0 for a
  // pipe).
  int64_t block = length + outputMargin();
  // The expander writes the page from the start and only its length is
  // sent: the block needs no clearing, only the size (kept from request to
  // request of the connection).
  if (output.size() < static_cast<size_t>(block)) {
    output.resize(static_cast<size_t>(block));
  }
  int limit = static_cast<int>(block - 1024);
  int n = templateExpander().expand(*this, sendFd, &output[0], limit);
  ::close(sendFd);
  sendFd = -1;
  if (n < 0)
    return 0;
  notePageExpanded(pageRow, n, limit);
  outputLength = n;
  state = BUFFER_WRITE;
  return 1;
}

} // namespace vym::web
