// "/info/usb": the port usage table (devices attached in the hundreds,
// clients connected below) comes first, one column per port of the product,
// then the USB server's device table.
#include <gtest/gtest.h>
#include <string>

#include "../pages/page_fakes.h"
#include "support/pipe_text.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/events/port_usage.h"
#include "vevevadezi/vym/web/streams/usb_info_page.h"

using vym::runtime::HtmlStream;

namespace {

TEST(UsbInfoPage, UsageTableOfEveryPortThenTheDeviceTable) {
  TempRoot root;
  root.makeDir("/sys/bus/usb/devices");
  vym::config::ProductInfo &product = vym::config::productInfo();
  uint32_t ports = product.usb_ports_phy;
  product.usb_ports_phy = 4;
  vym::usbsrv::clearPortUsage();
  vym::usbsrv::PortUsageState &usage = vym::usbsrv::portUsageState();
  usage.addDevice(0);
  usage.addUser(0);
  usage.addUser(0);
  usage.addDevice(3);
  usage.addUser(3);
  usage.addDevice(4); // a fifth port the product does not have

  vym::web::testing::FakeRequest request;
  int result = vym::web::usbInfoPage(request);
  ASSERT_GT(result, 0);
  EXPECT_EQ(HtmlStream::kPipeReadState, result & 0xff);
  EXPECT_EQ("text/html", request.contentType);
  std::string page = readAll(result >> 8);
  EXPECT_EQ(page.rfind("<TABLE BORDER=\"2\" WIDTH=\"100%\" CELLPADDING=\"2\"><tbody>\n"
                       "<tr><td>Devs/Slot<td>1<td>2<td>3<td>4</tr>\n"
                       "<tr><td>attached<td>1<td>0<td>0<td>1</tr>\n"
                       "<tr><td>connected<td>2<td>0<td>0<td>1</tr></tbody></TABLE><br>\n",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("<h4> Population:"), std::string::npos) << "the device table follows: " << page;

  vym::usbsrv::clearPortUsage();
  product.usb_ports_phy = ports;
}

} // namespace
