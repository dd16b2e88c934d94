/*
 * Runs the SNTP client task. run alternates between settings-driven resyncs and timed rounds.
 * synchronise opens a fresh connected datagram socket for each round, exchange sends the request
 * and checks one reply, and stepClock sets the wall clock. stepClock also shifts tick-based
 * bookkeeping by any jump the set causes. handleMessage only sets the atomic resync_ flag, which
 * run consumes; that flag is the only state the message path shares with the loop.
 */
#include "vevevadezi/vym/netsvc/sntp/sntp_task.h"

#include <algorithm>
#include <errno.h>
#include <limits>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/netsvc/sntp/time_zone_text.h"
#include "vevevadezi/vym/platform/wall_clock.h"

namespace vym::netsvc {

namespace {} // namespace

SntpTask::SntpTask(net::NetInterface *iface) : SntpTask(iface, Options()) {}

SntpTask::SntpTask(net::NetInterface *iface, const Options &options)
    : Task("NTP"), options_(options), conn_(this, iface, net::Connection::kNoVlan) {}

SntpTask::~SntpTask() {
  conn_.close();
}

uint32_t SntpTask::handleMessage(runtime::TaskMessage *m) {
  // Only the MsgConfigChanged bit matters; every code is passed back unchanged.
  if (m->code & runtime::MsgConfigChanged)
    resync_.store(true);
  return m->code;
}

// Example: success with ntp_update 1024 waits 1024000 ms; a failure waits retryMs (15000 by
// default) whatever updateSeconds holds.
int64_t SntpTask::roundWaitMs(int result, int updateSeconds, int retryMs) {
  // At least a second: a period of 0 from a damaged table must not spin.
  return result == 1 ? std::max<int64_t>(updateSeconds, 1) * 1000 : retryMs;
}

bool sntpWanted(const SntpSettings &settings) {
  return settings.on && !settings.server.empty();
}

void applyTimeZone(const SntpSettings &settings) {
  std::string text;
  if (!settings.zoneKey.empty())
    text = buildTimeZoneText(settings.zoneKey.c_str(), settings.zoneLabel.c_str());
  if (!runtime::setLocalTimeZone(text.c_str())) {
    // errno is set so that %m prints an error text; the failure does not stop the caller.
    errno = EINVAL;
    fprintf(stderr, "setenv(TZ,%s): %m\n", text.c_str());
  }
}

void SntpTask::run() {
  int result = 0;
  for (;;) {
    // exchange(false) reads and clears the flag in one step, so a change that arrives during this
    // round makes the loop run again with fresh settings.
    while (resync_.exchange(false)) {
      SntpSettings settings = options_.settings();
      // With the client off or no server, neither the zone nor the clock is touched, and result
      // keeps its last value.
      if (!sntpWanted(settings))
        continue;
      applyTimeZone(settings);
      result = synchronise();
    }
    int64_t waitMs = roundWaitMs(result, options_.settings().updateSeconds, options_.retryMs);
    // A return of 0 leads to a timed round; any other return goes back to the resync check, where
    // a config change is picked up.
    if (pollEvents(static_cast<int>(waitMs)) == 0)
      result = synchronise();
  }
}

int SntpTask::synchronise() {
  SntpSettings settings = options_.settings();
  // The settings are read again because timed rounds reach here without run's sntpWanted check.
  if (!settings.on || settings.server.empty())
    return 0;
  // IPv4 only: the request goes over IPv4, so an IPv6 answer of a
  // dual-stack name would fail every round.
  net::SockAddress server;
  if (!server.resolveIPv4(settings.server.c_str()))
    return 0;
  // Closing first discards any socket left from an earlier round.
  conn_.close();
  conn_.open(AF_INET, SOCK_DGRAM, 0);
  conn_.peer.initCopy(server);
  conn_.peer.setPort(options_.serverPort);
  SntpReply reply;
  int result = exchange(&reply);
  if (result == 1)
    result = stepClock(reply);
  conn_.close();
  return result;
}

// Sends the request and takes one reply; 1 when it may set the clock.
int SntpTask::exchange(SntpReply *reply) {
  if (conn_.fd < 0 || !conn_.bindLocal(0, true, net::Connection::kNoVlan))
    return 0;
  if (options_.bindToInterface)
    net::force2face(conn_.fd);
  // Connected, the socket takes datagrams from the server's address and
  // port only.
  if (!conn_.connect(-1))
    return 0;
  buildSntpRequest(request_);
  if (conn_.send(request_, static_cast<int>(kNtpPacketSize), true) != static_cast<int>(kNtpPacketSize))
    return 0;
  // Example: replyWaitTicks of 0 or below waits kDefaultReplyWaitTicks, 1000 ticks.
  int64_t waitTicks = options_.replyWaitTicks < 1 ? kDefaultReplyWaitTicks : options_.replyWaitTicks;
  text::ByteBuffer buffer;
  int n = conn_.receiveDatagram(buffer, waitTicks);
  if (n <= 0)
    return 0;
  // Only one datagram is read; a reply failing any check ends the round with 0, and the retry wait
  // follows.
  return checkSntpReply(buffer.data, static_cast<size_t>(n), reply) == SntpReplyCheck::Ok ? 1 : 0;
}

int SntpTask::stepClock(const SntpReply &reply) {
  // A time_t of 32 bits ends in 2038; a later time would wrap to 1901.
  int64_t seconds = ntpSecondsToUnix(reply.transmitSeconds);
  if (seconds > std::numeric_limits<time_t>::max())
    return 0;
  serverTime_.tv_sec = static_cast<time_t>(seconds);
  // The transmit fraction is dropped, so the clock is set to the whole second.
  serverTime_.tv_usec = 0;
  int64_t before = runtime::tickCount();
  if (platform::wallClock().set(serverTime_) != 0)
    return 0;
  int64_t after = runtime::tickCount();
  // When setting the clock moved the tick count, the difference is added to the tasks' start ticks
  // and the DHCP lease tick, so durations counted from them do not jump.
  if (after != before) {
    runtime::millisSinceMark(1);
    runtime::TaskRegistry::shiftStartTicks(after - before);
    dhcpLeaseTick.fetch_add(after - before);
  }
  return 1;
}

void applyStartupTimeZone() {
  SntpSettings settings = readSntpSettings();
  // This is the same test the task applies, so start-up sets the zone only when the task would.
  if (sntpWanted(settings))
    applyTimeZone(settings);
}

bool startSntpClient(net::NetInterface *iface) {
  SntpTask *task = new SntpTask(iface);
  // On a failed start the task is deleted and false returned.
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
