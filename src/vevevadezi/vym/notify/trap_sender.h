// The SNMP v1 traps of the Notify task go out through this interface. The
// sender in use is the agent's (snmp::sendTrap: one trap to every trap sink of
// its configuration, each with its own community); tests install their own.
#pragma once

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
// own: an implementation must not share the agent's library state unguarded.
class TrapSender {
public:
  virtual ~TrapSender() = default;
  // Sends the event trap to every trap destination; true when it went out.
  virtual bool sendEventTrap(const TrapVariables &vars) = 0;
  // coldStart (cold) or warmStart, with life as the specific value.
  virtual bool sendRestartTrap(bool cold, int life) = 0;
};

// The sender in use; never null.
TrapSender &trapSender();
// Tests: installs a sender (null returns to the agent's).
void setTrapSender(TrapSender *sender);

} // namespace vym::notify
