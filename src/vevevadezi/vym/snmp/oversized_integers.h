// Finds the variable bindings of an SNMP message whose integer value does not
// fit its 32 bits. The agent library keeps only the low 32 bits of such a
// value, so 2^32+10 would reach a parameter as 10: the agent looks at the
// message's own bytes before the library decodes them and refuses those
// bindings. Free of the agent library, so that it is tested and fuzzed alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace vym::snmp {

enum class PduScan {
  Read,      // the bindings were read; the indexes are complete
  Encrypted, // an SNMPv3 message whose scoped PDU is encrypted
  Malformed, // not a message the scanner can read (the library refuses it too)
};

// Scans a whole message as received (SNMPv1, v2c, or v3 with a plaintext scoped
// PDU). Appends to oversized the 1-based index of each binding whose value is
// an INTEGER beyond -2^31..2^31-1, or a Counter32, Gauge32 or TimeTicks beyond
// 0..2^32-1.
PduScan scanMessage(const uint8_t *data, size_t len, std::vector<int> &oversized);

// The same for a decrypted SNMPv3 scoped PDU.
PduScan scanScopedPdu(const uint8_t *data, size_t len, std::vector<int> &oversized);

} // namespace vym::snmp
