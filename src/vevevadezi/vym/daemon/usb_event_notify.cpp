#include "vevevadezi/vym/daemon/usb_event_notify.h"

#include <mutex>
#include <string.h>
#include <string>

#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::daemon {

namespace {

constexpr int kMaxPort = 20;

std::string fieldText(const char *field, size_t size) {
  return std::string(field, strnlen(field, size));
}

} // namespace

void notifyUsbRowEvent(uint32_t bits, int row) {
  if (row < 0 || row >= usbsrv::kUsbTableRows)
    return;
  int port = 0;
  std::string manufacturer, product, serial;
  {
    usbsrv::UsbDeviceTable &table = usbsrv::usbDeviceTable();
    std::lock_guard<std::mutex> guard(table.tableLock);
    const usbsrv::UsbDeviceEntry &e = table.rows[row];
    port = e.port;
    manufacturer = fieldText(e.manufacturer, sizeof e.manufacturer);
    product = fieldText(e.product, sizeof e.product);
    serial = fieldText(e.serial, sizeof e.serial);
  }
  if (port < 1 || port > kMaxPort)
    return;
  notify::NotifyTexts texts;
  texts.manufacturer = manufacturer.c_str();
  texts.product = product.c_str();
  texts.serial = serial.c_str();
  // The table lock is free again: the post may wait for room in the task's
  // pipe while the task's reports read the table.
  if (notify::notifyQueue(bits, port, texts))
    notify::postNotifyEvent(bits);
}

void UsbEventNotifier::onDeviceAttached(int row) {
  usbsrv::standInUsbTableHooks().onDeviceAttached(row);
  notifyUsbRowEvent(notify::kEventPlugged, row);
}

void UsbEventNotifier::onDeviceRemoved(int row) {
  usbsrv::standInUsbTableHooks().onDeviceRemoved(row);
  notifyUsbRowEvent(notify::kEventUnplugged, row);
}

int UsbEventNotifier::revoke(int row) {
  return usbsrv::standInUsbTableHooks().revoke(row);
}

int UsbEventNotifier::ownerAddress(int row, uint8_t *out, int size) {
  return usbsrv::standInUsbTableHooks().ownerAddress(row, out, size);
}

void UsbEventNotifier::onDeviceConnected(int row, const char *name) {
  usbsrv::standInUsbTableHooks().onDeviceConnected(row, name);
}

void UsbEventNotifier::onDeviceReleased(int row) {
  usbsrv::standInUsbTableHooks().onDeviceReleased(row);
}

void UsbEventNotifier::switchPortOff(int row, int ticks) {
  usbsrv::standInUsbTableHooks().switchPortOff(row, ticks);
}

} // namespace vym::daemon
