// Wi-Fi and IEEE 802.1X through wpa_supplicant: the tasks that run it, write
// its network block and act on its events, the scan results the WLAN page
// lists, and WPS.
//
// "WPA Supplicant" runs the supplicant for one interface (platform seam
// supplicant_runner.h); "WLan" attaches to the interface's control socket and
// handles the events; "WpaCfg" writes the network block 3 s after start;
// "WpaWps" asks for a WPS run. The tasks reach each other only through the
// supplicant's sockets and the task registry.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace vym::net {
class Connection;
}

namespace vym::netsvc {

// Creates and starts "WPA Supplicant" (isWifi: the Wi-Fi product's wlan0,
// else 802.1X on the cable). 1 started, 0 when one exists or it cannot start.
int startSupplicant(bool isWifi, const char *ifName);
// Asks the supplicant to end (the orderly stop); nothing when none runs.
void stopSupplicant();
// Creates and starts "WLan" and "WpaCfg" for Wi-Fi or the cable; true when started.
bool startWlanTask(bool isWifi);
bool startWpaConfigTask(bool isWifi);

// The control socket of the interface ("/var/wifi/wlan0", "/var/wifi/eth0").
std::string controlSocketPath(bool isWifi);
// Opens conn as a datagram socket and connects it to the interface's control
// socket, trying ten times a second apart while the supplicant starts; the
// pause is a wait of the calling task where there is one. True when connected.
bool connectToSupplicant(net::Connection &conn, bool isWifi);

// Writes the network block from the parameters into the supplicant of the
// interface: 1 written and enabled, 0 failed (no socket, a refused line).
int writeNetwork(bool isWifi);
// The setting that the supplicant refused when the network block was last
// written, by its name alone (its value may be a key or a password); "" when
// none was refused. The network stays disabled until the next start.
std::string refusedNetworkSetting();

// One access point of the last scan.
struct ScanEntry {
  std::string bssid, freq, capabilities, flags, ssid;
  int channel = 0;
  int level = 0;
  std::vector<uint8_t> ie;
  bool hasIe = false;
};
// Locks or unlocks the scan results; the list is read only while locked.
void lockScanResults(bool lock);
// The list, in the supplicant's order (read it under lockScanResults).
const std::vector<ScanEntry> &scanResults();
// Rebuilds the list from the supplicant's "BSS n" replies.
void rebuildScanResults();
// Reads one "BSS n" reply (key=value lines); false when it is empty or "EOF"
// or holds no bssid.
bool parseBssReply(const std::string &reply, ScanEntry *out);

// The Wi-Fi interface's state as the WLAN page shows it (Wireless
// Extensions, read into a record of the caller's own).
struct WifiPageStatus {
  std::string modeName; // "Ad-Hoc", "Infrastructure", ...; "" unknown
  std::string essid;
  std::string bitRate; // "54Mb/s"; "" without a rate
  std::string driver;  // the interface's driver; "" unknown
  int mode = 0;        // the operating mode's number (1 ad-hoc)
  int quality = 0;     // link quality, 0 to 100
};
WifiPageStatus wifiPageStatus(const char *ifName);
// Publishes that state as the read-only parameters SNMP serves: `wifi_level`
// the link quality, `wifi_speed` the bit rate text, `wifi_status` the
// operating mode's number. Off the air (the cable chosen, Wi-Fi off) they are
// 0, "" and 0. Run-time values: they leave no change for a batch to save.
void publishWifiStatus(const char *ifName, bool onAir);
// Asks the Wi-Fi supplicant for a scan ("SCAN"); false when its control
// socket cannot be reached.
bool requestWifiScan();
// The page body "/info/wlan" of the interface, read through Wireless
// Extensions: the link, the card's MAC and the access point's BSSID.
std::string wifiInfoPageText(const char *ifName);

// Whether a WPS run is in progress (set by "WpaWps", cleared by the events).
bool wpsInProgress();
void setWpsInProgress(bool on);

} // namespace vym::netsvc
