#include "vevevadezi/vym/usbsrv/usb_params.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string.h>

namespace {

constexpr int kMaxDeviceRows = 40;

// The per-device families and their catalogue defaults.
struct Family {
  const char *name;
  const char *initial;
};
const Family kFamilies[] = {{"usb_manu_", "-"},  {"usb_prod_", "-"},  {"usb_sern_", "-"}, {"usb_slot_", "0"},
                            {"usb_vendid_", ""}, {"usb_prodid_", ""}, {"usb_owner_", "-"}};

const Family *findFamily(const char *name) {
  for (const Family &f : kFamilies)
    if (strcmp(f.name, name) == 0)
      return &f;
  return nullptr;
}

struct Store {
  std::mutex lock;
  bool hid = true;
  int visibleRows = kMaxDeviceRows;
  std::map<std::string, std::string> values;
};

Store &store() {
  static Store *s = new Store;
  return *s;
}

std::atomic<UsbParams *> current{nullptr};

} // namespace

UsbParams &usbParams() {
  UsbParams *p = current.load(std::memory_order_acquire);
  return p != nullptr ? *p : standInUsbParams();
}

void setUsbParams(UsbParams *params) {
  current.store(params, std::memory_order_release);
}

StandInUsbParams &standInUsbParams() {
  static StandInUsbParams *p = new StandInUsbParams;
  return *p;
}

bool StandInUsbParams::hidEnabled() {
  std::lock_guard<std::mutex> guard(store().lock);
  return store().hid;
}

void StandInUsbParams::setHidEnabled(bool on) {
  std::lock_guard<std::mutex> guard(store().lock);
  store().hid = on;
}

void StandInUsbParams::setDeviceParam(const char *family, int number, const std::string &text) {
  if (findFamily(family) == nullptr || number < 1 || number > kMaxDeviceRows)
    return;
  std::lock_guard<std::mutex> guard(store().lock);
  store().values[family + std::to_string(number)] = text;
}

void StandInUsbParams::hideDeviceRowsAbove(int rows) {
  std::lock_guard<std::mutex> guard(store().lock);
  store().visibleRows = rows;
}

bool StandInUsbParams::deviceParam(const char *family, int number, std::string *text) {
  const Family *f = findFamily(family);
  std::lock_guard<std::mutex> guard(store().lock);
  if (f == nullptr || number < 1 || number > store().visibleRows)
    return false;
  auto it = store().values.find(family + std::to_string(number));
  *text = it != store().values.end() ? it->second : f->initial;
  return true;
}

void StandInUsbParams::reset() {
  std::lock_guard<std::mutex> guard(store().lock);
  store().hid = true;
  store().visibleRows = kMaxDeviceRows;
  store().values.clear();
}
