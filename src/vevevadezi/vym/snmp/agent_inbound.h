// What the agent knows of the message whose request it is answering: the
// variable bindings whose integer value is wider than 32 bits. The library
// keeps only the low 32 bits of such a value, so they are found in the
// message's own bytes (oversized_integers.h): a datagram is peeked at before
// the library reads it, and an encrypted SNMPv3 scoped PDU is looked at right
// after the library decrypts it. Used by the agent's thread only, with the
// library lock held.
#pragma once

struct netsnmp_large_fd_set_s;

namespace vym::snmp {

// Wraps the user security model's decoding so that a decrypted scoped PDU is
// scanned too. Call once after the library's start-up.
void watchDecryptedPdus();

// Lets the library read each descriptor of ready (below count) on its own,
// every datagram scanned before the library decodes it.
void readEachDescriptor(netsnmp_large_fd_set_s *ready, int count);

// True when the SET binding at this 1-based index of the current message must
// be refused: its integer value is wider than 32 bits, or the message could
// not be scanned.
bool oversizedBinding(int index);

} // namespace vym::snmp
