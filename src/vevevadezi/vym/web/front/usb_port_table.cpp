#include "vevevadezi/vym/web/front/usb_port_table.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

constexpr const char *kNoDevice = "No device connected";
constexpr const char *kPortOff = "Port deactivated";
constexpr const char *kAvailable = "Available";
constexpr const char *kOccupiedBy = "Occupied by %s";
constexpr const char *kEmptyText = "&ndash;";

// A device row as the table held it when the page was made.
struct DeviceRow {
  int row;
  int port;
  bool inUse;
  unsigned vendorId;
  unsigned productId;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

std::vector<DeviceRow> plugged(int ports) {
  std::vector<DeviceRow> rows;
  for (const usbsrv::UsbRowSnapshot &d : usbsrv::usbTableSnapshot()) {
    if (!d.listed() || d.port < 1 || d.port > ports) {
      continue;
    }
    rows.push_back(DeviceRow{
        d.row, d.port, d.state == usbsrv::USB_ROW_IN_USE, static_cast<unsigned>(d.vendorId & 0xffff),
        static_cast<unsigned>(d.productId & 0xffff), d.manufacturerText(), d.productText(), d.serialText()});
  }
  return rows;
}

// A port's settings, looked up once for all the rows of the port.
struct PortSettings {
  std::string tag;
  std::string accessMode;
  bool off = false;
  bool secure = false;
  bool compressed = false;
  bool hasVlan = false;
  int vlan = 0;
  bool hasKey = false;
};

// One page's worth of table state.
class PortTable {
public:
  PortTable(PageRequest &request, const FormContext &form) : vars_(request.variables()), form_(form) {
    int dirLength = 0;
    std::string page = form.pages.currentPagePath(request.pageIndex(), &dirLength);
    tagRows_ = page == "/start.html" || page == "/security/encrypt.html";
    devacc_ = page == "/security/devacc.html";
    const char *adm = vars_.find("SessAdm");
    admin_ = adm != nullptr && strcmp(adm, "1") == 0;
    ports_ = static_cast<int>(config::productInfo().usb_ports_phy);
    compression_ = config::productHas(config::kFeatureCompression);
  }

  void fill() {
    std::vector<DeviceRow> rows = plugged(ports_);
    int listed = 0;
    for (int port = 1; port <= ports_; ++port) {
      std::vector<const DeviceRow *> here;
      for (const DeviceRow &r : rows) {
        if (r.port == port) {
          here.push_back(&r);
        }
      }
      listed += static_cast<int>(here.size());
      portRows(port, here);
    }
    vars_.setVar("UTAB#", std::to_string(row_).c_str());
    vars_.setVar("USB_MAXDEVS", std::to_string(usbsrv::usbDeviceTable().usbTableSize.load()).c_str());
    vars_.setVar("USB_PLUGGED", std::to_string(listed).c_str());
  }

private:
  std::string portText(const char *family, int port) const {
    const params::Param *p = form_.table.find(family, static_cast<int>(strlen(family)), port);
    return p != nullptr ? p->fileText() : std::string();
  }
  bool portOn(const char *family, int port) const {
    const params::Param *p = form_.table.find(family, static_cast<int>(strlen(family)), port);
    return p != nullptr && p->isOn();
  }
  int portInt(const char *family, int port, int missing) const {
    const auto *p =
        params::paramAs<params::IntParam>(form_.table.find(family, static_cast<int>(strlen(family)), port));
    return p != nullptr ? p->value() : missing;
  }

  PortSettings readPort(int port) const {
    PortSettings s;
    s.tag = portText("kiv_tag_", port);
    s.accessMode = portText("kiv_accctrl_", port);
    s.off = portOn("kiv_poff_", port);
    s.secure = portOn("kiv_sec_", port);
    s.compressed = compression_ && portOn("kiv_comp_", port);
    const params::Param *vlan = form_.table.find("kiv_2vlan_", 10, port);
    const auto *vlanNumber = params::paramAs<params::IntParam>(vlan);
    s.hasVlan = vlan != nullptr;
    s.vlan = vlanNumber != nullptr ? vlanNumber->value() : 0;
    s.hasKey = form_.table.find("kiv_keyval_", 11, port) != nullptr;
    return s;
  }

  void portRows(int port, const std::vector<const DeviceRow *> &devices) {
    const PortSettings settings = readPort(port);
    const std::string &tag = settings.tag;
    bool splitTag = tagRows_ && !tag.empty() && !devices.empty();
    int count = devices.empty() ? 1 : static_cast<int>(devices.size()) + (splitTag ? 1 : 0);
    int first = row_ + 1;
    bool hot = false;
    for (const DeviceRow *d : devices) {
      hot = hot || d->inUse;
    }
    if (splitTag) {
      beginRow(port, true, settings);
      emptyTexts(false);
    }
    if (devices.empty()) {
      beginRow(port, true, settings);
      emptyTexts(!devac());
      vars_.setIndexedVar("UTAB_devs_", row_, settings.off ? tr(kPortOff) : tr(kNoDevice));
    }
    for (const DeviceRow *d : devices) {
      beginRow(port, row_ + 1 == first, settings);
      deviceRow(*d, port, settings);
    }
    if (count > 1) {
      vars_.setIndexedVar("UTAB_succs_", first, "1");
      vars_.setIndexedVar("UTAB_succs_", row_, "0");
    }
    if (hot && admin_) {
      vars_.setIndexedVar("UTAB_hot_", first, "1");
    }
    slotHeader(port, settings, devices);
  }

