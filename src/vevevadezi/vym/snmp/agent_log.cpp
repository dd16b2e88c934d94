// The agent library's log lines go to standard error through the process's
// rate limit of peer-made lines: hostile or careless managers make the library
// log a line per refused or malformed packet, and a flood of them must not
// flood the log.

#ifdef VYM_HAVE_NETSNMP
#include "vevevadezi/vym/snmp/agent_log.h"

#include "vevevadezi/vym/core/runtime/limited_log.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

namespace vym::snmp {

namespace {

int logLine(int, int, void *serverarg, void *) {
  const auto *message = static_cast<const struct snmp_log_message *>(serverarg);
  if (message == nullptr || message->msg == nullptr)
    return 0;
  runtime::printLimited(message->msg);
  return 0;
}

} // namespace

void routeLibraryLog() {
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logLine, nullptr);
  snmp_enable_calllog();
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
