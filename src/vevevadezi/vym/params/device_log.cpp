/*
 * Builds a framed text report of the device (product and host name, serial, IPv4 and MAC address,
 * start counts, uptime, versions and local time) and writes it atomically as a log file under a
 * given directory. Parameter values are looked up by name in the process-wide ParamTable, and a
 * missing table or parameter yields empty text or zero. Writes are throttled through one atomic
 * tick stamp shared by all callers, which tests can reset.
 */
#include "vevevadezi/vym/params/device_log.h"

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::params {

namespace {

constexpr int64_t kInterval = 6000; // one minute in ticks
// Starts at 0, so the first write passes the throttle only once the tick count reaches kInterval.
std::atomic<int64_t> lastWrite{0};

// The file form of the named parameter, or "" when there is no table or no such parameter.
std::string paramText(const char *name) {
  ParamTable *table = paramTable();
  const Param *p = table != nullptr ? table->find(name) : nullptr;
  return p != nullptr ? p->fileText() : std::string();
}

} // namespace

std::string deviceLogText(int64_t ticks) {
  const config::ProductInfo &product = config::productInfo();
  std::string out;
  const char *full = "###################################################################\r\n";
  const char *blank = "##                                                               ##\r\n";
  out += full;
  out += blank;
  text::appendf(out, "##   Device: %-50s  ##\r\n", product.product_name);
  text::appendf(out, "##   Name  : %-50s  ##\r\n", product.default_name);
  std::string host = paramText("sys_name");
  if (!host.empty())
    text::appendf(out, "##   Host  : %-50s  ##\r\n", host.c_str());
  // Four fields are run together with zero padding: hw_project 3 digits, year 4, month 2,
  // serial_no 5; e.g. 12, 2021, 7 and 345 give 01220210700345.
  text::appendf(out, "##   Serial: %03d%04d%02d%05u                                      ##\r\n",
                static_cast<int>(product.hw_project), static_cast<int>(product.year),
                static_cast<int>(product.month), product.serial_no);
  text::appendf(out, "##   IPv4  : %-50s  ##\r\n", paramText("ip_addr").c_str());
  net::EtherAddress mac;
  mac.initBytes(product.ethaddr0);
  char macText[net::EtherAddress::kTextSize];
  mac.format(macText, sizeof macText);
  text::appendf(out, "##   MAC   : %-50s  ##\r\n", macText);
  char uptime[32];
  text::formatUptime(ticks, uptime, sizeof uptime);
  ParamTable *table = paramTable();
  const IntParam *life = table != nullptr ? paramAs<IntParam>(table->find("life")) : nullptr;
  // Starts is this run's KickOff counter; total is the life parameter, shown as 0 when it is
  // absent.
  text::appendf(out, "##   Starts: %-3d total:%-3d alive since %-26s##\r\n", runtime::KickOff.load(),
                life != nullptr ? life->value() : 0, uptime);
  const config::SoftwareInfo &sw = config::softwareInfo();
  text::appendf(out, "##   Vers. : HW:%2d.%-2d FW:%-3d SW: %2d.%2d.%-4d                      ##\r\n",
                static_cast<int>(product.hw_major), static_cast<int>(product.hw_minor),
                static_cast<int>(config::firmwareInfo().firmware_version), static_cast<int>(sw.version),
                static_cast<int>(sw.release), static_cast<int>(sw.subrelease));
  out += "##   Time  : ";
  struct tm local;
  // When local time cannot be derived from the wall clock, the line reads "not available" instead
  // of a date.
  if (runtime::localTime(runtime::wallClockSeconds(), &local)) {
    // The zone shown is the display text of the selected ntp_tzone row, blank when the parameter
    // is absent.
    const P3List *zone = table != nullptr ? paramAs<P3List>(table->find("ntp_tzone")) : nullptr;
    std::string zoneText = zone != nullptr ? zone->currentText() : std::string();
    text::appendf(out, "%02d.%02d.%04d %02d:%02d:%02d  %-30s ##\r\n", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, zoneText.c_str());
  } else {
    out += " not available \r\n";
  }
  out += blank;
  out += full;
  return out;
}

int writeDeviceLog(const char *dir) {
  int64_t now = runtime::tickCount();
  int64_t last = lastWrite.load();
  // At most once a minute, and one writer per minute when several race.
  if (now - last < kInterval || !lastWrite.compare_exchange_strong(last, now))
    return 1;
  // strnlen caps the name at 63 characters even when default_name has no terminator within them.
  std::string name(config::productInfo().default_name, strnlen(config::productInfo().default_name, 63));
  // A null dir gives a path that starts with "/".
  std::string path = std::string(dir != nullptr ? dir : "") + "/" + name + ".log";
  // The throttle stamp was already advanced, so after a failed write the next attempt waits a full
  // minute.
  if (!files::replaceFileAtomically(path.c_str(), deviceLogText(now), 0644)) {
    perror(path.c_str());
    return 0;
  }
  return 1;
}

void resetDeviceLogForTesting() {
  lastWrite.store(0);
}

} // namespace vym::params
