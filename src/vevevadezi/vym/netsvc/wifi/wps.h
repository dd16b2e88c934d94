// Wi-Fi Protected Setup: the device's PIN, the "WpaWps" task that asks the
// supplicant for a run, and the credential a run delivers.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::netsvc {

// The WPS PIN of a MAC address: its last three bytes mod 10^7, then the
// checksum digit.
uint32_t computeWpsPin(const uint8_t mac[6]);

// The fields of a WPS Credential attribute.
struct WpsCredential {
  std::string ssid;
  uint16_t authType = 0;
  uint16_t encrType = 0;
  uint8_t keyIdx = 0;
  bool hasKeyIdx = false;
  std::string key;
  uint8_t mac[6] = {};
};

// Reads a Credential attribute (its header included, or only its
// sub-attributes) from bytes; false when an attribute overruns the data or
// the SSID is missing.
bool parseWpsCredential(const uint8_t *data, size_t len, WpsCredential *out);

// Writes a credential into the Wi-Fi parameters and saves them. Nothing is
// changed (false) when the SSID or key holds a control byte or a pre-shared
// key has not 8 to 64 characters.
bool applyWpsCredential(const WpsCredential &cred);

// The "<3>WPS-CRED-RECEIVED <hex>" event: its credential applied.
bool applyWpsCredentialEvent(const std::string &event);

// The run modes of "WpaWps": push button; any other mode uses the PIN.
constexpr int kWpsPushButton = 1;

// Creates and starts "WpaWps" in a mode, with the device's PIN.
bool startWpsTask(int mode, uint32_t pin);
// What "WpaWps" does: with `btn_wps_pbc` on, "AP_SCAN 1" and the WPS request
// on the Wi-Fi control socket; when the supplicant takes it, the Wi-Fi LED
// shows a run and wpsInProgress is set. True when the request was taken.
bool requestWps(int mode, uint32_t pin);

} // namespace vym::netsvc
