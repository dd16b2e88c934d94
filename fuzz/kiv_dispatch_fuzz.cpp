// Feeds one connection's bytes to a real client task of the USB server, with
// simulated devices (bulk loopback, interrupt, isochronous) behind it: every
// command, transfer and refusal path runs against a device that writes its
// completions at reap time, so AddressSanitizer catches any request memory
// used after it was freed or written past its buffers.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_client_task.h"
#include "vevevadezi/vym/usbsrv/server/usb_server_task.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

using namespace vym;

namespace {

void setUp() {
  static bool done = false;
  if (done)
    return;
  done = true;
  char pattern[] = "/tmp/kivfuzz-XXXXXX";
  const char *root = mkdtemp(pattern);
  if (root == nullptr)
    abort();
  platform::setFileSystemRoot(root);
  static sim::SimUsb usb;
  platform::setUsbFs(&usb);
  static std::unique_ptr<params::ParamTable> table = params::ParamTable::build();
  params::setParamTable(table.get());
  params::installParamSettingsSource();
  config::productInfo().usb_ports_phy = 4;
  usbsrv::setUsbTableProduct(353, 353);
  usbsrv::UsbServerTiming &t = usbsrv::usbServerTiming();
  t.roundMs = 10;
  t.bodyTimeoutMs = 20;
  t.preResetTicks = 0;
  usb.plug(sim::makeSimLoopbackDevice("F1"), 1, "1.1");
  usb.plug(sim::makeSimHidDevice("F2"), 1, "1.2");
  usb.plug(sim::makeSimIsoDevice("F3"), 1, "1.3");
  usbsrv::rescanUsbDevices();
}

// Writes the input and reads until the server closes its end.
void converse(int fd, const uint8_t *data, size_t size) {
  size_t sent = 0;
  bool shut = false;
  uint8_t sink[65536];
  for (;;) {
    if (sent == size && !shut) {
      shutdown(fd, SHUT_WR);
      shut = true;
    }
    struct pollfd p = {fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    int ready = poll(&p, 1, 10000);
    // libFuzzer's time-out alarm interrupts the wait now and then.
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      abort(); // the server neither reads nor ends the connection
    if (p.revents & POLLOUT) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN)
        sent = size;
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN))
        return;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUp();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return 0;
  auto *conn = new net::StreamConnection(nullptr, nullptr, -1);
  conn->fd = pair[1];
  conn->family = AF_UNIX;
  conn->type = SOCK_STREAM;
  conn->state = net::Connection::kConnected;
  conn->setNonBlocking();
  usbsrv::startUsbClient(conn);
  converse(pair[0], data, size);
  close(pair[0]);
  // The task gives back what it held before the next input.
  while (usbsrv::liveClientTasks.load() != 0)
    usleep(100);
  return 0;
}
