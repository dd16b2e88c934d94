// SNMP messages from the network, scanned for wide integers before the agent
// library decodes them: the scan reads only the message, and every index it
// reports names a binding that exists (at least one per index).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <vector>

#include "vevevadezi/vym/snmp/oversized_integers.h"

using namespace vym::snmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the message's size, so a read past it is caught.
  std::vector<uint8_t> message(data, data + size);
  for (int scoped = 0; scoped < 2; ++scoped) {
    std::vector<int> found;
    PduScan scan = scoped ? scanScopedPdu(message.data(), message.size(), found)
                          : scanMessage(message.data(), message.size(), found);
    if (scan != PduScan::Read && !found.empty() && scan != PduScan::Malformed)
      abort();
    // Each binding takes at least four bytes; indexes rise.
    for (size_t i = 0; i < found.size(); ++i)
      if (found[i] < 1 || static_cast<size_t>(found[i]) * 4 > size || (i > 0 && found[i] <= found[i - 1]))
        abort();
  }
  return 0;
}
