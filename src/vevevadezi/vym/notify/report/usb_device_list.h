// The list of USB devices in status mails and the status reply: one block per
// device that is present or in use, with its tag, texts, owner and the port's
// access settings.
#pragma once

#include <string>
#include <vector>

namespace vym::notify {

// A device row as the USB server's table has it.
struct UsbListRow {
  int row = 0;  // from 0; its parameters are numbered from 1
  int port = 0; // the box port
  bool inUse = false;
};

// Where the rows come from: start-up installs the USB server's table; until
// then there are none.
using UsbRowsSource = std::vector<UsbListRow> (*)();
void setUsbRowsSource(UsbRowsSource source);
bool usbRowsSourceInstalled();

// The section, from the rows and the parameters (kiv_tag_<port>,
// usb_manu_/prod_/sern_/owner_<row + 1>, kiv_accctrl_<port>, kiv_sec_<port>).
std::string usbDeviceList();

} // namespace vym::notify
