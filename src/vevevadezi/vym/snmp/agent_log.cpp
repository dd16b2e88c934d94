// The agent library's log lines go to standard error through one rate limit:
// hostile or careless managers make the library log a line per refused or
// malformed packet, and a flood of them must not flood the log.

#ifdef VYM_HAVE_NETSNMP
#include "vevevadezi/vym/snmp/agent_log.h"

#include <mutex>
#include <stdio.h>

#include "vevevadezi/vym/core/runtime/repeat_limiter.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

namespace vym::snmp {

namespace {

// A line of one shape once a minute; at most 20 lines a minute in all.
constexpr int64_t kLogRepeatTicks = 6000;
constexpr size_t kLogShapes = 16;
constexpr size_t kLogBurst = 20;

int logLine(int, int, void *serverarg, void *) {
  const auto *message = static_cast<const struct snmp_log_message *>(serverarg);
  if (message == nullptr || message->msg == nullptr)
    return 0;
  // The agent's thread and trap senders both log.
  static std::mutex lock;
  static runtime::RepeatLimiter limiter(kLogRepeatTicks, kLogShapes, kLogBurst);
  std::lock_guard<std::mutex> guard(lock);
  unsigned held = 0;
  if (!limiter.take(runtime::lineShape(message->msg), runtime::tickCount(), &held))
    return 0;
  if (held > 0)
    fprintf(stderr, "SNMP: %u more lines like the next one were left out\n", held);
  fputs(message->msg, stderr);
  return 0;
}

} // namespace

void routeLibraryLog() {
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logLine, nullptr);
  snmp_enable_calllog();
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
