/*
 * Gives the agent a scan of each incoming message, which oversizedBinding consults while net-snmp
 * processes that message. readEachDescriptor hands ready descriptors to snmp_read2 one at a time,
 * peeking each datagram first so scanMessage fills the file's state. For USM messages,
 * watchDecryptedPdus wraps the security module's decode so the decrypted scoped PDU is rescanned.
 * The state is cleared after each read, so outside a read every binding counts as oversized.
 */
#ifdef VYM_HAVE_NETSNMP
#include "vevevadezi/vym/snmp/agent_inbound.h"

#include <algorithm>
#include <stdint.h>
#include <sys/socket.h>
#include <vector>

#include "vevevadezi/vym/snmp/oversized_integers.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmp_secmod.h>
#include <net-snmp/library/snmpusm.h>
// clang-format on

namespace vym::snmp {

namespace {

// The largest UDP datagram.
constexpr size_t kMaxDatagram = 65536;

// The scan of the message being processed; Malformed when none was made.
PduScan currentScan = PduScan::Malformed;
// Binding indexes the latest scan reported as oversized, meaningful only for the message being
// processed.
std::vector<int> currentOversized;

// The USM decode replaced by decodeAndScan; null until watchDecryptedPdus has run.
SecmodInMsg *usmDecode = nullptr;

void forget() {
  currentScan = PduScan::Malformed;
  currentOversized.clear();
}

// The next datagram waiting on fd, left there for the library.
void peekDatagram(int fd) {
  // One buffer of the largest UDP size, reused for every peek, so any datagram fits whole.
  static std::vector<uint8_t> buffer(kMaxDatagram);
  forget();
  int type = 0;
  socklen_t len = sizeof type;
  // Only datagram sockets are peeked; for any other socket the scan stays Malformed.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM)
    return;
  // MSG_PEEK leaves the datagram queued for snmp_read2, and MSG_DONTWAIT returns at once if
  // nothing is waiting.
  ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n > 0)
    currentScan = scanMessage(buffer.data(), static_cast<size_t>(n), currentOversized);
}

int decodeAndScan(struct snmp_secmod_incoming_params *parms) {
  // The library's own decode runs first; the scan is replaced only when it succeeds and yields a
  // scoped PDU, so an encrypted message is judged by its plaintext.
  int rc = usmDecode(parms);
  if (rc == SNMPERR_SUCCESS && parms->scopedPdu != nullptr && *parms->scopedPdu != nullptr &&
      parms->scopedPduLen != nullptr) {
    // Drops the indexes found in the outer, still encrypted message before the rescan.
    currentOversized.clear();
    currentScan = scanScopedPdu(*parms->scopedPdu, *parms->scopedPduLen, currentOversized);
  }
  return rc;
}

} // namespace

void watchDecryptedPdus() {
  struct snmp_secmod_def *usm = find_sec_mod(USM_SEC_MODEL_NUMBER);
  // Returns if the USM module is missing or already wrapped, so a second call cannot make
  // decodeAndScan call itself.
  if (usm == nullptr || usm->decode == nullptr || usm->decode == decodeAndScan)
    return;
  usmDecode = usm->decode;
  usm->decode = decodeAndScan;
}

void readEachDescriptor(netsnmp_large_fd_set_s *ready, int count) {
  netsnmp_large_fd_set one;
  // A separate set holds one descriptor at a time, so each snmp_read2 reads only the datagram just
  // peeked for it.
  netsnmp_large_fd_set_init(&one, FD_SETSIZE);
  for (int fd = 0; fd < count; ++fd) {
    if (!NETSNMP_LARGE_FD_ISSET(fd, ready))
      continue;
    NETSNMP_LARGE_FD_ZERO(&one);
    NETSNMP_LARGE_FD_SET(fd, &one);
    peekDatagram(fd);
    snmp_read2(&one);
    // Clears the scan so nothing of this message carries over to the next one or to calls made
    // outside a read.
    forget();
  }
  netsnmp_large_fd_set_cleanup(&one);
}

bool oversizedBinding(int index) {
  // Every binding counts as oversized unless the current message scanned as Read. For example, a
  // Read scan with oversized {2} gives true for index 2 and false for index 1.
  return currentScan != PduScan::Read ||
         std::find(currentOversized.begin(), currentOversized.end(), index) != currentOversized.end();
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
