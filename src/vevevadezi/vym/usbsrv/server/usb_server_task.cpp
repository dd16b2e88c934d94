#include "vevevadezi/vym/usbsrv/server/usb_server_task.h"

#include <sys/epoll.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/server/kiv_ssl_text.h"
#include "vevevadezi/vym/usbsrv/server/pending_clients.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_client_task.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

namespace {

// A host that reconnects flat out from many sockets keeps the listen queue
// full, and a full queue drops every other host's SYN (each drop costs a
// second's retransmission). The queue holds a crowd of such connects until
// the server has looked at their addresses; the kernel caps it at
// net.core.somaxconn.
constexpr int kListenQueue = 256;

int onUsbListenerEvent(runtime::FdWatch *watch, uint32_t) {
  UsbServerTask *server = static_cast<UsbServerTask *>(watch->owner);
  if (server == nullptr)
    return -1;
  server->acceptClient(watch->fd);
  return 0;
}

} // namespace

UsbServerTiming &usbServerTiming() {
  static UsbServerTiming timing;
  return timing;
}

UsbServerTask::UsbServerTask() : Task("UsbSrvd") {
  const config::ProductInfo &product = config::productInfo();
  setUsbTableProduct(static_cast<int>(product.usbtable_product_id), static_cast<int>(product.product_id));
  prepareUsbDevDirs();
  purbPopulation = 0;
  clearPortUsage();
}

UsbServerTask::~UsbServerTask() {
  closeListeners();
  for (int row = 0; row < usbDeviceTable().usbTableSize; ++row)
    resetUsbRow(row);
}

uint32_t UsbServerTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgConfigChanged)
    reopen_ = 1;
  return m->code & ~static_cast<uint32_t>(runtime::MsgConfigChanged);
}

void UsbServerTask::openListeners() {
  config::SettingsSource &s = config::settings();
  long plainPort = s.intValue("kiv_port");
  long tlsPort = s.intValue("kiv_sslport");
  listenerCount_ = static_cast<int>(config::productInfo().usb_ports_phy) + 2;
  if (listenerCount_ > kUsbListenerPairs)
    listenerCount_ = kUsbListenerPairs;
  net::NetInterface *iface = net::activeInterface.load();
  for (int i = 0; i < listenerCount_; ++i) {
    const long ports[2] = {plainPort, tlsPort};
    for (int k = 0; k < 2; ++k) {
      if (ports[k] <= 0)
        continue;
      net::StreamConnection *l = net::openTcpListener(this, static_cast<int>(ports[k]), iface, i);
      if (l == nullptr)
        continue;
      // listen() again on a listening socket sets its queue's length.
      l->listen(kListenQueue);
      listeners_[i][k] = l;
      watches_[i][k] = runtime::FdWatch{this, onUsbListenerEvent, l->fd};
      addWatch(&watches_[i][k], EPOLLIN);
    }
  }
}

void UsbServerTask::closeListeners() {
  for (int i = 0; i < kUsbListenerPairs; ++i)
    for (int k = 0; k < 2; ++k) {
      if (listeners_[i][k] == nullptr)
        continue;
      removeWatch(listeners_[i][k]->fd);
      delete listeners_[i][k];
      listeners_[i][k] = nullptr;
      watches_[i][k] = runtime::FdWatch{nullptr, nullptr, -1};
    }
}

void UsbServerTask::acceptClient(int fd) {
  net::StreamConnection *connection = nullptr;
  for (int i = 0; i < listenerCount_ && connection == nullptr; ++i)
    for (int k = 0; k < 2 && connection == nullptr; ++k)
      if (listeners_[i][k] != nullptr && listeners_[i][k]->fd == fd)
        connection = listeners_[i][k]->accept(k == 1);
  if (connection == nullptr)
    return;
  startUsbClient(connection);
}

void UsbServerTask::run() {
  UsbServerTiming &timing = usbServerTiming();
  // Without a working GPIO device the server never listens.
  while (!board::gpioDevice().isReady())
    waitTicks(timing.readyWaitTicks.load(), -1);
  openListeners();
  reopen_ = 0;
  int64_t lastRescan = 0;
  for (;;) {
    pollEvents(timing.roundMs.load());
    int64_t now = runtime::tickCount();
    if (now - lastRescan > timing.rescanTicks.load()) {
      lastRescan = now;
      rescanUsbDevices();
    }
    if (reopen_) {
      closeListeners();
      openListeners();
      reopen_ = 0;
    }
  }
}

int usbClientCap() {
  return 2 * static_cast<int>(config::productInfo().usb_ports_phy) + 1;
}

void startUsbClient(net::StreamConnection *connection) {
  // Pending from here on; the task forgets the entry before it deletes the
  // connection.
  if (!pendingUsbClients().add(connection, connection->fd, usbClientCap())) {
    delete connection;
    return;
  }
  connection->set_nagleon();
  long mss = config::settings().intValue("tcp_maxseg");
  if (mss > 0)
    connection->set_maxseg(static_cast<int>(mss));
  UsbClientTask *task = new UsbClientTask(connection);
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

int startUsbServer() {
  UsbServerTask *task = new UsbServerTask;
  int id = task->start(runtime::Task::kDefaultStack);
  // A task that did not start would keep its registry slot for good.
  if (id < 0)
    delete task;
  return id;
}

std::string kivSslDescription() {
  return kivSslText();
}

} // namespace vym::usbsrv
