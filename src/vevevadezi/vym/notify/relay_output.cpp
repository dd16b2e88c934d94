#include "vevevadezi/vym/notify/relay_output.h"

#include <algorithm>
#include <mutex>
#include <stdio.h>
#include <time.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::notify {

namespace {

struct LogRow {
  uint32_t code;
  const char *text;
  uint32_t time;
  bool uptime;
};

LogRow logRows[] = {
    {kRelayRestart, "Restart", 0, false},
    {kRelayNetDown, "Network connection interrupted", 0, false},
    {kRelayNetUp, "Network connection established", 0, false},
    {kRelayPower1Up, "Power supply 1 established", 0, false},
    {kRelayPower2Up, "Power supply 2 established", 0, false},
    {kRelayPower1Down, "Power supply 1 interrupted", 0, false},
    {kRelayPower2Down, "Power supply 2 interrupted", 0, false},
    {kRelaySdIn, "SD card connected", 0, false},
    {kRelaySdOut, "SD card disconnected", 0, false},
    {kRelaySdError, "SD card cannot be used", 0, false},
    {usbRelayEvent(kRelayUsbAttach, 1), "USB device connected (port 1)", 0, false},
    {usbRelayEvent(kRelayUsbRemove, 1), "USB device disconnected (port 1)", 0, false},
    {usbRelayEvent(kRelayUsbConnect, 1), "USB device activated (port 1)", 0, false},
    {usbRelayEvent(kRelayUsbRelease, 1), "USB device deactivated (port 1)", 0, false},
    {usbRelayEvent(kRelayUsbAttach, 2), "USB device connected (port 2)", 0, false},
    {usbRelayEvent(kRelayUsbRemove, 2), "USB device disconnected (port 2)", 0, false},
    {usbRelayEvent(kRelayUsbConnect, 2), "USB device activated (port 2)", 0, false},
    {usbRelayEvent(kRelayUsbRelease, 2), "USB device deactivated (port 2)", 0, false},
};

// Guards relay_eves' read-modify-write, the output and the log rows.
std::recursive_mutex relayLock;
// What the mode and the events ask the output to be: open at start, when
// `relay_eves` is 0.
bool wantClosed = false;
// What the output is: its power-up state until the driver takes a switch.
bool outputClosed = board::GpioDevice::kRelayClosedAtPowerUp;

enum class Effect { None, Close, Open };

params::Param *param(const char *name) {
  params::ParamTable *t = params::paramTable();
  return t != nullptr ? t->find(name) : nullptr;
}

bool listIs(const char *name, const char *key) {
  const params::P3List *p = params::paramAs<params::P3List>(param(name));
  return p != nullptr && p->matches(key) != 0;
}

bool hasRelay() {
  return config::productHas(config::kFeatureRelay);
}

// A USB switch names the event's port: "any", or "1" / "2".
bool namesPort(const char *name, bool port1) {
  return listIs(name, "any") || listIs(name, port1 ? "1" : "2");
}

// Status mode: what the event does and the opposite code it clears.
Effect statusEffect(uint32_t code, uint32_t *opposite) {
  if (code == kRelayNetDown || code == kRelayNetUp) {
    *opposite = code == kRelayNetDown ? kRelayNetUp : kRelayNetDown;
    const char *closes = code == kRelayNetDown ? "netoff" : "neton";
    const char *opens = code == kRelayNetDown ? "neton" : "netoff";
    return listIs("relay_stat_net", closes)  ? Effect::Close
           : listIs("relay_stat_net", opens) ? Effect::Open
                                             : Effect::None;
  }
  bool port1 = code >= kRelayUsbAttach && code <= kRelayUsbRelease;
  uint32_t base = port1 ? code : code >> 4;
  // Each pair: the switch that closes on the event, the one that opens.
  const char *closes = nullptr;
  const char *opens = nullptr;
  switch (base) {
  case kRelayUsbAttach:
    closes = "relay_stat_ucon", opens = "relay_stat_udis", *opposite = kRelayUsbRemove;
    break;
  case kRelayUsbRemove:
    closes = "relay_stat_udis", opens = "relay_stat_ucon", *opposite = kRelayUsbAttach;
    break;
  case kRelayUsbConnect:
    closes = "relay_stat_uact", opens = "relay_stat_udea", *opposite = kRelayUsbRelease;
    break;
  case kRelayUsbRelease:
    closes = "relay_stat_udea", opens = "relay_stat_uact", *opposite = kRelayUsbConnect;
    break;
  default:
    return Effect::None;
  }
  if (code != base && code != base << 4)
    return Effect::None;
  if (!port1)
    *opposite <<= 4;
  return namesPort(closes, port1) ? Effect::Close : namesPort(opens, port1) ? Effect::Open : Effect::None;
}

// Event mode: the switch and the value that close the relay on the event.
bool eventCloses(uint32_t code) {
  static const struct {
    uint32_t code;
    const char *name;
    const char *value;
  } rules[] = {
      {kRelayRestart, "relay_eve_start", "warm"},     {kRelayNetDown, "relay_eve_net", "netoff"},
      {kRelayNetUp, "relay_eve_net", "neton"},        {kRelayPower1Up, "relay_eve_1pwr", "pwron"},
      {kRelayPower2Up, "relay_eve_2pwr", "pwron"},    {kRelayPower1Down, "relay_eve_1pwr", "pwroff"},
      {kRelayPower2Down, "relay_eve_2pwr", "pwroff"}, {kRelaySdIn, "relay_eve_sd", "sdin"},
      {kRelaySdOut, "relay_eve_sd", "sdout"},         {kRelaySdError, "relay_eve_sd", "sderr"},
  };
  for (const auto &r : rules)
    if (r.code == code)
      return listIs(r.name, r.value);
  static const struct {
    uint32_t code;
    const char *name;
  } usbRules[] = {
      {kRelayUsbAttach, "relay_eve_ucon"},
      {kRelayUsbRemove, "relay_eve_udis"},
      {kRelayUsbConnect, "relay_eve_uact"},
      {kRelayUsbRelease, "relay_eve_udea"},
  };
  for (const auto &r : usbRules) {
    if (code == r.code)
      return namesPort(r.name, true);
    if (code == r.code << 4)
      return namesPort(r.name, false);
  }
  return false;
}

uint32_t storedEvents() {
  const params::IntParam *p = params::paramAs<params::IntParam>(param("relay_eves"));
  return p != nullptr ? static_cast<uint32_t>(p->value()) : 0;
}

void storeEvents(uint32_t bits) {
  if (params::Param *p = param("relay_eves"))
    p->storeUnmarked(std::to_string(static_cast<int32_t>(bits)).c_str());
}

void stamp(uint32_t code) {
  int64_t now = runtime::wallClockSeconds();
  struct tm local = {};
  bool clockSet = runtime::localTime(now, &local) && local.tm_year + 1900 > 2015;
  for (LogRow &r : logRows) {
    if (r.code != code)
      continue;
    r.uptime = !clockSet;
    r.time = clockSet ? static_cast<uint32_t>(now)
                      : static_cast<uint32_t>(runtime::ticksToSeconds(runtime::tickCount()));
  }
}

} // namespace

