// The SNMP v1 traps of the Notify task go out through this interface, which
// the SNMP side implements and start-up installs. Until then (and on products
// without an agent) traps go nowhere.
#pragma once

#include <atomic>
#include <stdint.h>
#include <string>

namespace vym::notify {

// The variables of an event trap (generic 6, specific 51), under
// 1.3.6.1.4.1.32473.2.51: .1 code, .2 port, .3 text, and for USB events .4
// manufacturer, .6 product, .8 serial.
struct TrapVariables {
  int code = 1;
  int port = 0;
  std::string text;
  bool usb = false;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// The calls come from the Notify task's thread, while the agent serves its
// own: an implementation must not share the agent's library state unguarded
// (its own trap session, or the agent's lock around the library calls).
class TrapSender {
public:
  virtual ~TrapSender() = default;
  // Sends to trap destination 0 or 1; true when it went out there. Called
  // from the Notify task's thread only.
  virtual bool sendEventTrap(int destination, const TrapVariables &vars) = 0;
  // coldStart (cold) or warmStart, with life as the specific value.
  virtual bool sendRestartTrap(int destination, bool cold, int life) = 0;
};

// The sender in use; never null (the default sends nothing).
TrapSender &trapSender();
void setTrapSender(TrapSender *sender);

// Traps sent per destination; -1 while the destination is not configured
// (the SNMP configuration writer sets 0 or -1).
extern std::atomic<int32_t> trapsSent[2];

} // namespace vym::notify
