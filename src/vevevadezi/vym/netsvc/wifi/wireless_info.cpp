#include "vevevadezi/vym/netsvc/wifi/wireless_info.h"

#include <errno.h>
#include <limits.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::netsvc {

namespace {

// The driver's private request for the card's serial number.
constexpr unsigned long kSerialRequest = 0x8BE5;

// One plain request whose answer is an iw_param.
bool readParam(const char *ifName, unsigned long cmd, struct iw_param *out) {
  struct iwreq req = {};
  if (platform::wextPort().request(ifName, cmd, &req) != 0)
    return false;
  *out = req.u.param;
  return true;
}

// One request whose answer is a buffer of `size` bytes; its length.
bool readData(const char *ifName, unsigned long cmd, void *buffer, size_t size, int *length, int *flags) {
  struct iwreq req = {};
  req.u.data.pointer = buffer;
  req.u.data.length = static_cast<uint16_t>(size);
  if (platform::wextPort().request(ifName, cmd, &req) != 0)
    return false;
  if (length != nullptr)
    *length = req.u.data.length;
  if (flags != nullptr)
    *flags = req.u.data.flags;
  return true;
}

std::string macText(const uint8_t *mac) {
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  return text;
}

} // namespace

int readWirelessInfo(const char *ifName, WirelessInfo *info) {
  *info = WirelessInfo();
  struct iwreq req = {};
  if (platform::wextPort().request(ifName, SIOCGIWNAME, &req) != 0)
    return if_nametoindex(ifName) == 0 ? -ENODEV : -EOPNOTSUPP;
  info->hasName = true;
  memcpy(info->name, req.u.name, IFNAMSIZ);
  info->hasRange = platform::wextPort().range(ifName, &info->range) >= 0;
  info->hasNwid = readParam(ifName, SIOCGIWNWID, &info->nwid);
  info->hasSens = readParam(ifName, SIOCGIWSENS, &info->sens);
  info->hasKey =
      readData(ifName, SIOCGIWENCODE, info->key, sizeof(info->key), &info->keySize, &info->keyFlags);
  int length = 0;
  info->hasEssid = readData(ifName, SIOCGIWESSID, info->essid, sizeof(info->essid) - 1, &length, nullptr);
  struct iwreq ap = {};
  if (platform::wextPort().request(ifName, SIOCGIWAP, &ap) == 0) {
    info->hasAp = true;
    memcpy(info->ap, ap.u.ap_addr.sa_data, 6);
  }
  info->hasNick =
      readData(ifName, SIOCGIWNICKN, info->nick, sizeof(info->nick) - 1, &length, nullptr) && length > 1;
  info->hasBitrate = readParam(ifName, SIOCGIWRATE, &info->bitrate);
  info->hasRts = readParam(ifName, SIOCGIWRTS, &info->rts);
  info->hasFrag = readParam(ifName, SIOCGIWFRAG, &info->frag);
  struct iwreq mode = {};
  if (platform::wextPort().request(ifName, SIOCGIWMODE, &mode) == 0 && mode.u.mode < 7) {
    info->hasMode = true;
    info->mode = static_cast<int>(mode.u.mode);
  }
  info->hasPower = readParam(ifName, SIOCGIWPOWER, &info->power);
  info->hasTxPower = readParam(ifName, SIOCGIWTXPOW, &info->txPower);
  info->hasRetry = readParam(ifName, SIOCGIWRETRY, &info->retry);
  info->hasStats = platform::wextPort().stats(ifName, &info->stats, &info->range, info->hasRange) >= 0;
  return 0;
}

std::string wifiModeName(const WirelessInfo &info) {
  static const char *const kNames[] = {"Auto",     "Ad-Hoc",    "Infrastructure", "Master",
                                       "Repeater", "Secondary", "Monitor"};
  return info.hasMode ? kNames[info.mode] : "";
}

std::string wifiEssid(const WirelessInfo &info) {
  return info.hasEssid ? std::string(info.essid, strnlen(info.essid, sizeof(info.essid))) : "";
}

int wifiLinkQuality(const WirelessInfo &info) {
  if (!info.hasStats)
    return 0;
  int quality = info.stats.qual.qual;
  return quality > 100 ? 100 : quality;
}

std::string wifiBitRateText(const WirelessInfo &info) {
  if (!info.hasBitrate)
    return "";
  long long rate = info.bitrate.value;
  char text[32];
  if (rate >= 1000000000LL)
    snprintf(text, sizeof(text), "%lldGb/s", rate / 1000000000LL);
  else if (rate >= 1000000LL)
    snprintf(text, sizeof(text), "%lldMb/s", rate / 1000000LL);
  else
    snprintf(text, sizeof(text), "%lldkb/s", rate / 1000LL);
  return text;
}

std::string wifiApAddress(const WirelessInfo &info) {
  return info.hasAp ? macText(info.ap) : "";
}

std::string wifiLinkText(const WirelessInfo &info) {
  if (!info.hasStats)
    return "";
  const struct iw_quality &q = info.stats.qual;
  const struct iw_quality &max = info.range.max_qual;
  const char *updated = q.updated != 0 ? " (updated)" : "";
  char text[160];
  if (info.hasRange && q.level != 0 && q.level > max.level)
    snprintf(text, sizeof(text), "Quality:%d/%d  Signal level:%d dBm  Noise level:%d dBm%s", q.qual, max.qual,
             q.level - 256, q.noise - 256, updated);
  else if (info.hasRange && q.level != 0)
    snprintf(text, sizeof(text), "Quality:%d/%d  Signal level:%d/%d  Noise level:%d/%d%s", q.qual, max.qual,
             q.level, max.level, q.noise, max.noise, updated);
  else
    snprintf(text, sizeof(text), "Quality:%d  Signal level:%d  Noise level:%d%s", q.qual, q.level, q.noise,
             updated);
  return text;
}

std::string wifiDriverName(const char *ifName) {
  char link[PATH_MAX];
  std::string path = platform::appPath(std::string("/sys/class/net/") + ifName + "/device/driver");
  ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
  if (n <= 0)
    return "";
  link[n] = '\0';
  const char *last = strrchr(link, '/');
  return last != nullptr ? last + 1 : link;
}

bool readWifiSerial(const char *ifName) {
  config::SettingsSource &s = config::settings();
  if (!s.text("wifi_serial").empty())
    return true;
  struct iwreq req = {};
  if (platform::wextPort().request(ifName, kSerialRequest, &req) != 0) {
    puts("error serial");
    return false;
  }
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(req.u.name);
  s.record("wifi_serial", macText(bytes).c_str());
  return true;
}

std::string wifiInfoPageText(const char *ifName) {
  std::string page = "<head> <title> Wifi Info Page </title>\n</head>\n";
  WirelessInfo info;
  readWirelessInfo(ifName, &info);
  page += "<table border=1 cellpadding=5><tbody valign=top align=left>\n";
  page += "<TR><TD>----- Connection State -----<TD>";
  page += "<TR><TD><table border=0 cellpadding=3>\n";
  if (info.hasStats) {
    info.stats.qual.updated = 0;
    page += "<TR><TD>Link: <TD> " + wifiLinkText(info) + " <TD><TR>";
  }
  readWifiSerial(ifName);
  page += "<TR><TD>CARDs MAC Addr: <TD> " + config::settings().text("wifi_serial") + "  <TD>";
  page += "<TR><TD>AP BSSID:     <TD>  " + wifiApAddress(info) + "  <TD>";
  page += "\n</TR></table>\n";
  return page;
}

} // namespace vym::netsvc