int setRelayOutput(bool closed) {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  if (!hasRelay())
    return 0;
  wantClosed = closed;
  int ok = board::gpioDevice().setRelay(closed ? 1 : 0);
  if (ok)
    outputClosed = closed;
  return ok;
}

bool relayClosed() {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  return outputClosed;
}

void setUpRelay() {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  if (!hasRelay())
    return;
  if (listIs("relay_ctrl", "fix")) {
    const params::Param *on = param("relay_on");
    setRelayOutput(on != nullptr && on->isOn());
    return;
  }
  // The output is closed at power-up: it is set to what the events asked for
  // so far (nothing yet: open), whatever came first.
  setRelayOutput(wantClosed);
}

uint32_t handleRelayEvent(uint32_t code) {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  if (!hasRelay() || listIs("relay_ctrl", "fix"))
    return 0;
  uint32_t bits = storedEvents();
  Effect effect = Effect::None;
  if (listIs("relay_ctrl", "stat")) {
    uint32_t opposite = 0;
    effect = statusEffect(code, &opposite);
    if (effect == Effect::None)
      return bits;
    bits &= ~opposite;
  } else if (eventCloses(code)) {
    effect = Effect::Close;
  }
  if (effect == Effect::None || (bits & code) != 0)
    return bits;
  setRelayOutput(effect == Effect::Close);
  bits |= code;
  storeEvents(bits);
  stamp(code);
  return bits;
}

void clearRelayEvents() {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  storeEvents(0);
  setRelayOutput(false);
}

std::vector<RelayLogRow> relayLogRows() {
  std::vector<RelayLogRow> rows;
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  uint32_t bits = storedEvents();
  for (const LogRow &r : logRows)
    if ((bits & r.code) != 0)
      rows.push_back({r.code, r.text, r.time, r.uptime});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RelayLogRow &a, const RelayLogRow &b) { return a.time < b.time; });
  return rows;
}

std::string relayTimeText(const RelayLogRow &row) {
  char text[64];
  if (row.uptime) {
    uint32_t s = row.time;
    snprintf(text, sizeof text, "0000-00-%02u %02u:%02u:%02u", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    return text;
  }
  struct tm t = {};
  if (!runtime::localTime(row.time, &t))
    return "";
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

void resetRelayForTesting() {
  std::lock_guard<std::recursive_mutex> guard(relayLock);
  wantClosed = false;
  outputClosed = board::GpioDevice::kRelayClosedAtPowerUp;
  for (LogRow &r : logRows)
    r.time = 0, r.uptime = false;
}

} // namespace vym::notify
