// What a Wi-Fi peer controls: the WPS credential attributes an access point
// hands over and the access point records of a scan. The readers must stay
// inside the data for every input, and what they accept must hold their
// limits: an SSID of at most 32 bytes, a key of at most 64, a channel 0..14.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"

using namespace vym::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WpsCredential cred;
  if (parseWpsCredential(data, size, &cred) && (cred.ssid.size() > 32 || cred.key.size() > 64))
    abort();
  ScanEntry entry;
  std::string reply(reinterpret_cast<const char *>(data), size);
  if (parseBssReply(reply, &entry) && (entry.channel < 0 || entry.channel > 14 || entry.bssid.empty()))
    abort();
  return 0;
}
