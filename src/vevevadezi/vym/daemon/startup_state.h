// What start-up decided and found, kept for the supervisor and the stop.
//
// Written by the main thread during start-up; read afterwards by the main
// thread (supervisor, stop) and, for the interface name, by tasks it starts.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/config/product_ids.h"

// The product identity start-up reads (product id, compat_id, PHY address,
// default name).
namespace vym::daemon {

struct ProductIdentity {
  int productId = 0;
  uint32_t compatId = 0;
  int phy0Addr = 0;
  char defaultName[128] = {};
};

struct StartupState {
  ProductIdentity product;
  bool wifiCapable = false; // compat_id has a Wi-Fi bit
  bool wifiOn = false;      // ... and the parameter `wifi` was on at start
  bool cableChosen = false; // the Ethernet cable is the medium
  bool linkTested = false;  // the Ethernet link could be probed
  bool gpioOpen = false;    // "/dev/gpio" opened
  bool singleLed = false;   // the GPIO device offers only the single-LED interface
  // The interface through which the device is managed: "eth0", or "wlan0"
  // when Wi-Fi is the medium. Set once at start.
  const char *activeInterface = "eth0";
};

StartupState &startupState();

} // namespace vym::daemon
