#include "vevevadezi/vym/usbsrv/usb_params.h"

#include <map>
#include <mutex>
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
    std::lock_guard<std::mutex> guard(keptLock);
    params::ParamTable *t = params::paramTable();
    if (t == nullptr) {
      keep(std::string(family) + std::to_string(number), text);
      return;
    }
    // Kept values first, so a newer write is never overwritten by an older one.
    applyKept(*t);
    store(t->find(family, static_cast<int>(strlen(family)), number), text);
  }

  void applyKeptValues() {
    std::lock_guard<std::mutex> guard(keptLock);
    if (params::ParamTable *t = params::paramTable())
      applyKept(*t);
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

private:
  // The row families times the rows, with room to spare: a bound that the
  // daemon's own writes never reach.
  static constexpr size_t kMaxKept = 512;

  static void store(params::Param *p, const std::string &text) {
    if (p != nullptr && p->hasAnyFlag(params::ParamFlags::DeviceSlot))
      p->storeUnmarked(text.c_str(), static_cast<int>(text.size()));
  }
  void keep(const std::string &name, const std::string &text) {
    if (kept.size() < kMaxKept || kept.count(name) != 0)
      kept[name] = text;
  }
  void applyKept(params::ParamTable &t) {
    for (const auto &[name, text] : kept)
      store(t.find(name.c_str()), text);
    kept.clear();
  }

  // Row writes made before the store was installed, by parameter name.
  std::mutex keptLock;
  std::map<std::string, std::string> kept;
};

StoreUsbParams storeParams;

} // namespace

UsbParams &usbParams() {
  return storeParams;
}

void applyKeptDeviceParams() {
  storeParams.applyKeptValues();
}

} // namespace vym::usbsrv
