// The SNTP client task "NTP": sets the time of day from an SNTP server every
// ntp_update seconds (15 s after a failed round) and the process's time zone
// from ntp_tzone. A MsgConfigChanged sets the zone anew and synchronises at
// once, also when it arrives while a reply is awaited.
//
// Each round resolves the server as an IPv4 address, opens a datagram socket
// connected to it (so only its replies arrive), sends one request and takes
// one reply; the clock is stepped through the wall-clock seam only when the
// reply comes from a synchronised server (mode 4, stratum 1..15, leap
// indicator not 3, a transmit time). The socket exists only for the round.
#pragma once

#include <atomic>
#include <stdint.h>
#include <sys/time.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/netsvc/sntp/ntp_packet.h"
#include "vevevadezi/vym/netsvc/sntp/sntp_settings.h"

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class SntpTask : public runtime::Task {
public:
  // The reply wait when none is set, and the wait after a failed round.
  static constexpr int64_t kDefaultReplyWaitTicks = 1000;
  static constexpr int kRetryMs = 15000;

  struct Options {
    SntpSettingsReader settings = readSntpSettings;
    uint16_t serverPort = kNtpPort;
    int64_t replyWaitTicks = 0; // below 1: kDefaultReplyWaitTicks
    int retryMs = kRetryMs;
    // Binds the socket to the managed interface (off where there is none).
    bool bindToInterface = true;
  };

  explicit SntpTask(net::NetInterface *iface);
  SntpTask(net::NetInterface *iface, const Options &options);
  ~SntpTask() override;

  // MsgConfigChanged asks for a new zone and a synchronisation; the code is
  // returned unchanged, so a wait ends on it.
  uint32_t handleMessage(runtime::TaskMessage *m) override;
  void run() override;

  // One round: 1 when the clock was set, else 0.
  int synchronise();

  // The wait after a round: ntp_update seconds after success, else the retry
  // wait.
  static int64_t roundWaitMs(int result, int updateSeconds, int retryMs);

private:
  int exchange(SntpReply *reply);
  int stepClock(const SntpReply &reply);

  Options options_;
  std::atomic<bool> resync_{true};
  net::Connection conn_;
  uint8_t request_[kNtpPacketSize] = {};
  struct timeval serverTime_ = {0, 0};
};

// True when the settings ask for the client (on, with a server): only then
// does the task set the zone and the clock.
bool sntpWanted(const SntpSettings &settings);
// Sets the process's zone from ntp_tzone, or UTC without one.
void applyTimeZone(const SntpSettings &settings);
// Start-up, before the first line of the log goes out: the zone the task
// sets at its start, so that no line before it carries another time.
void applyStartupTimeZone();

// Creates and starts the task on the interface; false when it could not start.
bool startSntpClient(net::NetInterface *iface);

} // namespace vym::netsvc
