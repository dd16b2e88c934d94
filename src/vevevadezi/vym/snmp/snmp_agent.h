// The SNMP agent "NET-SNMPD" and its trap call: the top of the snmp service.
//
// The agent answers SNMP v1, v2c and v3 on UDP 161 of the management interface
// from the file "/var/snmpd.conf" (snmpd_conf.h), with the standard MIB-II
// objects, the parameter objects and the identity objects below the enterprise
// subtree. Every call into the agent library, from the agent's thread and from
// trap senders, is serialised by one lock (the library is not reentrant).
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/snmp/snmpd_conf.h"

namespace vym::snmp {

// Process set-up, before any thread runs (it changes the environment): the
// agent library is told to load no MIB files; the agent serves objects and
// parses no MIB texts.
void prepareSnmpEnvironment();

// Creates and starts the agent task (64 KiB stack); false when it could not
// start. Start-up writes the file first (writeSnmpdConf).
bool startSnmpAgent();

// True while the agent runs: traps can be sent.
bool snmpAgentRunning();

// One variable binding of a trap.
struct TrapVarbind {
  std::vector<uint32_t> oid;
  int type = 0;                   // ASN.1 tag: 0x02 INTEGER, 0x04 OCTET STRING, 0x40 IpAddress,
                                  // 0x41 Counter32, 0x42 Gauge32, 0x43 TimeTicks, 0x06 OBJECT ID
  long number = 0;                // INTEGER, Counter32, Gauge32, TimeTicks
  std::string bytes;              // OCTET STRING; IpAddress (4 bytes, network order)
  std::vector<uint32_t> objectId; // OBJECT IDENTIFIER value
};

// Sends one SNMPv1 trap to every trap destination of the agent's file, each
// with its own community. generic is the generic trap (0 coldStart .. 6
// enterpriseSpecific), specific the specific code; the library's enterprise
// identifier and the device uptime (tick clock) go with it, then vars. Takes
// the library lock only for the send. False (nothing sent) when the agent does
// not run. The caller counts the traps in trapsSent.
bool sendTrap(int generic, int specific, const std::vector<TrapVarbind> &vars = {});

} // namespace vym::snmp
