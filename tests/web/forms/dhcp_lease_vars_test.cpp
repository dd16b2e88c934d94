// The DHCP lease on the IPv4 page.
#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "support/fake_ticks.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/web/forms/dhcp_lease_vars.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

class LeaseTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    fakeTicks = 5000;
    vym::runtime::resetTickClockForTesting(nullptr, fakeTickSource);
    vym::runtime::tickCount(); // the zero point
  }
  void TearDown() override {
    vym::netsvc::dhcpLeaseTick = 0;
    vym::netsvc::dhcpLeaseSeconds = -1;
    vym::runtime::resetTickClockForTesting(nullptr, nullptr);
    FormTest::TearDown();
  }
  static std::string shown(FakeRequest &r, const char *name) {
    const char *v = r.store.find(name);
    return v != nullptr ? v : "<none>";
  }
};

TEST_F(LeaseTest, Ipv4PageShowsTheLeaseWhileDhcpHoldsOne) {
  constexpr int64_t kDay = 86400 * 100;
  struct Case {
    const char *name;
    const char *dhcp;
    int64_t leaseTick; // when the lease was acknowledged
    int32_t seconds;
    int64_t now;
    const char *have;
    const char *lease;
    const char *got;
  } cases[] = {
      {"one day lease, got 90 minutes ago", "on", 100, 86400, 100 + 90 * 6000, "1", "  1/00/00", "  0/01/30"},
      {"days, hours and minutes", "on", 1, 2 * 86400 + 3 * 3600 + 4 * 60 + 59, 1 + 3 * kDay + 7 * 360000, "1",
       "  2/03/04", "  3/07/00"},
      {"infinite lease", "on", 50, 0, 50 + 6000, "1", kInfiniteLease, "  0/00/01"},
      {"lease time not known", "on", 50, -1, 50, "1", "<none>", "  0/00/00"},
      {"no lease yet", "on", 0, 3600, 1000, "<none>", "<none>", "<none>"},
      {"dhcp switched off", "off", 100, 3600, 1000, "<none>", "<none>", "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1, table->findIncludingHidden("ip_dhcp")->store(c.dhcp, -1));
    vym::netsvc::dhcpLeaseTick = c.leaseTick;
    vym::netsvc::dhcpLeaseSeconds = c.seconds;
    fakeTicks = 5000 + c.now;
    auto r = request("/network/ipv4.html", "");
    ASSERT_EQ(1, ipv4Page(*r, context()));
    EXPECT_EQ(c.have, shown(*r, "DhcpHaveLease"));
    EXPECT_EQ(c.lease, shown(*r, "DhcpLease"));
    EXPECT_EQ(c.got, shown(*r, "DhcpGotLease"));
  }
}

TEST_F(LeaseTest, LeaseIsShownAfterAStoredFormToo) {
  vym::netsvc::dhcpLeaseTick = 10;
  vym::netsvc::dhcpLeaseSeconds = 600;
  ASSERT_EQ(1, table->findIncludingHidden("ip_dhcp")->store("on", -1));
  auto r = request("/network/ipv4.html", "action=set&cpuLoadPoll=7");
  ASSERT_EQ(1, ipv4Page(*r, context()));
  EXPECT_EQ("  0/00/10", shown(*r, "DhcpLease"));
}

} // namespace
