// The four device hooks: per-device parameters, Notify events, port LEDs and
// relay events.
#include "vevevadezi/vym/usbsrv/device_events.h"

#include <mutex>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/board/card_reader.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/events/port_usage.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

namespace {

// A row's port and texts, copied under the table lock.
struct RowInfo {
  int port = 0;
  std::string manufacturer, product, serial;
};

std::string field(const char *text, size_t size) {
  return std::string(text, strnlen(text, size));
}

// False when the row is outside the table or its port outside 1 to
// usb_ports_phy: the hooks then do nothing at all.
bool rowInfo(int row, RowInfo *out) {
  if (row < 0 || row >= kUsbTableRows)
    return false;
  {
    UsbDeviceTable &t = usbDeviceTable();
    std::lock_guard<std::mutex> guard(t.tableLock);
    const UsbDeviceEntry &e = t.rows[row];
    out->port = e.port;
    out->manufacturer = field(e.manufacturer, sizeof e.manufacturer);
    out->product = field(e.product, sizeof e.product);
    out->serial = field(e.serial, sizeof e.serial);
  }
  int ports = static_cast<int>(config::productInfo().usb_ports_phy);
  return out->port >= 1 && out->port <= ports && out->port <= kUsbPorts;
}

void queueEvent(uint32_t bits, const RowInfo &r, const char *peer) {
  notify::NotifyTexts texts;
  texts.manufacturer = r.manufacturer.c_str();
  texts.product = r.product.c_str();
  texts.serial = r.serial.c_str();
  texts.peer = peer;
  if (notify::notifyQueue(bits, r.port, texts))
    notify::postNotifyEvent(bits);
}

params::Param *deviceParam(const char *family, int row) {
  params::ParamTable *t = params::paramTable();
  return t != nullptr ? t->find(family, static_cast<int>(strlen(family)), row + 1) : nullptr;
}

// The owner text of a row ("- ? -" when the parameter is missing).
std::string ownerText(int row) {
  params::Param *p = deviceParam("usb_owner_", row);
  return p != nullptr ? p->toText() : "- ? -";
}

bool perPortLeds() {
  return config::productTraits(config::productInfo().product_id).perPortLeds;
}

bool hasBeeper() {
  params::ParamTable *t = params::paramTable();
  params::Param *p = t != nullptr ? t->find("sw_features") : nullptr;
  const params::IntParam *f = params::paramAs<params::IntParam>(p);
  return f != nullptr && (static_cast<uint32_t>(f->value()) & config::kFeatureBeeper) != 0;
}

int powerOffTenths(int port) {
  params::ParamTable *t = params::paramTable();
  const params::IntParam *p =
      params::paramAs<params::IntParam>(t != nullptr ? t->find("kiv_poffdura_", 13, port) : nullptr);
  return p != nullptr ? p->value() : 0;
}

// The network LED shows the address state again once nothing is in use.
void showAddressState() {
  params::ParamTable *t = params::paramTable();
  params::Param *p = t != nullptr ? t->find("ip_addr") : nullptr;
  net::SockAddress address;
  bool ok =
      p != nullptr && address.initText(p->toText().c_str()) && address.isSet() && !address.isLinkLocal();
  if (ok)
    board::gpioDevice().showAddressOk();
  else
    board::gpioDevice().showAddressMissing();
}

// The owner text of a connect: "name (address)", or the address alone.
std::string ownerOfConnect(int row, const char *name) {
  char inUse[8] = "";
  char address[32] = "";
  if (getUsbDeviceText(row, 5, inUse, sizeof inUse) <= 0 ||
      getUsbDeviceText(row, 4, address, sizeof address) <= 0)
    return std::string();
  // The name comes from the client: no control characters reach the
  // parameter (it is one line of the listings and mails).
  std::string owner = name != nullptr ? text::withoutControlCharacters(name) : std::string();
  return owner.empty() ? address : owner + " (" + address + ")";
}

} // namespace

DeviceEventHooks &deviceEventHooks() {
  static DeviceEventHooks *hooks = new DeviceEventHooks;
  return *hooks;
}

