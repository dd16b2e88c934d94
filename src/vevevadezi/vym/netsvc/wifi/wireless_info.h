// The Wi-Fi interface's state through Wireless Extensions (platform seam
// wext.h), for the WLAN status page and the page body "/info/wlan". Each
// caller refreshes a record of its own, so two pages never tear each
// other's values.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/platform/wext.h"

namespace vym::netsvc {

struct WirelessInfo {
  bool hasName = false;
  char name[IFNAMSIZ + 1] = {};
  bool hasRange = false;
  struct iw_range range = {};
  bool hasNwid = false, hasSens = false, hasBitrate = false, hasRts = false, hasFrag = false;
  bool hasPower = false, hasTxPower = false, hasRetry = false;
  struct iw_param nwid = {}, sens = {}, bitrate = {}, rts = {}, frag = {}, power = {}, txPower = {},
                  retry = {};
  bool hasKey = false;
  uint8_t key[64] = {};
  int keySize = 0;
  int keyFlags = 0;
  bool hasEssid = false;
  char essid[33] = {};
  bool hasAp = false;
  uint8_t ap[6] = {};
  bool hasNick = false;
  char nick[33] = {};
  bool hasMode = false;
  int mode = 0;
  bool hasStats = false;
  struct iw_statistics stats = {};
};

// Refreshes the record: 0, -19 without such an interface, -95 when it has
// no Wireless Extensions (the record then stays cleared).
int readWirelessInfo(const char *ifName, WirelessInfo *info);

// "Auto", "Ad-Hoc", "Infrastructure", "Master", "Repeater", "Secondary",
// "Monitor"; "" when the mode is not known.
std::string wifiModeName(const WirelessInfo &info);
std::string wifiEssid(const WirelessInfo &info);
// The link quality capped at 100; 0 without statistics.
int wifiLinkQuality(const WirelessInfo &info);
// "54Mb/s", "1Gb/s", "500kb/s" (the quotient truncated); "" without a rate.
std::string wifiBitRateText(const WirelessInfo &info);
// The access point's address as lower-case colon-separated hex; "" unknown.
std::string wifiApAddress(const WirelessInfo &info);
// The link text: quality, signal and noise levels as the range gives them.
std::string wifiLinkText(const WirelessInfo &info);
// The last component of the link "/sys/class/net/<if>/device/driver"; ""
// when it cannot be read.
std::string wifiDriverName(const char *ifName);
// When `wifi_serial` is empty, reads the card's serial number through the
// driver's private request and records it (a read-back, no change of the
// user's that a batch would save): true when it is there.
bool readWifiSerial(const char *ifName);

} // namespace vym::netsvc
