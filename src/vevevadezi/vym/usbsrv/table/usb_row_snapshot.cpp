/*
 * Copies rows of the shared device table into standalone UsbRowSnapshot values under the table's
 * lock. Callers can then read a row's fields and strings without holding that lock.
 */
#include <mutex>
#include <string.h>

#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

// Takes the field up to its first NUL, or all size bytes when it has none, so a full field never
// reads past its end.
std::string fieldText(const char *field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Under the table lock.
void copyRow(const UsbDeviceEntry &e, int row, UsbRowSnapshot *out) {
  // Assigning through the base reference copies only the sysfs record part of the entry; the row's
  // own fields follow one by one.
  static_cast<UsbSysfsRecord &>(*out) = e;
  out->row = row;
  out->state = e.state.load();
  out->goneTick = e.goneTick;
  out->configCount = e.configCount;
  out->interfaceCount = e.interfaceCount;
  out->video = e.videoDevice != 0;
  memcpy(out->inEndpoints, e.inEndpoints, sizeof out->inEndpoints);
  memcpy(out->outEndpoints, e.outEndpoints, sizeof out->outEndpoints);
}

} // namespace

std::string UsbRowSnapshot::manufacturerText() const {
  return fieldText(manufacturer, sizeof manufacturer);
}

std::string UsbRowSnapshot::productText() const {
  return fieldText(product, sizeof product);
}

std::string UsbRowSnapshot::serialText() const {
  return fieldText(serial, sizeof serial);
}

bool usbRowSnapshot(int row, UsbRowSnapshot *out) {
  if (row < 0 || row >= kUsbTableRows)
    return false;
  UsbDeviceTable &t = usbDeviceTable();
  std::lock_guard<std::mutex> guard(t.tableLock);
  copyRow(t.rows[row], row, out);
  return true;
}

std::vector<UsbRowSnapshot> usbTableSnapshot() {
  UsbDeviceTable &t = usbDeviceTable();
  std::vector<UsbRowSnapshot> rows;
  std::lock_guard<std::mutex> guard(t.tableLock);
  int size = t.usbTableSize.load();
  // The loop is bounded by both the live size and kUsbTableRows. Free rows are skipped, so a
  // vector index need not match the row number it holds.
  for (int row = 0; row < size && row < kUsbTableRows; ++row) {
    if (t.rows[row].state.load() == USB_ROW_FREE)
      continue;
    rows.emplace_back();
    copyRow(t.rows[row], row, &rows.back());
  }
  return rows;
}

} // namespace vym::usbsrv
