// The parameters of the SNTP client, read together at the start of a round.
#pragma once

#include <string>

namespace vym::netsvc {

struct SntpSettings {
  bool on = false;          // ntp
  std::string server;       // ntp_server ("" when it has no value)
  int updateSeconds = 1024; // ntp_update
  std::string zoneKey;      // ntp_tzone: the selected row's key ("" none)
  std::string zoneLabel;    // and its offset label
};

using SntpSettingsReader = SntpSettings (*)();

// From the parameter table (the defaults without one).
SntpSettings readSntpSettings();

} // namespace vym::netsvc
