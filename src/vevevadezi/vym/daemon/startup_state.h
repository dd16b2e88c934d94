// What start-up decided and found, kept for the supervisor and the stop.
//
// Written by the main thread during start-up; read afterwards by the main
// thread (supervisor, stop) and, for the interface name, by tasks it starts.
#pragma once

#include <stdint.h>

// Products whose start-up or supervision differs.
constexpr int kProductTwoPhy = 353;     // two PHYs (0 and 4); link word 0x11 when both have link
constexpr int kProductPhyProbe = 330;   // the PHY must answer before the link is tested
constexpr int kProductWifiOnly = 357;   // always on Wi-Fi
constexpr int kProductCardReader = 337; // the memory card shows as USB device row 1

// compat_id bits.
constexpr uint32_t kCompatWifiCapable = 0x4405A02; // any of them: a Wi-Fi product
constexpr uint32_t kCompatIPv6 = 0x80;

// sw_features bits start-up and the supervisor read.
constexpr uint32_t kFeatureMail = 0x1000; // mail and traps ("Notify")
constexpr uint32_t kFeatureAccessControl = 0x2000;
constexpr uint32_t kFeatureVlans = 0x20000;
constexpr uint32_t kFeatureSdCard = 0x200000;
constexpr uint32_t kFeatureRelay = 0x400000;

// The product identity start-up reads (product id, compat_id, PHY address,
// default name).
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
