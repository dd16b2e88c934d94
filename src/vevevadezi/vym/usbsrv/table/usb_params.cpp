#include "vevevadezi/vym/usbsrv/usb_params.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::usbsrv {

namespace {

class StoreUsbParams : public UsbParams {
public:
  bool hidEnabled() override {
    params::ParamTable *t = params::paramTable();
    params::Param *p = t != nullptr ? t->find("kiv_hid") : nullptr;
    return p == nullptr || p->isOn() != 0;
  }

  void setDeviceParam(const char *family, int number, const std::string &text) override {
    params::ParamTable *t = params::paramTable();
    params::Param *p = t != nullptr ? t->find(family, static_cast<int>(strlen(family)), number) : nullptr;
    if (p != nullptr && p->hasAnyFlag(params::ParamFlags::DeviceSlot))
      p->store(text.c_str(), static_cast<int>(text.size()));
  }

  void hideDeviceRowsAbove(int rows) override {
    params::ParamTable *t = params::paramTable();
    if (t == nullptr)
      return;
    for (int i = 0; i < t->count(); ++i) {
      params::Param *p = t->at(i);
      if (p == nullptr || !p->hasAnyFlag(params::ParamFlags::DeviceSlot))
        continue;
      // The row number the name ends in.
      const char *name = p->name();
      size_t end = strlen(name);
      size_t start = end;
      while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
      if (start < end && atoi(name + start) > rows)
        p->setHidden(true);
    }
  }
};

StoreUsbParams storeParams;
std::atomic<UsbParams *> installedUsbParams{nullptr};

} // namespace

UsbParams &usbParams() {
  UsbParams *p = installedUsbParams.load(std::memory_order_acquire);
  return p != nullptr ? *p : storeParams;
}

void setUsbParams(UsbParams *params) {
  installedUsbParams.store(params, std::memory_order_release);
}

} // namespace vym::usbsrv
