// The IPv4 VLAN set-up of an interface from the parameters.
//
// Slot 0 is the management VLAN (the device's own address, netmask and
// gateway on the VLAN `ip4vlan_mgmt_id`); slot n (1 to the product's USB port
// count) is the VLAN of USB port n. Disabled slots are released first, so a
// VLAN id that moves from one slot to another is free again before it is
// configured anew.
#include <mutex>
#include <string>

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"

namespace vym::net {

namespace {

// Web requests and the interface restart run the set-up from different
// threads; the slot table changes one caller at a time, or two runs could
// make or remove the same VLAN device twice.
std::mutex vlanSetupLock;

SockAddress addressOf(const std::string &name) {
  SockAddress value;
  if (!value.initText(config::settings().text(name.c_str()).c_str()))
    value.initIPv4Word(0);
  return value;
}

bool portVlanEnabled(int port) {
  std::string on = config::indexedName("ip4vlan_on_", port);
  return config::settings().exists(on.c_str()) && config::settings().isOn(on.c_str());
}

// The slot of USB port n: 1 changed, 0 not (or its parameters are missing).
int configurePortSlot(NetInterface &iface, int port) {
  config::SettingsSource &s = config::settings();
  std::string addr = config::indexedName("ip4vlan_addr_", port);
  std::string mask = config::indexedName("ip4vlan_mask_", port);
  std::string gate = config::indexedName("ip4vlan_gate_", port);
  std::string id = config::indexedName("ip4vlan_id_", port);
  if (!s.hasValue(addr.c_str()) || !s.exists(mask.c_str()) || !s.exists(gate.c_str()) ||
      !s.exists(id.c_str()))
    return 0;
  return iface.configureSlot(port, addressOf(addr), addressOf(mask), addressOf(gate),
                             static_cast<int>(s.intValue(id.c_str())));
}

} // namespace

int NetInterface::setupVlans() {
  config::SettingsSource &s = config::settings();
  if (!config::productHas(config::kFeatureVlans))
    return 0;
  std::lock_guard<std::mutex> guard(vlanSetupLock);
  int ports = static_cast<int>(config::productInfo().usb_ports_phy);
  if (ports > kSlots - 1)
    ports = kSlots - 1;
  bool mgmt = s.isOn("ip4vlan_mgmt");
  int changed = 0;
  if (!mgmt)
    changed |= releaseSlot(0);
  for (int n = 1; n <= ports; ++n)
    if (!portVlanEnabled(n))
      changed |= releaseSlot(n);
  if (mgmt)
    changed |= configureSlot(0, addressOf("ip_addr"), addressOf("ip_mask"), addressOf("ip_gate"),
                             static_cast<int>(s.intValue("ip4vlan_mgmt_id")));
  for (int n = 1; n <= ports; ++n)
    if (portVlanEnabled(n))
      changed |= configurePortSlot(*this, n);
  if (changed) {
    runtime::TaskMessage message = {0, runtime::MsgConfigChanged, 0, 0};
    runtime::TaskRegistry::broadcast(&message);
  }
  return 1;
}

} // namespace vym::net
