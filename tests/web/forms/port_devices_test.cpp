// The devices on each USB port as the access page lists them, from the
// device table filled by a scan of the simulated USB host.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "../pages/page_fakes.h"
#include "support/usb_table_fixture.h"
#include "vevevadezi/sim/usb_models.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/port_devices.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

using namespace vym::web;
using namespace vym::web::testing;
using namespace vym::usbsrv;

namespace {

class PortDevicesTest : public UsbTableTest {
protected:
  void SetUp() override {
    UsbTableTest::SetUp();
    savedPorts = vym::config::productInfo().usb_ports_phy;
    vym::config::productInfo().usb_ports_phy = 4;
    vym::params::paramAs<vym::params::IntParam>(params->findIncludingHidden("sw_features"))
        ->setValue(static_cast<int32_t>(kFeatureAccessControl));
    registry = std::make_unique<PageRegistry>(kDevicePages, kDevicePageCount, *params);
  }
  void TearDown() override {
    vym::config::productInfo().usb_ports_phy = savedPorts;
    UsbTableTest::TearDown();
  }
  std::unique_ptr<FakeRequest> devaccRequest() {
    auto r = std::make_unique<FakeRequest>();
    r->page = registry->findPage("/security/devacc.html");
    EXPECT_EQ(1, devaccPage(*r, FormContext{*params, *registry}));
    return r;
  }
  static std::string idsOf(int row) {
    char text[16];
    const UsbDeviceEntry &e = usbDeviceTable().rows[row];
    snprintf(text, sizeof text, "%04x:%04x ", static_cast<unsigned>(e.vendorId),
             static_cast<unsigned>(e.productId));
    return text;
  }

  uint32_t savedPorts = 0;
  std::unique_ptr<PageRegistry> registry;
};

TEST_F(PortDevicesTest, EveryDeviceOfAPortInRowOrder) {
  // Port 2 on both buses, port 3 on bus 1.
  ASSERT_GT(sim->plug(vym::sim::makeSimLoopbackDevice("A"), 1, "1.2"), 0);
  ASSERT_GT(sim->plug(vym::sim::makeSimIsoDevice("B"), 2, "1.2"), 0);
  ASSERT_GT(sim->plug(vym::sim::makeSimHidDevice("C"), 1, "1.3"), 0);
  ASSERT_EQ(3, rescanUsbDevices());
  int a = rowOf("1.2", 1), b = rowOf("1.2", 2), c = rowOf("1.3", 1);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  EXPECT_EQ("fff0:0001 ", idsOf(a));
  ASSERT_NE(idsOf(a), idsOf(b));

  auto r = devaccRequest();
  ASSERT_NE(nullptr, r->store.find("VendProds_2"));
  EXPECT_EQ(a < b ? idsOf(a) + idsOf(b) : idsOf(b) + idsOf(a), r->store.find("VendProds_2"));
  ASSERT_NE(nullptr, r->store.find("VendProds_3"));
  EXPECT_EQ(idsOf(c), r->store.find("VendProds_3"));
  EXPECT_EQ(nullptr, r->store.find("VendProds_1")) << "a port without a device has no variable";
  EXPECT_EQ(nullptr, r->store.find("VendProds_4"));
}

TEST_F(PortDevicesTest, UnpluggedDevicesAreNotListed) {
  ASSERT_GT(sim->plug(vym::sim::makeSimLoopbackDevice("A"), 1, "1.2"), 0);
  ASSERT_GT(sim->plug(vym::sim::makeSimHidDevice("C"), 2, "1.2"), 0);
  ASSERT_EQ(2, rescanUsbDevices());
  int kept = rowOf("1.2", 2);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(sim->unplug(1, "1.2"));
  rescanUsbDevices(); // the row is kept as gone for a while
  EXPECT_EQ(idsOf(kept), portVendorProducts(2));
  EXPECT_EQ("", portVendorProducts(1));
}

} // namespace
