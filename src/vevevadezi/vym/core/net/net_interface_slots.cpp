// The IPv4 VLAN address slots of an interface.
//
// Each slot in use holds one address on a VLAN device ("eth0.7") or on the
// untagged interface. The first address of a VLAN is the device's own; every
// further one is an alias label ("eth0.7:0"). A VLAN device lives as long as
// any slot uses its VLAN, whichever slot created it, and an alias takes the
// lowest label no other slot of its VLAN holds, so that releasing one slot
// never takes another slot's address with it. Slot code never brings down the
// plain interface.
#include "vevevadezi/vym/core/net/net_interface.h"

#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

namespace vym::net {

namespace {
bool sameValues(const InterfaceSlot &s, uint32_t address, uint32_t mask, uint32_t gateway, int vlanId) {
  return s.address == address && s.netmask == mask && s.gateway == gateway && s.vlanId == vlanId;
}
} // namespace

InterfaceSlot NetInterface::slot(int index) const {
  if (index < 0 || index >= kSlots)
    return InterfaceSlot();
  return slots_[index];
}

int NetInterface::vlanDeviceExists(int vlanId) {
  char device[kNameSize];
  deviceName(device, vlanId, -1);
  return if_nametoindex(device) != 0;
}

int NetInterface::configureSlot(int index, const SockAddress &addr, const SockAddress &mask,
                                const SockAddress &gateway, int vlanId) {
  if (index < 0 || index >= kSlots || vlanId > kMaxVlanId)
    return 0;
  if (vlanId < 0)
    vlanId = -1;
  uint32_t address = addr.ipv4Word();
  uint32_t netmask = mask.ipv4Word();
  uint32_t gate = gateway.ipv4Word();
  if (sameValues(slots_[index], address, netmask, gate, vlanId))
    return 0;
  releaseSlot(index);

  // The label: the device's own address when no other slot of the VLAN holds
  // it (only a VLAN has one), else the lowest alias number that is free.
  bool used[kSlots + 1] = {};
  bool ownTaken = false;
  for (int i = 0; i < kSlots; ++i) {
    const InterfaceSlot &other = slots_[i];
    if (i == index || other.address == 0 || other.vlanId != vlanId)
      continue;
    if (other.aliasIndex < 0)
      ownTaken = true;
    else if (other.aliasIndex <= kSlots)
      used[other.aliasIndex] = true;
  }
  int alias = -1;
  if (vlanId < 0 || ownTaken) {
    alias = 0;
    while (used[alias])
      ++alias;
  }

  InterfaceSlot &s = slots_[index];
  s.vlanId = vlanId;
  s.aliasIndex = alias;
  s.address = address;
  s.netmask = netmask;
  s.gateway = gate;

  char device[kNameSize];
  deviceName(device, vlanId, alias);
  if (vlanId >= 0 && !vlanDeviceExists(vlanId)) {
    char vlanDevice[kNameSize];
    deviceName(vlanDevice, vlanId, -1);
    addVlan(static_cast<unsigned>(vlanId));
    // Aliases of the same subnet are secondaries of the device's own address;
    // they must stay when that address goes.
    char path[96];
    snprintf(path, sizeof(path), "/proc/sys/net/ipv4/conf/%s/promote_secondaries", vlanDevice);
    if (FILE *file = fopen(path, "w")) {
      fputs("1", file);
      fclose(file);
    }
    bringUp(vlanDevice);
  }
  setAddress(addr, device);
  setNetmask(mask, device);
  // A slot without a gateway gets no default route: an on-link default route
  // on the VLAN would send every off-link packet there.
  if (gate != 0) {
    uint32_t any = 0;
    addRoute(&any, &gate, &any, device);
  }
  return 1;
}

int NetInterface::releaseSlot(int index) {
  if (index < 0 || index >= kSlots)
    return 0;
  InterfaceSlot &s = slots_[index];
  if (s.address == 0)
    return 0;
  bool othersOnVlan = false;
  for (int i = 0; i < kSlots; ++i)
    if (i != index && slots_[i].address != 0 && slots_[i].vlanId == s.vlanId)
      othersOnVlan = true;

  char device[kNameSize];
  deviceName(device, s.vlanId, s.aliasIndex);
  if (s.aliasIndex >= 0) {
    // Bringing an alias label down removes just that address.
    bringDown(device);
  } else if (s.vlanId >= 0 && othersOnVlan) {
    // Only this slot's address goes; the device and the aliases stay.
    std::lock_guard<std::mutex> guard(lock_);
    ipv4Request(SIOCSIFADDR, device, 0, nullptr);
  }
  // The VLAN device goes with the last slot that uses it, whichever made it.
  if (s.vlanId >= 0 && !othersOnVlan) {
    char vlanDevice[kNameSize];
    deviceName(vlanDevice, s.vlanId, -1);
    bringDown(vlanDevice);
    removeVlan(vlanDevice);
  }
  // Any other slot (no VLAN, no alias) would name the plain interface, which
  // slot code never touches.
  s = InterfaceSlot();
  return 1;
}

void NetInterface::releaseAllSlots() {
  for (int i = 0; i < kSlots; ++i)
    releaseSlot(i);
}

} // namespace vym::net
