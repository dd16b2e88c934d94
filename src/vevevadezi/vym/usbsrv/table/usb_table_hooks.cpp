#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

namespace {

constexpr size_t kMaxCalls = 256;

// Stored with release and loaded with acquire, so a caller that sees the pointer also sees the
// hooks object as it was set up before setUsbTableHooks.
std::atomic<UsbTableHooks *> installedTableHooks{nullptr};

// A row's values for its parameters, copied under the table lock.
struct RowTexts {
  int port = 0;
  int vendorId = 0;
  int productId = 0;
  std::string manufacturer, product, serial;
};

bool rowTexts(int row, RowTexts *out) {
  UsbRowSnapshot e;
  if (!usbRowSnapshot(row, &e))
    return false;
  out->port = e.port;
  out->vendorId = e.vendorId;
  out->productId = e.productId;
  out->manufacturer = e.manufacturerText();
  out->product = e.productText();
  out->serial = e.serialText();
  // Rows whose port is outside 1 to kMaxBoxPorts get no parameters.
  return out->port >= 1 && out->port <= kMaxBoxPorts;
}

// Device strings become one-line parameter texts: control characters go.
std::string orQuestionMark(const std::string &text) {
  std::string clean = text::withoutControlCharacters(text);
  // A string that is empty, or made only of control characters, shows as "?".
  return clean.empty() ? "?" : clean;
}

std::string hex4(int value) {
  char buf[16];
  // Masked to 16 bits: 0x1d6b gives "1d6b" and -1 gives "ffff".
  snprintf(buf, sizeof buf, "%04x", value & 0xffff);
  return buf;
}

} // namespace

UsbTableHooks &usbTableHooks() {
  UsbTableHooks *h = installedTableHooks.load(std::memory_order_acquire);
  return h != nullptr ? *h : standInUsbTableHooks();
}

void setUsbTableHooks(UsbTableHooks *hooks) {
  installedTableHooks.store(hooks, std::memory_order_release);
}

bool usbTableHooksInstalled() {
  return installedTableHooks.load(std::memory_order_acquire) != nullptr;
}

void writeDeviceParamsAttached(int row) {
  RowTexts r;
  if (!rowTexts(row, &r))
    return;
  UsbParams &p = usbParams();
  // Parameters are numbered from 1, so row 0 writes usb_manu_1 and the rest of that set.
  int n = row + 1;
  p.setDeviceParam("usb_manu_", n, orQuestionMark(r.manufacturer));
  p.setDeviceParam("usb_prod_", n, orQuestionMark(r.product));
  p.setDeviceParam("usb_sern_", n, orQuestionMark(r.serial));
  p.setDeviceParam("usb_slot_", n, std::to_string(r.port));
  p.setDeviceParam("usb_vendid_", n, hex4(r.vendorId));
  p.setDeviceParam("usb_prodid_", n, hex4(r.productId));
  p.setDeviceParam("usb_owner_", n, "Available");
}

void writeDeviceParamsRemoved(int row) {
  RowTexts r;
  if (!rowTexts(row, &r))
    return;
  UsbParams &p = usbParams();
  int n = row + 1;
  // Writes placeholder texts for a vacated row and clears both ids to empty strings.
  p.setDeviceParam("usb_manu_", n, "-");
  p.setDeviceParam("usb_prod_", n, "-");
  p.setDeviceParam("usb_sern_", n, "-");
  p.setDeviceParam("usb_slot_", n, "0");
  p.setDeviceParam("usb_vendid_", n, "");
  p.setDeviceParam("usb_prodid_", n, "");
  p.setDeviceParam("usb_owner_", n, "-");
}

StandInUsbTableHooks &standInUsbTableHooks() {
  // Allocated once and never deleted, so the reference stays valid until the process ends,
  // including during static destruction.
  static StandInUsbTableHooks *h = new StandInUsbTableHooks;
  return *h;
}

void StandInUsbTableHooks::note(Kind kind, int row) {
  std::lock_guard<std::mutex> guard(lock_);
  // The log keeps the newest kMaxCalls entries and drops the oldest first.
  if (calls_.size() >= kMaxCalls)
    calls_.erase(calls_.begin());
  calls_.push_back({kind, row});
}

void StandInUsbTableHooks::onDeviceAttached(int row) {
  note(Attached, row);
  writeDeviceParamsAttached(row);
}

void StandInUsbTableHooks::onDeviceRemoved(int row) {
  note(Removed, row);
  writeDeviceParamsRemoved(row);
}

// The call is recorded and then the row is revoked; the result is whatever revokeUsbRow returns.
int StandInUsbTableHooks::revoke(int row) {
  note(Revoked, row);
  return revokeUsbRow(row);
}

int StandInUsbTableHooks::ownerAddress(int row, uint8_t *out, int size) {
  return usbRowOwnerAddress(row, out, size);
}

void StandInUsbTableHooks::onDeviceConnected(int row, const char *) {
  note(Connected, row);
}

void StandInUsbTableHooks::onDeviceReleased(int row) {
  note(Released, row);
}

void StandInUsbTableHooks::switchPortOff(int row, int) {
  note(PortOff, row);
}

std::vector<StandInUsbTableHooks::Call> StandInUsbTableHooks::calls() {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

void StandInUsbTableHooks::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

} // namespace vym::usbsrv
