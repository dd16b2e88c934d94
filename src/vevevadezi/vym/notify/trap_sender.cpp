/*
 * Sends the Notify task's traps through the SNMP agent unless another sender is installed;
 * trapSender loads the installed pointer on each call, so setting null returns to the agent.
 */
#include "vevevadezi/vym/notify/trap_sender.h"

#include <atomic>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/snmp/snmp_agent.h"

namespace vym::notify {

namespace {

// The event trap: enterprise-specific (6), specific code 51.
constexpr int kGenericEnterprise = 6;
constexpr int kSpecificEvent = 51;
// ASN.1 BER type tags for INTEGER and OCTET STRING, the two kinds of value an event trap carries.
constexpr int kAsnInteger = 0x02;
constexpr int kAsnOctetString = 0x04;

snmp::TrapVarbind eventVariable(uint32_t leaf, int type, long number, const std::string &bytes) {
  snmp::TrapVarbind v;
  // Only the last arc differs between variables; an integer rides in number and a string in bytes,
  // the unused one left 0 or empty.
  v.oid = {1, 3, 6, 1, 4, 1, 32473, 2, 51, leaf};
  v.type = type;
  v.number = number;
  v.bytes = bytes;
  return v;
}

// Sends through the SNMP agent, which serialises the library call against its
// own loop.
class AgentTrapSender : public TrapSender {
public:
  bool sendEventTrap(const TrapVariables &vars) override {
    std::vector<snmp::TrapVarbind> list = {eventVariable(1, kAsnInteger, vars.code, ""),
                                           eventVariable(2, kAsnInteger, vars.port, ""),
                                           eventVariable(3, kAsnOctetString, 0, vars.text)};
    if (vars.usb) {
      list.push_back(eventVariable(4, kAsnOctetString, 0, vars.manufacturer));
      list.push_back(eventVariable(6, kAsnOctetString, 0, vars.product));
      list.push_back(eventVariable(8, kAsnOctetString, 0, vars.serial));
    }
    return snmp::sendTrap(kGenericEnterprise, kSpecificEvent, list);
  }
  // The generic trap is 0 for a cold start and 1 for a warm one, with life as the specific value.
  bool sendRestartTrap(bool cold, int life) override { return snmp::sendTrap(cold ? 0 : 1, life); }
};

AgentTrapSender agentSender;
std::atomic<TrapSender *> installedTrapSender{nullptr};

} // namespace

TrapSender &trapSender() {
  TrapSender *s = installedTrapSender.load();
  return s != nullptr ? *s : agentSender;
}

void setTrapSender(TrapSender *sender) {
  installedTrapSender.store(sender);
}

} // namespace vym::notify
