#include "vevevadezi/vym/web/forms/port_devices.h"

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::web {

std::string portVendorProducts(int port) {
  std::string ids;
  for (const usbsrv::UsbRowSnapshot &device : usbsrv::usbTableSnapshot()) {
    if (device.listed() && device.port == port) {
      text::appendf(ids, "%04x:%04x ", static_cast<unsigned>(device.vendorId & 0xffff),
                    static_cast<unsigned>(device.productId & 0xffff));
    }
  }
  return ids;
}

void setVendProdVars(VariableStore &vars) {
  int ports = config::productInfo().usb_ports_phy;
  for (int port = 1; port <= ports; ++port) {
    std::string ids = portVendorProducts(port);
    if (!ids.empty()) {
      vars.setIndexedVar("VendProds_", port, ids.c_str());
    }
  }
}

} // namespace vym::web
