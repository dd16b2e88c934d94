// The products one firmware serves and what differs between them: one row per
// product id, the only place that lists them. A product the table does not
// name has the defaults of ProductTraits.
#pragma once

#include <stdint.h>

namespace vym::config {

// How a product's USB ports sit on its buses; each kind is one mapping of a
// sysfs device path to a port.
enum class PortWiring {
  InternalHub,        // ports of an internal hub (or of the root hub)
  TwoPortHub,         // two ports of the internal hub; more are refused
  ThreeBuses,         // one port per bus
  TwoHubsOfFive,      // two internal hubs of five ports each
  SixPortsAndHub,     // six hub ports, then the ports of a hub on the sixth
  DisplayBoard,       // ports 1 and 2 on separate buses
  ThreePortsTwoBuses, // three hub ports on each of buses 1 and 2
};

// A port count the identity file of a product gets wrong: raised to at least
// min or cut to at most max (0: no bound), with the tag printed when it is.
struct PortCountFix {
  uint32_t min = 0;
  uint32_t max = 0;
  const char *tag = nullptr;
};

struct ProductTraits {
  uint32_t id = 0;
  // sw_features bits (product_ids.h).
  uint32_t features = 0;
  PortCountFix portCount;
  // The "wifi" parameter is hidden (always on Wi-Fi, or never).
  bool hidesWifiParam = false;
  // Each USB port has two LEDs (a device present, a client holding it).
  bool perPortLeds = false;
  // The activity LED flashes on every USB server event.
  bool activityLed = false;
  // Two Ethernet connectors (two PHYs, 0 and 4): link word 0x11 when both
  // have link.
  bool twoEthernet = false;
  // Always on Wi-Fi: always reports a link; its button starts WPS.
  bool wifiOnly = false;
  // The PHY must answer before the link is tested.
  bool probesPhy = false;
  // A memory card reader built in on USB port 1: only this product's GPIO
  // driver answers the card-detect request, and the memory card shows as USB
  // device row 1 (board/card_reader.h).
  bool cardReaderRow = false;
  // The web pages come from the product's own directory.
  bool ownPages = false;
  // The USB table's rows, and the hub level from which devices count.
  int usbTableRows = 5;
  int hubLevelThreshold = 1;
  PortWiring wiring = PortWiring::InternalHub;
};

// The row of a product id; the defaults (with that id) for one the table does
// not name.
ProductTraits productTraits(uint32_t productId);

} // namespace vym::config
