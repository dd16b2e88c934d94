#include "vevevadezi/vym/daemon/observation_commands.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::daemon {

namespace {

const char *stateName(int32_t state) {
  switch (state) {
  case usbsrv::USB_ROW_GONE:
    return "gone";
  case usbsrv::USB_ROW_PRESENT:
    return "present";
  case usbsrv::USB_ROW_IN_USE:
    return "in-use";
  default:
    return "free";
  }
}

std::string escapedField(const char *text, size_t size) {
  return simEscapeText(text, strnlen(text, size));
}

} // namespace

std::string simEscapeText(const char *text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '!' || c > '~' || c == '%' || c == '|') {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string simUsbTableText() {
  int size = usbsrv::usbDeviceTable().usbTableSize;
  std::vector<usbsrv::UsbRowSnapshot> rows = usbsrv::usbTableSnapshot();

  std::string out = "rows=" + std::to_string(size) + " tick=" + std::to_string(runtime::tickCount());
  for (const usbsrv::UsbRowSnapshot &v : rows) {
    char numbers[256];
    snprintf(numbers, sizeof numbers,
             " | row=%d state=%s bus=%d dev=%d devpath=%s port=%d speed=%d idVendor=%04x idProduct=%04x",
             v.row, stateName(v.state), v.busNumber, v.deviceNumber,
             escapedField(v.devpath, sizeof v.devpath).c_str(), v.port, v.speed, v.vendorId & 0xffff,
             v.productId & 0xffff);
    out += numbers;
    if (v.state == usbsrv::USB_ROW_GONE)
      out += " goneTick=" + std::to_string(v.goneTick);
    out += " manufacturer=" + escapedField(v.manufacturer, sizeof v.manufacturer);
    out += " product=" + escapedField(v.product, sizeof v.product);
    out += " serial=" + escapedField(v.serial, sizeof v.serial);
  }
  return out;
}

std::string simParamText(const std::string &name) {
  params::ParamTable *table = params::paramTable();
  params::Param *p = table != nullptr ? table->find(name.c_str()) : nullptr;
  if (p == nullptr)
    return "error: no parameter " + simEscapeText(name.data(), name.size());
  return name + "=" + p->toText();
}

std::string simUsbTableCommand(const std::string &args) {
  if (!args.empty())
    return "error: usb-table takes no arguments";
  return simUsbTableText();
}

std::string simParamCommand(const std::string &args) {
  if (args.empty() || args.find_first_of(" \t") != std::string::npos)
    return "error: usage: param <name>";
  return simParamText(args);
}

std::string simParamSetCommand(const std::string &args) {
  size_t blank = args.find_first_of(" \t");
  size_t valueStart = blank == std::string::npos ? blank : args.find_first_not_of(" \t", blank);
  if (blank == 0 || valueStart == std::string::npos)
    return "error: usage: param-set <name> <value>";
  std::string name = args.substr(0, blank);
  std::string value = args.substr(valueStart);
  params::ParamTable *table = params::paramTable();
  params::Param *p = table != nullptr ? table->find(name.c_str()) : nullptr;
  if (p == nullptr || p->isHidden())
    return "error: no parameter " + simEscapeText(name.data(), name.size());
  params::ParamBatch batch;
  // set answers 0 for a refused value, and for a volatile one after storing it.
  if (value.size() > params::Param::kMaxSetLength || !p->validate(value.c_str()))
    return "error: " + simEscapeText(name.data(), name.size()) + " refuses the value";
  p->set(value.c_str());
  char answer[32];
  snprintf(answer, sizeof answer, "ok 0x%x", static_cast<unsigned>(table->commit()));
  return answer;
}

std::string simKivSslCommand(const std::string &args) {
  if (!args.empty())
    return "error: kiv-ssl takes no arguments";
  std::string text = usbsrv::kivSslDescription();
  return "text=" + simEscapeText(text.data(), text.size());
}

} // namespace vym::daemon
