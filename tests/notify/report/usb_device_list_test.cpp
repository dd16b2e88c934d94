// The USB device list of status mails: the blocks of present and used rows,
// their parameters, and the port status lines.
#include "vevevadezi/vym/notify/report/usb_device_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/fake_settings.h"

using namespace vym::notify;

namespace {

std::vector<UsbListRow> twoRows() {
  return {{0, 1, false}, {3, 2, true}};
}

TEST(UsbDeviceListTest, RowsWithTheirParametersAndPortStatus) {
  FakeSettings s{{"kiv_tag_2", "scanner"},    {"usb_manu_1", "Acme"},
                 {"usb_prod_1", "Stick"},     {"usb_owner_1", "-"},
                 {"usb_manu_4", "Scan Co"},   {"usb_prod_4", "S-1"},
                 {"usb_sern_4", "X9"},        {"usb_owner_4", "pc1 (192.0.2.7)"},
                 {"kiv_accctrl_2", "keyids"}, {"kiv_sec_2", "on"},
                 {"kiv_accctrl_1", "---"}};
  setUsbRowsSource(twoRows);
  std::string list = usbDeviceList();
  setUsbRowsSource(nullptr);
  EXPECT_EQ("\r\n=== USB Devices ===================================================\r\n"
            "\r\n Port  1:\r\n ---------\r\n"
            " Manufacturer : Acme\r\n Product      : Stick\r\n Serial       : -\r\n"
            " Device status: -\r\n"
            "\r\n Port  2 \"scanner\":\r\n ---------\r\n"
            " Manufacturer : Scan Co\r\n Product      : S-1\r\n Serial       : X9\r\n"
            " Device status: Occupied by pc1 (192.0.2.7)\r\n"
            " Port status  : port key control set\r\n"
            "              : device allocation set\r\n"
            "              : data encryption set\r\n",
            list);
}

TEST(UsbDeviceListTest, WithoutTheUsbServerOnlyTheHeading) {
  EXPECT_EQ("\r\n=== USB Devices ===================================================\r\n", usbDeviceList());
}

} // namespace
