#include "vevevadezi/vym/netsvc/dhcp/bootp_task.h"

#include <stdio.h>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_client.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_link.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

BootpTask::BootpTask(net::NetInterface *iface)
    : Task("Bootp"), iface_(iface), io_(std::make_unique<LinuxDhcpIo>(this, iface)),
      host_(std::make_unique<InterfaceDhcpHost>(iface)),
      client_(std::make_unique<DhcpClient>(*io_, *host_, *params::paramTable())) {}

BootpTask::~BootpTask() = default;

uint32_t BootpTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgLinkConnected)
    client_->restartDiscovery();
  return m->code;
}

void BootpTask::run() {
  // Without the reply socket no answer could ever arrive.
  if (!io_->openReplySocket()) {
    fprintf(stderr, "Bootp: no socket on port %u\n", static_cast<unsigned>(kDhcpClientPort));
    return;
  }
  client_->run();
}

bool startBootpTask(net::NetInterface *iface) {
  if (iface == nullptr || params::paramTable() == nullptr)
    return false;
  runtime::Task *task = new BootpTask(iface);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
