// Which Host names the device while logins do not protect it: its addresses
// and the names its settings, its DHCP lease and its mDNS responder give it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/fake_settings.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/web/http/request_host.h"

using namespace vym::web;

namespace {

TEST(RequestHostTest, AnAddressOrOneOfTheDevicesNamesWithoutCaseOrTrailingDot) {
  const std::vector<std::string> names = {"printer1", "printer1.corp.example", "nus-plain.local"};
  struct {
    const char *host;
    bool named;
  } cases[] = {
      {"192.0.2.10", true},
      {"10.0.0.1", true},
      {"[2001:db8::5]", true},
      {"[fe80::1]", true},
      {"[::ffff:192.0.2.10]", true},
      {"printer1", true},
      {"PRINTER1", true},
      {"printer1.", true},
      {"Printer1.Corp.Example.", true},
      {"nus-plain.local", true},
      {"NUS-PLAIN.LOCAL.", true},
      {"rebound.example", false},
      {"printer1.evil.example", false},
      {"evil.printer1", false},
      {"printer1..", false},
      {"printer", false},
      {"nus-plain", false},
      {"192.0.2.10.rebound.example", false},
      {"192.0.2", false},
      {"192.0.2.256", false},
      {"0x7f.1", false},
      {"[printer1]", false},
      {"[192.0.2.10]", false},
      {"2001:db8::5", false},
      {"[]", false},
      {".", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hostNamesDevice(c.host, names), c.named) << (c.host != nullptr ? c.host : "(none)");
}

TEST(RequestHostTest, NamesFromTheSettingsTheLeaseAndTheResponder) {
  struct {
    const char *name;
    DeviceNameSources sources;
    std::vector<std::string> names;
  } cases[] = {
      {"factory state", {"", "nus-plain", "nus-plain", "", "", ""}, {"nus-plain", "nus-plain.local"}},
      {"no responder", {"", "nus-plain", "", "", "", ""}, {"nus-plain"}},
      {"system name and domain",
       {"Printer1", "nus-plain", "nus-plain", "", "Corp.Example.", ""},
       {"printer1", "printer1.corp.example", "nus-plain.local"}},
      {"lease names beside the settings",
       {"printer1", "nus-plain", "nus-plain", "dhcp-name", "corp.example", "lan.example"},
       {"printer1", "printer1.corp.example", "printer1.lan.example", "dhcp-name", "dhcp-name.corp.example",
        "dhcp-name.lan.example", "nus-plain.local"}},
      {"the lease's own names",
       {"", "nus-plain", "", "nus-plain", "", "lan.example"},
       {"nus-plain", "nus-plain.lan.example"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(deviceHostNames(c.sources), c.names) << c.name;
}

// What the device has now: its settings, the product's default name and the
// names of the DHCP lease held.
TEST(RequestHostTest, TheCurrentSourcesAndLogins) {
  FakeSettings settings{{"sys_name", "printer1"}, {"dns_domain", "corp.example"}, {"sessKeys", "0"}};
  vym::netsvc::storeDhcpLeaseNames("dhcp-name", "lan.example");
  DeviceNameSources sources = currentDeviceNameSources();
  EXPECT_EQ(sources.sysName, "printer1");
  EXPECT_EQ(sources.dnsDomain, "corp.example");
  EXPECT_EQ(sources.defaultName, std::string(vym::config::productInfo().default_name));
  EXPECT_EQ(sources.leaseHost, "dhcp-name");
  EXPECT_EQ(sources.leaseDomain, "lan.example");
  EXPECT_TRUE(hostAnswered("dhcp-name.lan.example"));
  EXPECT_TRUE(hostAnswered("printer1.corp.example"));
  EXPECT_TRUE(hostAnswered("192.0.2.10"));
  EXPECT_TRUE(hostAnswered(nullptr)) << "a request without Host";
  EXPECT_FALSE(hostAnswered("rebound.example"));
  vym::netsvc::storeDhcpLeaseNames("", "");
  EXPECT_FALSE(hostAnswered("dhcp-name.lan.example")) << "the lease is gone";
  settings.set("sessKeys", "1");
  settings.set("admin_pwd", "secret12");
  EXPECT_TRUE(hostAnswered("rebound.example")) << "with logins and a password any name";
}

} // namespace