  bool devac() const { return devacc_; }
  static const char *tr(const char *text) { return text::getmuText(text); }

  // A new row; the first row of a port carries the port's variables.
  void beginRow(int port, bool firstOfPort, const PortSettings &settings) {
    ++row_;
    vars_.setIndexedVar("UTAB_slotnr_", row_, std::to_string(port).c_str());
    if (port % 2 == 1) {
      vars_.setIndexedVar("UTAB_odd_", row_, "1");
    }
    if (firstOfPort) {
      portVariables(port, settings);
    }
  }

  void emptyTexts(bool productIsNoDevice) {
    vars_.setIndexedVar("UTAB_manu_", row_, kEmptyText);
    vars_.setIndexedVar("UTAB_prod_", row_, productIsNoDevice ? tr(kNoDevice) : kEmptyText);
    vars_.setIndexedVar("UTAB_sern_", row_, kEmptyText);
  }

  void portVariables(int port, const PortSettings &settings) {
    vars_.setIndexedVar("UTAB_slot_", row_, std::to_string(port).c_str());
    if (settings.off) {
      vars_.setIndexedVar("UTAB_poff_", row_, "1");
    }
    if (settings.secure) {
      vars_.setIndexedVar("UTAB_sec_", row_, "1");
    }
    if (settings.compressed) {
      vars_.setIndexedVar("UTAB_comp_", row_, "1");
    }
    if (!settings.tag.empty()) {
      setText("UTAB_tag_", settings.tag);
    }
    if (settings.hasVlan) {
      int vlan = settings.vlan;
      if (vlan < 1) {
        vars_.setIndexedVar("UTAB_VLan_", row_, "&lowast;");
      } else if (vlan > ports_) {
        vars_.setIndexedVar("UTAB_VLan_", row_, "&mdash;");
      } else {
        vars_.setIndexedVarf("UTAB_VLan_", row_, "%d:%d", vlan, portInt("ip4vlan_id_", vlan, -1));
      }
    }
    const std::string &mode = settings.accessMode;
    if (settings.hasKey && (mode == "key" || mode == "keyids")) {
      vars_.setIndexedVar("UTAB_key_", row_, "1");
    }
  }

  void setText(const char *name, const std::string &text) {
    vars_.setIndexedVar(name, row_, htmlEscaped(text.c_str()).c_str());
  }

  void deviceRow(const DeviceRow &d, int port, const PortSettings &settings) {
    setText("UTAB_manu_", d.manufacturer);
    setText("UTAB_prod_", d.product);
    setText("UTAB_sern_", d.serial);
    vars_.setIndexedVarf("UTAB_prodID_", row_, "%04x", d.productId);
    vars_.setIndexedVarf("UTAB_vendID_", row_, "%04x", d.vendorId);
    const std::string &mode = settings.accessMode;
    if (mode == "ids" || mode == "keyids") {
      vars_.setIndexedVar(usbsrv::checkVendProdIds(d.row, port) ? "UTAB_chain_" : "UTAB_chainred_", row_,
                          "1");
    }
    vars_.setIndexedVar("UTAB_devs_", row_, ownerText(d, settings).c_str());
  }

  // The row's owner: the client's text kept in `usb_owner_<row>` while the
  // device is in use, else "Available" or what the parameter says. A row in
  // use whose parameter was not yet written names the client's address.
  std::string ownerText(const DeviceRow &d, const PortSettings &settings) const {
    if (settings.off) {
      return tr(kPortOff);
    }
    const params::Param *owner = form_.table.find("usb_owner_", 10, d.row + 1);
    std::string text = owner != nullptr ? owner->fileText() : std::string();
    bool named = !text.empty() && text != kAvailable && text != "-";
    if (!d.inUse) {
      return text == kAvailable ? tr(kAvailable) : htmlEscaped(text.c_str());
    }
    std::string shown = named ? htmlEscaped(text.c_str()) : clientAddress(d.row);
    std::string format = tr(kOccupiedBy);
    size_t at = format.find("%s");
    return at == std::string::npos ? format : format.replace(at, 2, shown);
  }

  static std::string clientAddress(int row) {
    uint8_t address[16] = {};
    if (usbsrv::usbRowOwnerAddress(row, address, sizeof address) != 9) {
      return "?";
    }
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address[5], address[6], address[7], address[8]);
    return text;
  }

  void slotHeader(int port, const PortSettings &settings, const std::vector<const DeviceRow *> &devices) {
    std::string header;
    if (settings.off) {
      header = tr(kPortOff);
    } else if (!settings.tag.empty()) {
      header = htmlEscaped(settings.tag.c_str());
    } else if (!devices.empty()) {
      header = htmlEscaped(devices.front()->product.c_str());
    } else {
      header = tr(kNoDevice);
    }
    vars_.setIndexedVar("SLOTHDR_", port, header.c_str());
  }

  VariableStore &vars_;
  const FormContext &form_;
  bool tagRows_ = false;
  bool devacc_ = false;
  bool admin_ = false;
  bool compression_ = false;
  int ports_ = 0;
  int row_ = 0;
};

} // namespace

int usbPortTable(PageRequest &request, const FormContext &form) {
  PortTable(request, form).fill();
  return 1;
}

} // namespace vym::web
