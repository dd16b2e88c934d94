// The IP filter at the daemon's start: the rules a crashed run left in INPUT
// (no stop flushed them) are gone once the daemon runs, IPv4 and IPv6,
// whether the start builds a filter (protection on), builds none (protection
// off) or takes a link-local address for want of one (no filter is built
// then).
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "box_harness.h"
#include "input_rules.h"

namespace {

// Runs the daemon after leaving a DROP rule in each INPUT chain of the box,
// as a run that crashed with its protection on would.
const std::vector<std::string> kLeftoverWrapper = {
    "/bin/sh", "-c",
    "/usr/sbin/iptables-legacy -A INPUT -s 203.0.113.5/32 -j DROP && "
    "/usr/sbin/ip6tables-legacy -A INPUT -s 2001:db8::5/128 -j DROP && exec \"$0\""};

TEST(IpFilterStartBox, TheRulesACrashedRunLeftGoAtTheStart) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> params;
    const char *rules;
    const char *rules6;
  };
  const Case cases[] = {
      {"protection on",
       {{"protection", "on"},
        {"protection_test", "off"},
        {"protection_level", "protec_kiv"},
        {"ip_filter_1", "192.0.2.1"},
        {"ip_filter_on_1", "on"},
        {"hw_filter_1", "02:00:5e:10:20:30"},
        {"hw_filter_on_1", "on"}},
       "-A INPUT -s 192.0.2.1/32 -j ACCEPT\n"
       "-A INPUT -m mac --mac-source 02:00:5e:10:20:30 -j ACCEPT\n"
       "-A INPUT -p tcp -m multiport --dports 9200,9443 -j DROP\n",
       "-A INPUT -m mac --mac-source 02:00:5e:10:20:30 -j ACCEPT\n"
       "-A INPUT -p tcp -m multiport --dports 9200,9443 -j DROP\n"},
      {"protection off",
       {{"protection", "off"}, {"ip_filter_1", "192.0.2.1"}, {"ip_filter_on_1", "on"}},
       "",
       ""},
      {"a link-local address",
       {{"ip_addr", ""},
        {"ip_auto", "off"},
        {"protection", "on"},
        {"protection_test", "off"},
        {"ip_filter_1", "192.0.2.1"},
        {"ip_filter_on_1", "on"}},
       "",
       ""},
  };
  for (const Case &c : cases) {
    FixtureCopy fixture("plain");
    fixture.setParams(c.params);
    ASSERT_EQ(fixture.error(), "") << c.name;
    Box box;
    BoxOptions options;
    options.fixture = fixture.path();
    options.wrapper = kLeftoverWrapper;
    ASSERT_TRUE(box.start(options)) << c.name << "\n" << box.startOutput();
    // The banner shows the wrapper's leftovers in place; the filter is set
    // up after it, with the addresses: wait until the chains hold what they
    // should (an empty chain too then means the daemon has flushed it).
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << c.name << "\n" << box.logTail();
    box.waitFor(
        [&] {
          return inputRules(box, "iptables-legacy-save") == c.rules &&
                 inputRules(box, "ip6tables-legacy-save") == c.rules6;
        },
        kBannerMs);
    EXPECT_EQ(inputRules(box, "iptables-legacy-save"), c.rules) << c.name;
    EXPECT_EQ(inputRules(box, "ip6tables-legacy-save"), c.rules6) << c.name;
    if (::testing::Test::HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
}

} // namespace
