// "/info/net": the driver's statistics of the active interface and the
// PHY's energy-efficient-Ethernet registers.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

int netInfoPage(PageRequest &request);
// The body for the active interface.
void writeNetInfo(runtime::HtmlStream &stream);

// The clause-45 register of device 7 as read from the PHY; valid false when
// the read failed.
struct EeeRegister {
  bool valid = false;
  uint16_t value = 0;
};
// The statistics table from a block as `NetInterface::readEthtoolStats`
// fills it (the names request with n names of 32 bytes, then the counters
// request with n 64-bit counters). A block whose counts do not fit its
// length shows no counters.
void writeNetStatistics(runtime::HtmlStream &stream, const char *ifName, const uint8_t *block, int length,
                        EeeRegister advertise, EeeRegister result);

} // namespace vym::web
