// The addresses of the IPv6 page, read from the kernel's address list.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/web/forms/ipv6_page.h"

using namespace vym::web;

namespace {

TEST(Ipv6AddressList, ListsTheAddressesOfTheDeviceOnly) {
  std::string list = "fe80000000000000021122fffe334455 02 40 20 80     eth0\n"
                     "00000000000000000000000000000001 01 80 10 80       lo\n"
                     "20010db8000000000000000000000005 02 40 00 80     eth0\n"
                     "20010db8000000000000000000000006 03 40 00 80   eth0.5\n"
                     "short line eth0\n"
                     "\n"
                     "2001zzb8000000000000000000000007 02 40 00 80     eth0\n"
                     "20010db8000000000000000000000008 02 40 00 80     eth00\n";
  FILE *file = fmemopen(list.data(), list.size(), "r");
  ASSERT_NE(nullptr, file);
  VariableStore vars;
  EXPECT_EQ(2, listIpv6Addresses(file, "eth0", vars));
  fclose(file);
  EXPECT_STREQ("fe80::211:22ff:fe33:4455", vars.find("ipv6_addrlist_0"));
  EXPECT_STREQ("2001:db8::5", vars.find("ipv6_addrlist_1"));
  EXPECT_EQ(nullptr, vars.find("ipv6_addrlist_2"));
  EXPECT_EQ(2, vars.getCounter("ipv6_addrlist_"));
}

TEST(Ipv6AddressList, AnEmptyListCountsNone) {
  char empty[1] = "";
  FILE *file = fmemopen(empty, 0, "r");
  ASSERT_NE(nullptr, file);
  VariableStore vars;
  EXPECT_EQ(0, listIpv6Addresses(file, "eth0", vars));
  fclose(file);
  EXPECT_EQ(0, vars.getCounter("ipv6_addrlist_"));
}

} // namespace