void DeviceEventHooks::onDeviceAttached(int row) {
  RowInfo r;
  if (!rowInfo(row, &r))
    return;
  queueEvent(notify::kEventPlugged, r, nullptr);
  // The card reader's port: its parameters and LED are the supervisor's.
  if (board::isCardReaderPort(r.port)) {
    portUsageState().setAttached(row, RowAttach::EventOnly);
    return;
  }
  portUsageState().setAttached(row, RowAttach::Full);
  if (perPortLeds()) {
    int index = r.port - 1;
    if (portUsageState().addDevice(index) == 100)
      board::gpioDevice().setPortLed(index, 1, 0);
    if (hasBeeper())
      board::gpioDevice().beep(0);
  }
  writeDeviceParamsAttached(row);
  notify::handleRelayEvent(notify::usbRelayEvent(notify::kRelayUsbAttach, r.port));
}

void DeviceEventHooks::onDeviceRemoved(int row) {
  RowInfo r;
  if (row < 0 || row >= kUsbTableRows)
    return;
  // Only what attach did is undone: rows never attached (descriptors that
  // failed) and the card reader's port get no counters or parameters.
  RowAttach attached = portUsageState().takeAttached(row);
  if (attached == RowAttach::None || !rowInfo(row, &r))
    return;
  queueEvent(notify::kEventUnplugged, r, nullptr);
  if (attached == RowAttach::EventOnly)
    return;
  if (perPortLeds()) {
    int index = r.port - 1;
    if (portUsageState().removeDevice(index) == 0)
      board::gpioDevice().setPortLed(index, 0, 0);
  }
  writeDeviceParamsRemoved(row);
  notify::handleRelayEvent(notify::usbRelayEvent(notify::kRelayUsbRemove, r.port));
}

int DeviceEventHooks::revoke(int row) {
  return revokeUsbRow(row);
}

int DeviceEventHooks::ownerAddress(int row, uint8_t *out, int size) {
  return usbRowOwnerAddress(row, out, size);
}

void DeviceEventHooks::onDeviceConnected(int row, const char *name) {
  RowInfo r;
  if (!rowInfo(row, &r))
    return;
  bool first = portUsageState().connect(row);
  if (first && perPortLeds()) {
    int index = r.port - 1;
    if (portUsageState().addUser(index) % 100 == 1)
      board::gpioDevice().setPortLed(index, 2, 0);
  } else if (first) {
    board::gpioDevice().setPortLed(0, 1, 0);
    portUsageState().addUserInUse();
  }
  std::string owner = ownerOfConnect(row, name);
  if (!owner.empty())
    usbParams().setDeviceParam("usb_owner_", row + 1, owner);
  std::string peer = ownerText(row);
  queueEvent(notify::kEventTaken, r, peer.c_str());
  notify::handleRelayEvent(notify::usbRelayEvent(notify::kRelayUsbConnect, r.port));
}

void DeviceEventHooks::onDeviceReleased(int row) {
  RowInfo r;
  if (!rowInfo(row, &r))
    return;
  // A second report of the same release (the owner's RELEASE_DEVICE, then its
  // disconnect) counts nothing again.
  bool wasConnected = portUsageState().release(row);
  if (perPortLeds()) {
    int index = r.port - 1;
    int32_t usage = wasConnected ? portUsageState().removeUser(index) : portUsageState().usage(index);
    if (usage % 100 == 0) {
      board::gpioDevice().setPortLed(index, usage != 0 ? 1 : 0, 0);
      int tenths = powerOffTenths(r.port);
      if (tenths != 0)
        usbsrv::switchPortOff(index, runtime::secondsToTicks(tenths) / 10);
    }
  } else if ((wasConnected ? portUsageState().removeUserInUse() : usersInUse()) == 0) {
    showAddressState();
  }
  std::string peer = ownerText(row);
  queueEvent(notify::kEventReleased, r, peer.c_str());
  // A row whose device is gone keeps "-": it is not available.
  if (portUsageState().attached(row) == RowAttach::Full)
    usbParams().setDeviceParam("usb_owner_", row + 1, "Available");
  notify::handleRelayEvent(notify::usbRelayEvent(notify::kRelayUsbRelease, r.port));
}

void DeviceEventHooks::switchPortOff(int row, int ticks) {
  RowInfo r;
  if (rowInfo(row, &r))
    usbsrv::switchPortOff(r.port - 1, ticks);
}

} // namespace vym::usbsrv
