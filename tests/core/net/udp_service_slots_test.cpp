// Which networks a datagram service serves: the slot table from the VLAN
// parameters.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/fake_settings.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/udp_service.h"

namespace vym::net {
namespace {

// The VLAN id of every slot ("-" for a slot not in use).
std::vector<std::string> slots() {
  std::vector<std::string> out;
  int count = UdpService::currentSlotCount();
  for (int slot = 0; slot < count; slot++) {
    int id = UdpService::slotVlanId(slot, count);
    out.push_back(id == UdpService::kSlotUnused ? "-" : std::to_string(id));
  }
  return out;
}

TEST(UdpServiceSlots, FollowTheVlanParameters) {
  uint32_t ports = config::productInfo().usb_ports_phy;
  config::productInfo().usb_ports_phy = 2;
  struct Case {
    const char *what;
    std::map<std::string, std::string> params;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no VLANs", {{"ip4vlan_mgmt", "off"}, {"ip4vlan_mgmt_untag", "on"}}, {"-1", "-", "-"}},
      // Without a management VLAN the untagged network is served whatever
      // the untagged switch says.
      {"no VLANs, untagged off", {{"ip4vlan_mgmt", "off"}, {"ip4vlan_mgmt_untag", "off"}}, {"-1", "-", "-"}},
      {"management only",
       {{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_untag", "off"}, {"ip4vlan_mgmt_id", "7"}},
       {"-", "-", "-", "7"}},
      {"management and untagged",
       {{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_untag", "on"}, {"ip4vlan_mgmt_id", "7"}},
       {"-1", "-", "-", "7"}},
      {"port VLANs",
       {{"ip4vlan_on_1", "on"}, {"ip4vlan_id_1", "11"}, {"ip4vlan_on_2", "off"}, {"ip4vlan_id_2", "12"}},
       {"-1", "11", "-"}},
      {"a negative id skips the slot", {{"ip4vlan_on_1", "on"}, {"ip4vlan_id_1", "-1"}}, {"-1", "-", "-"}},
  };
  for (const Case &c : cases) {
    FakeSettings settings(c.params);
    EXPECT_EQ(slots(), c.expected) << c.what;
  }
  config::productInfo().usb_ports_phy = ports;
}

} // namespace
} // namespace vym::net
