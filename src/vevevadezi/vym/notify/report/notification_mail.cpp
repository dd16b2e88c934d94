#include "vevevadezi/vym/notify/report/notification_mail.h"

#include <stdio.h>

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/notify/report/usb_device_list.h"

namespace vym::notify {

namespace {

struct Group {
  uint32_t bits;
  const char *switchName;
};

const Group kGroups[] = {{0xc00, "noti_dev_"},        {0x300, "noti_act_"},
                         {kEventPower, "noti_pwr_"},  {kEventLink, "noti_lnk_"},
                         {0xc00000, "noti_sdinout_"}, {0x7000000, "noti_sdunusable_"},
                         {0x5000, "noti_stat_"},      {kEventRestart, "noti_pup_"}};

const char *onOff(bool on) {
  return on ? "on" : "off";
}
const char *linkText(bool up) {
  return up ? "link established" : "no link";
}

} // namespace

std::string mailTitle(uint32_t bits) {
  static const char *const kTitles[] = {"USB devices changed", "USB devices status changed", "Power supply",
                                        "Network link"};
  std::string title;
  for (int i = 0; i < 4; ++i)
    if (bits & kGroups[i].bits)
      title = kTitles[i];
  if (bits & 0xc00000)
    title = (bits & kEventCardOut) ? "SDCard is plugged out" : "SDCard is plugged in";
  if (bits & 0x7000000)
    title = (bits & kEventNoCard) ? "SDCard is missing" : "SDCard is unusable";
  if (bits & 0x5000)
    title = "status information";
  if (bits & kEventRestart)
    title = "Restart";
  return title;
}

bool recipientTakesPart(int n, uint32_t bits) {
  config::SettingsSource &s = config::settings();
  if (config::valueText(config::indexedName("mailto_", n)).empty())
    return false;
  for (const Group &g : kGroups)
    if ((bits & g.bits) != 0 && s.isOn(config::indexedName(g.switchName, n).c_str()))
      return true;
  return false;
}

std::string mailSubject(const std::string &title, const MailIdentity &id) {
  std::string s = title + " " + id.productName + ": \"" +
                  (id.sysName.empty() ? id.familyName + " Server" : id.sysName) + "\" (" + id.ipv4 + ")";
  if (id.hasLocalTime) {
    const struct tm &t = id.local;
    text::appendf(s, " at %02d.%02d.%04d %02d:%02d:%02d %-24s", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec, id.zoneLabel.c_str());
  }
  return s;
}

std::string mailHeaderBox(const MailIdentity &id, const std::string &title) {
  std::string o;
  if (!id.hasLocalTime)
    return o;
  const char *empty = "##                                                               ##\r\n";
  text::appendf(o, "#######################   %-17s########################\r\n",
                (id.familyName + " Server").c_str());
  o += empty;
  text::appendf(o, "##   Device        : %-42s  ##\r\n", id.productName.c_str());
  text::appendf(o, "##   Default name  : %-42s  ##\r\n", id.defaultName.c_str());
  if (!id.sysName.empty())
    text::appendf(o, "##   Host name     : %-42s  ##\r\n", id.sysName.c_str());
  if (!id.sysDescr.empty())
    text::appendf(o, "##   Description   : %-42s  ##\r\n", id.sysDescr.c_str());
  if (!id.sysContact.empty())
    text::appendf(o, "##   Contact person: %-42s  ##\r\n", id.sysContact.c_str());
  text::appendf(o, "##   Serial number : %03d%04d%02d%05u                              ##\r\n",
                static_cast<int>(id.serial[0]), static_cast<int>(id.serial[1]),
                static_cast<int>(id.serial[2]), id.serial[3]);
  text::appendf(o, "##   MAC address   : %-42s  ##\r\n", id.mac.c_str());
  text::appendf(o, "##   IPv4 address  : %-42s  ##\r\n", id.ipv4.c_str());
  const struct tm &t = id.local;
  text::appendf(o, "##   Date/Time     : %04d-%02d-%02d %02d:%02d:%02d  %-22s ##\r\n", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, id.zoneLabel.c_str());
  o += empty;
  text::appendf(o, "##   %-58s  ##\r\n", title.c_str());
  o += empty;
  o += std::string(67, '#') + "\r\n";
  text::appendf(o, "\r\n\tSoftware version : %d.%d.%d %s\r\n", static_cast<int>(id.swVersion),
                static_cast<int>(id.swRelease), static_cast<int>(id.swSubrelease), "");
  text::appendf(o, "\tFirmware version : %d.%d\r\n", static_cast<int>(id.productId),
                static_cast<int>(id.firmwareVersion));
  int64_t secs = id.uptimeTicks > 0 ? runtime::ticksToSeconds(id.uptimeTicks) : 0;
  text::appendf(o, "\r\n\tUptime           : P%dDT%02d:%02d:%02d (PnDaysTimeHH:MM:SS)\r\n",
                static_cast<int>(secs / 86400), static_cast<int>(secs / 3600 % 24),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  text::appendf(o, "\tRestarts         : %d\r\n", id.life);
  text::appendf(o, "\tWarm starts      : %d\r\n", id.warmStarts);
  text::appendf(o, "\r\n\tTAN              = %s\r\n\r\n", id.tan.c_str());
  return o;
}

std::string usbSection(const std::vector<NotifyEvent> &events) {
  std::string o = "\r\n=== USB Devices ===================================================\r\n";
  for (const NotifyEvent &e : events) {
    if ((e.bits & 0xf00) == 0)
      continue;
    text::appendf(o, "\r\n Port %2d", e.port);
    std::string tag = config::valueText(config::indexedName("kiv_tag_", e.port));
    if (!tag.empty())
      o += " \"" + tag + "\"";
    o += ":\r\n ---------\r\n";
    o += " Manufacturer : " + e.manufacturer + "\r\n";
    o += " Product      : " + e.product + "\r\n";
    o += " Serial       : " + e.serial + "\r\n";
    if (e.bits & (kEventTaken | kEventReleased))
      o += std::string(" Device status: recently ") +
           (e.bits == kEventTaken ? "connected by" : "disconnected from") + " " + e.peer + "\r\n";
    else
      o += e.bits == kEventPlugged ? " Device status: recently attached\r\n"
                                   : " Device status: recently detached\r\n";
  }
  return o;
}

std::string powerSection(const std::vector<NotifyEvent> &events) {
  std::string o = "\r\n=== Power supplies ===================================================\r\n";
  for (const NotifyEvent &e : events) {
    if (e.bits != kEventPower)
      continue;
    text::appendf(o, "\r\n Left  power supply is switched %s", onOff(e.port & 2));
    text::appendf(o, "\r\n Right power supply is switched %s\r\n ", onOff(e.port & 1));
  }
  return o;
}

std::string linkSection(const std::vector<NotifyEvent> &events, uint32_t productId) {
  std::string o = "\r\n=== Network links ===================================================\r\n";
  for (const NotifyEvent &e : events) {
    if (e.bits != kEventLink)
      continue;
    if (config::productTraits(productId).twoEthernet) {
      text::appendf(o, "\r\n Left  RJ-45 network connector: %s", linkText(e.port & 0x10));
      text::appendf(o, "\r\n Right RJ-45 network connector: %s\r\n ", linkText(e.port & 1));
    } else {
      text::appendf(o, "\r\n RJ-45 network connector: %s\r\n ", linkText(e.port & 0x10));
    }
  }
  return o;
}

std::string cardSection(const std::vector<NotifyEvent> &events, const std::string &family) {
  std::string o;
  for (const NotifyEvent &e : events) {
    if ((e.bits & 0x7c00000) == 0)
      continue;
    if (e.bits == kEventCardIn)
      o += "\r\n\tAn SD card has been connected to the " + family +
           " server.\r\n\tThe SD card will be used to back up parameters.\r\n";
    else if (e.bits == kEventCardReadOnly)
      o += "\r\n\tThe SD card cannot be used because it is write protected.\r\n\tDeclare the SD card "
           "read/write by "
           "moving the write-protection notch.\r\n";
    else if (e.bits == kEventCardOut)
      o += "\r\n\tAn SD card has been removed.\r\n\tThe SD card has been removed from the " + family +
           " server. Reconnect the SD card.\r\n";
    else if (e.bits == kEventCardUnusable)
      o += "\r\n\tThe SD card cannot be used because it has the wrong file format and/or is write "
           "protected.\r\n\t"
           "Format to FAT32 and/or declare the SD card read/write by moving the write-protection notch.\r\n";
    o += "\r\n ---------\r\n";
    o += " Manufacturer : " + e.manufacturer + "\r\n";
    o += " Product      : " + e.product + "\r\n";
    o += " Device label : " + e.serial + "\r\n";
  }
  return o;
}

std::string notificationBody(uint32_t bits, const std::vector<NotifyEvent> &events, const MailIdentity &id) {
  std::string body = mailHeaderBox(id, mailTitle(bits));
  if (bits & 0xf00)
    body += usbSection(events);
  if (bits & kEventPower)
    body += powerSection(events);
  if (bits & kEventLink)
    body += linkSection(events, id.productId);
  if (bits & 0x7c00000)
    body += cardSection(events, id.familyName);
  if (bits & 0x3000)
    body += usbDeviceList();
  return body;
}

} // namespace vym::notify
