// "Bootp": the task that runs the DHCP/BOOTP client on one interface.
#pragma once

#include <memory>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class DhcpClient;
class LinuxDhcpIo;
class InterfaceDhcpHost;

class BootpTask : public runtime::Task {
public:
  explicit BootpTask(net::NetInterface *iface);
  ~BootpTask() override;

  // MsgLinkConnected starts discovery again; the code is returned whole so
  // that a wait in progress ends.
  uint32_t handleMessage(runtime::TaskMessage *m) override;
  void run() override;

private:
  net::NetInterface *iface_;
  std::unique_ptr<LinuxDhcpIo> io_;
  std::unique_ptr<InterfaceDhcpHost> host_;
  std::unique_ptr<DhcpClient> client_;
};

// Creates and starts "Bootp" on the interface (20480-byte stack); false when
// it did not start or there is no parameter table.
bool startBootpTask(net::NetInterface *iface);

} // namespace vym::netsvc
